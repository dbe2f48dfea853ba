/*
 * Serves the results export: the handler builds the filter from the query, asks the service for
 * the workbook and answers with the URL it gives back.
 */
#include "api/hasil_ujian_excel.hpp"

#include <chrono>

#include "api/respond.hpp"
#include "api/respond.hpp"
#include "service/hasil_ujian_excel.hpp"

namespace api {

namespace {

// A comma list, items neither trimmed nor dropped; empty text, no list.
std::vector<std::string> CommaList(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    // Without a further comma the rest of the text is the last item. "3,,7" gives "3", "" and "7";
    // "3," gives "3" and "".
    out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

void NewHasilUjianExcel(http::App& app, const container::Service& svc, const http::Middleware& u,
                        const middleware::GuardFactory& z) {
  auto s = svc.HasilUjianExcelService;
  app.Get("/api/v1/hasil-ujians/excel", {u, z("0017A")}, [s](http::Ctx& c) {
    dto::QueryHasilUjian q;
    q.JadwalId = c.Query("jadwal_id");
    q.GroupIds = CommaList(c.Query("group_ids"));
    q.JurusanIds = CommaList(c.Query("jurusan_ids"));
    q.pagination = QueryPage(c);
    q.ExcelType = c.Query("excel_type");
    // Building the workbook may take up to 60 seconds.
    auto url = s->Excel(c.Context(std::chrono::seconds(60)), q);
    // An unknown "excel_type" is the caller's mistake, so it gets 400 with the error's text; other
    // outcomes go through Answer.
    if (url.err.Is(service::ErrUnknownExcelType)) return Fail(c, 400, url.err.Text());
    Answer(c, url);
  });
}

}  // namespace api
