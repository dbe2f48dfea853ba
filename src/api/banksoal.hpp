#pragma once
#include "container/container.hpp"
#include "dto/banksoal_query.hpp"
#include "http/app.hpp"

namespace api {

// The question-bank routes.
void NewBanksoal(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);
// The bank list's query ("page", "perPage", "code", "authorId", "matpelId"),
// read the same way by the bank statistics.
dto::QueryBanksoal BanksoalQuery(const http::Ctx& c);

}  // namespace api
