#include "api/hasil_ujian.hpp"

#include <charconv>

#include "api/respond.hpp"
#include "service/hasil_ujian.hpp"

namespace api {
namespace {

// A whole number from the query: the default when absent or empty, 0 when
// the value is not a number.
std::int64_t QueryInt(const http::Ctx& c, std::string_view name, std::int64_t def) {
  std::string v = c.Query(name);
  if (v.empty()) return def;
  std::string_view s = v;
  if (s[0] == '+') s.remove_prefix(1);
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return out;
}

// "a,b,,c" -> four ids, the empty one kept; an empty value is no list.
std::vector<std::string> SplitIds(const std::string& v) {
  std::vector<std::string> out;
  if (v.empty()) return out;
  std::size_t pos = 0;
  for (;;) {
    auto comma = v.find(',', pos);
    out.push_back(v.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

}  // namespace

dto::QueryHasilUjian ParseHasilUjianQuery(const http::Ctx& c) {
  dto::QueryHasilUjian q;
  q.JadwalId = c.Query("jadwal_id");
  q.GroupIds = SplitIds(c.Query("group_ids"));
  q.JurusanIds = SplitIds(c.Query("jurusan_ids"));
  q.pagination.page = QueryInt(c, "page", 1);
  q.pagination.perPage = QueryInt(c, "perPage", dto::kDefaultPerPage);
  q.ExcelType = c.Query("excel_type");
  return q;
}

void NewHasilUjian(http::App& app, const container::Service& svc, const http::Middleware& u,
                   const middleware::GuardFactory& z) {
  auto s = svc.HasilUjianService;

  app.Get("/api/v1/hasil-ujians", {u, z("0017A")},
          Call([s](http::Ctx& c) { return s->Index(c.Context(std::chrono::seconds(15)), ParseHasilUjianQuery(c)); }));

  // The export ("/api/v1/hasil-ujians/excel") is registered here, before the preview.

  app.Get("/api/v1/hasil-ujians/:id", {u, z("0017A")},
          Call([s](http::Ctx& c) { return s->Show(c.Context(std::chrono::seconds(15)), c.Param("id")); }));

  // The work runs to the end of the schedule: the request's values without
  // its deadline.
  app.Post("/api/v1/hasil-ujians/:id/regenerate", {u, z("0017A")}, Call([s](http::Ctx& c) {
             domain::Context ctx = c.base;
             ctx.deadline.reset();
             return s->Regenerate(ctx, c.Param("id"));
           }));
}

}  // namespace api
