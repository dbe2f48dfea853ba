/*
 * Serves the participant ledger as a page and as an export. Both routes build their filter with
 * LedgerQuery, so the same query selects the same participants.
 */
#include "api/ledger_peserta.hpp"

#include <chrono>

#include "api/respond.hpp"
#include "api/respond.hpp"
#include "service/ledger_peserta.hpp"

namespace api {

namespace {

// The filters both routes share: one group, one department, the event.
dto::QueryPeserta LedgerQuery(const http::Ctx& c) {
  dto::QueryPeserta q;
  // An absent or empty filter leaves its field untouched. The text is not split: "4,5" counts as
  // one value.
  if (auto g = c.Query("groupId"); !g.empty()) q.GroupId = {g};
  if (auto j = c.Query("jurusanId"); !j.empty()) q.JurusanId = {j};
  q.EventId = c.Query("eventId");
  return q;
}

}  // namespace

void NewLedgerPeserta(http::App& app, const container::Service& svc, const http::Middleware& u,
                      const middleware::GuardFactory& z) {
  auto s = svc.LedgerPesertaService;
  app.Get("/api/v1/ledger-pesertas", {u, z("0019A")}, Call([s](http::Ctx& c) {
            auto q = LedgerQuery(c);
            q.pagination = QueryPage(c);
            return s->Index(c.Context(), std::move(q));
          }));

  app.Get("/api/v1/ledger-pesertas/excel", {u, z("0019A")}, Call([s](http::Ctx& c) {
            // The paging parameters are not read for the export.
            return s->Excel(c.Context(), c.Query("code"), LedgerQuery(c));
          }));
}

}  // namespace api
