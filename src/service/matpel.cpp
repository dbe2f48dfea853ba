/*
 * Manages subjects and their links to departments, a religion (agama) and correctors. Store and
 * Update write one subject from a request and share ApplyLinks; Index resolves the stored link ids
 * to full records, while Select returns the bare list. StoreFromExcel works in stages: it parses
 * the whole sheet, looks up the codes it collected, turns them into ids and saves everything at
 * once, so a bad row or a failed look-up ends the import before anything is written.
 */
#include "service/matpel.hpp"

#include <unordered_map>

#include "collection/collection.hpp"
#include "domain/errors.hpp"
#include "helper/xlsx_reader.hpp"
#include "repository/agama.hpp"
#include "repository/jurusan.hpp"
#include "repository/matpel.hpp"
#include "repository/user.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace service {
namespace {

// Key function for lists that already are strings, so that GetUniqueString can remove their
// duplicates.
std::string Identity(const std::string& s) { return s; }

// Fills the three links of a subject from a request: an empty value leaves
// the link empty (stored as NULL).
void ApplyLinks(domain::Matpel& m, const dto::MatpelReq& req) {
  m.jurusan_id = req.jurusans;
  // Update passes a stored subject, whose old link would survive an empty request value without
  // this reset.
  m.agama_id.reset();
  if (!req.agama_id.empty()) m.agama_id = req.agama_id;
  m.correctors = req.correctors;
}

}  // namespace

// Takes a comma-separated list and works through it in order. An unknown id ends the call, but
// deletions before it stand: with "a,x,b" and x unknown, a is deleted and b is not reached. A
// failed deletion is logged and the loop goes on to the next id.
domain::Error MatpelService::Delete(const domain::Context& ctx, const std::string& ids) {
  for (const auto& id : util::Split(ids, ',')) {
    auto found = repo_.MatpelRepository->FindById(ctx, id);
    if (!found.ok()) return util::Logged(ctx, "[ID:201014-1-475123]", found.err);
    if (found.value.id.empty()) return domain::ErrDataNotFound;
    if (auto err = repo_.MatpelRepository->DeleteById(ctx, found.value.id))
      util::Error(ctx, "[ID:201014-1-495123]", err.Text());
  }
  return {};
}

domain::Result<std::vector<dto::MatpelData>> MatpelService::Index(const domain::Context& ctx) {
  auto rows = repo_.MatpelRepository->Find(ctx);
  if (!rows.ok()) return util::Logged(ctx, "[ID:201222-3-047023]", rows.err);
  collection::Collection<domain::Matpel> subjects(rows.value);

  // The links of every subject, each kind fetched in one query.
  std::vector<std::string> jurusan_ids, corrector_ids;
  for (const auto& m : subjects.Items()) {
    jurusan_ids.insert(jurusan_ids.end(), m.jurusan_id.begin(), m.jurusan_id.end());
    corrector_ids.insert(corrector_ids.end(), m.correctors.begin(), m.correctors.end());
  }
  // The filter has to come first, because the key function dereferences the optional without a
  // check.
  auto agama_ids = subjects.Filter([](const domain::Matpel& m) { return m.agama_id.has_value(); })
                       .GetUniqueString([](const domain::Matpel& m) { return *m.agama_id; });
  // Subjects often share links, so duplicates are removed before the query: [a, b], [b] and [a]
  // ask for a and b once.
  jurusan_ids = collection::Collection(std::move(jurusan_ids)).GetUniqueString(Identity);
  corrector_ids = collection::Collection(std::move(corrector_ids)).GetUniqueString(Identity);

  // A failed look-up leaves that kind of link unresolved for every subject.
  std::unordered_map<std::string, domain::Jurusan> jurusans;
  if (!jurusan_ids.empty()) {
    auto r = repo_.JurusanRepository->FindByIds(ctx, jurusan_ids);
    if (r.ok()) jurusans = collection::Collection(std::move(r.value)).WithKeyString(&domain::Jurusan::id);
  }
  std::unordered_map<std::string, domain::Agama> agamas;
  if (!agama_ids.empty()) {
    auto r = repo_.AgamaRepository->FindByIds(ctx, agama_ids);
    if (r.ok()) agamas = collection::Collection(std::move(r.value)).WithKeyString(&domain::Agama::id);
  }
  std::unordered_map<std::string, domain::User> users;
  if (!corrector_ids.empty()) {
    auto r = repo_.UserRepository->FindByIds(ctx, corrector_ids);
    if (r.ok()) users = collection::Collection(std::move(r.value)).WithKeyString(&domain::User::id);
  }

  std::vector<dto::MatpelData> out;
  out.reserve(subjects.Size());
  for (const auto& m : subjects.Items()) {
    dto::MatpelData d;
    d.id = m.id;
    d.kode = m.kode_mapel;
    d.nama = m.nama.value_or("");
    // Links follow the order of the subject's own list. An id that was not found is left out, and
    // the subject is listed all the same.
    for (const auto& id : m.jurusan_id)
      if (auto it = jurusans.find(id); it != jurusans.end())
        d.jurusans.push_back({it->second.id, it->second.kode, it->second.nama});
    if (m.agama_id)
      if (auto it = agamas.find(*m.agama_id); it != agamas.end())
        d.agama = {it->second.id, it->second.kode, it->second.nama};
    for (const auto& id : m.correctors)
      if (auto it = users.find(id); it != users.end())
        d.correctors.push_back({it->second.id, it->second.name, it->second.email});
    out.push_back(std::move(d));
  }
  return out;
}

domain::Result<std::vector<dto::MatpelShort>> MatpelService::Select(const domain::Context& ctx) {
  auto rows = repo_.MatpelRepository->Find(ctx);
  if (!rows.ok()) return util::Logged(ctx, "[ID:201222-4-047023]", rows.err);
  std::vector<dto::MatpelShort> out;
  out.reserve(rows.value.size());
  for (auto& m : rows.value) out.push_back({m.id, m.kode_mapel, m.nama.value_or("")});
  return out;
}

domain::Error MatpelService::Store(const domain::Context& ctx, const dto::MatpelReq& req) {
  domain::Matpel m;
  m.id = util::NewUUID();
  m.kode_mapel = req.kode;
  m.nama = req.name;
  // Set at creation only; Update keeps the value of the row it loaded.
  m.created_at = util::Now();
  ApplyLinks(m, req);
  if (auto err = repo_.MatpelRepository->Save(ctx, m)) return util::Logged(ctx, "[ID:201222-5-047023]", err);
  return {};
}

// Imports subjects from "Sheet1", one per row: code, name, religion code, and department codes
// separated by commas.
domain::Error MatpelService::StoreFromExcel(const domain::Context& ctx, const std::string& path) {
  auto sheet = helper::ReadXlsxSheet(path, "Sheet1", helper::XlsxLimits::For(ctx));
  if (!sheet.ok()) {
    // A readable workbook without the sheet fails at the sheet, anything else at the file.
    bool workbook = helper::XlsxSheetNames(path).ok();
    util::Error(ctx, workbook ? "[ID:201015-2-535123]" : "[ID:201015-1-535123]", sheet.err.Text());
    return sheet.err;
  }

  struct Pending {
    domain::Matpel matpel;
    std::string agama_code;                  // "" or "0": none
    std::vector<std::string> jurusan_codes;  // untrimmed pieces of column D
  };
  // Rows wait here with their codes unresolved, so that each kind of code is looked up in one
  // query for the whole sheet.
  std::vector<Pending> pending;
  std::vector<std::string> agama_codes, jurusan_codes;
  const auto now = util::Now();

  const auto& rows = sheet.value;
  for (std::size_t r = 1; r < rows.size(); ++r) {  // the first row is the header
    auto cells = rows[r];
    // Tested before the blank-row check below, so a row with fewer than two cells fails the import
    // instead of ending it.
    if (cells.size() < 2) return domain::Error::New("invalid format template");
    // Pads a short row so that the four columns can be indexed: 2 cells become 4, while a row of 6
    // keeps its length and the extra cells go unread.
    cells.resize(std::max<std::size_t>(cells.size(), 4));
    // The first row with four blank cells ends the data; rows after it are not read.
    if (cells[0].empty() && cells[1].empty() && cells[2].empty() && cells[3].empty()) break;

    Pending p;
    p.matpel.id = util::NewUUID();
    p.matpel.kode_mapel = cells[0];
    p.matpel.nama = cells[1];
    p.matpel.created_at = now;
    if (!cells[2].empty() && cells[2] != "0") {
      p.agama_code = cells[2];
      agama_codes.push_back(cells[2]);
    }
    if (!cells[3].empty()) {
      p.jurusan_codes = util::Split(cells[3], ',');
      jurusan_codes.insert(jurusan_codes.end(), p.jurusan_codes.begin(), p.jurusan_codes.end());
    }
    pending.push_back(std::move(p));
  }

  std::unordered_map<std::string, domain::Agama> agamas;
  agama_codes = collection::Collection(std::move(agama_codes)).GetUniqueString(Identity);
  if (!agama_codes.empty()) {
    auto r = repo_.AgamaRepository->FindByCodes(ctx, agama_codes);
    // Unlike in Index, a failed look-up stops here, since going on would store subjects without
    // links that the sheet asks for.
    if (!r.ok()) return util::Logged(ctx, "[ID:201016-1-035123]", r.err);
    agamas = collection::Collection(std::move(r.value)).WithKeyString(&domain::Agama::kode);
  }
  std::unordered_map<std::string, domain::Jurusan> jurusans;
  jurusan_codes = collection::Collection(std::move(jurusan_codes)).GetUniqueString(Identity);
  if (!jurusan_codes.empty()) {
    auto r = repo_.JurusanRepository->FindByCodes(ctx, jurusan_codes);
    if (!r.ok()) return util::Logged(ctx, "[ID:201016-2-035123]", r.err);
    jurusans = collection::Collection(std::move(r.value)).WithKeyString(&domain::Jurusan::kode);
  }

  std::vector<domain::Matpel> subjects;
  subjects.reserve(pending.size());
  for (auto& p : pending) {
    // The maps are keyed by code and yield the id to store. A code without a match is skipped, and
    // the subject is still imported without that link.
    for (const auto& code : p.jurusan_codes)
      if (auto it = jurusans.find(code); it != jurusans.end()) p.matpel.jurusan_id.push_back(it->second.id);
    if (!p.agama_code.empty())
      if (auto it = agamas.find(p.agama_code); it != agamas.end()) p.matpel.agama_id = it->second.id;
    subjects.push_back(std::move(p.matpel));
  }
  // A sheet with nothing but its header succeeds without a write.
  if (subjects.empty()) return {};
  // One multi-row insert: the whole sheet or nothing.
  if (auto err = repo_.MatpelRepository->SaveAll(ctx, subjects)) return util::Logged(ctx, "[ID:201016-1-115123]", err);
  return {};
}

domain::Error MatpelService::Update(const domain::Context& ctx, const dto::MatpelReq& req) {
  auto found = repo_.MatpelRepository->FindById(ctx, req.id);
  if (!found.ok()) return util::Logged(ctx, "[ID:201015-1-245123]", found.err);
  if (found.value.id.empty()) return domain::ErrDataNotFound;
  // Starting from the stored row keeps its id and creation time. The links are replaced as a
  // whole, so a department or corrector absent from the request is removed.
  auto m = found.value;
  m.kode_mapel = req.kode;
  m.nama = req.name;
  ApplyLinks(m, req);
  if (auto err = repo_.MatpelRepository->Update(ctx, m)) return util::Logged(ctx, "[ID:201222-5-047023]", err);
  return {};
}

}  // namespace service
