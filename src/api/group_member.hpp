#pragma once
#include "container/container.hpp"
#include "http/app.hpp"
#include "middleware/guards.hpp"

namespace api {

// Group members: the page of one group, add by exam numbers, delete, and the
// workbook upload (into one group, or into the sub-groups named on the rows).
void NewGroupMember(http::App& app, const container::Service& svc, const http::Middleware& u,
                    const middleware::GuardFactory& z);

}  // namespace api
