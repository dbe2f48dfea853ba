#pragma once
#include "container/container.hpp"
#include "http/app.hpp"
#include "middleware/guards.hpp"

namespace api {

// The participants' ledger: the page and the workbook export.
void NewLedgerPeserta(http::App& app, const container::Service& svc, const http::Middleware& u,
                      const middleware::GuardFactory& z);

}  // namespace api
