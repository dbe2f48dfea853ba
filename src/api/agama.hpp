#pragma once
#include "container/container.hpp"
#include "http/types.hpp"

namespace api {

// The religions select list; start-up registers it on GET "/api/v1/agamas-select"
// behind the administrator guard.
http::Handler AgamaSelect(const container::Service& svc);

}  // namespace api
