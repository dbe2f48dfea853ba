#pragma once
#include "container/container.hpp"
#include "http/app.hpp"
#include "middleware/guards.hpp"

namespace api {

// GET "/api/v1/hasil-ujians/excel": a schedule's results as a workbook. It
// stands before the result routes so that "excel" never reaches ":id".
void NewHasilUjianExcel(http::App& app, const container::Service& svc, const http::Middleware& u,
                        const middleware::GuardFactory& z);

}  // namespace api
