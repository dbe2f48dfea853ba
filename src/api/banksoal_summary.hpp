#pragma once
#include "container/container.hpp"
#include "http/app.hpp"
#include "middleware/guards.hpp"

namespace api {
// The bank statistics under "/api/v1/banksoal-summary": the list ("0018A"),
// one bank ("0018B"), its generation ("0018C") and the item-analysis
// workbook ("0018B").
void NewBanksoalSummary(http::App& app, const container::Service& svc, const http::Middleware& u,
                        const middleware::GuardFactory& z);

}  // namespace api
