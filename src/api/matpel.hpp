#pragma once
#include "container/container.hpp"
#include "http/app.hpp"

namespace api {

// The school subject routes: select and full lists, create, update, the two
// deletes and the spreadsheet import.
void NewMatpel(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

}  // namespace api
