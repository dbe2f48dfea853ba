#pragma once
#include "container/container.hpp"
#include "dto/hasil_ujian.hpp"
#include "http/app.hpp"
#include "middleware/guards.hpp"

namespace api {

// Exam results: the list, the preview and regeneration (menu code "0017A").
// The list's and the export's query: "jadwal_id", "group_ids" and
// "jurusan_ids" (comma-separated, empty items kept), "page" (1), "perPage"
// (35) and "excel_type". Never fails.
dto::QueryHasilUjian ParseHasilUjianQuery(const http::Ctx& c);

void NewHasilUjian(http::App& app, const container::Service& svc, const http::Middleware& u,
                   const middleware::GuardFactory& z);

}  // namespace api
