/*
 * Keeps competence blueprints and their items, and builds a blueprint from a workbook. Select and
 * Index share one visibility filter, while Update compares the creator itself. The repository
 * reports an unknown id as a row with an empty id, which Update and Delete turn into
 * ErrDataNotFound. The import parses the sheet completely before it opens its transaction, so
 * reading the file never holds one open.
 */
#include "service/competence.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "collection/collection.hpp"
#include "component/db.hpp"
#include "domain/errors.hpp"
#include "domain/tipe_soal.hpp"
#include "helper/xlsx_reader.hpp"
#include "repository/competence.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace service {
namespace {

// `created_by` is left at its default for role "EVIL", which lifts the restriction; for any other
// role it limits the query to the caller's own rows.
repository::QueryCompetence Visibility(const domain::Context& ctx) {
  auto user = domain::GetUserValueInterface(ctx);
  repository::QueryCompetence q;
  if (user.role != "EVIL") q.created_by = user.id;
  return q;
}

// The values are matched to the DTO by position, so a field added or moved there must be moved
// here too. A missing description becomes an empty text.
dto::CompetenceItemData ItemData(const domain::CompetenceItem& i) {
  return {i.id,   i.code,          i.point,     i.wrong_point, i.name,  i.description.value_or(""),
          i.competence_id, i.tipe_soal, i.total_soal, i.part, i.index};
}

// A plain decimal integer with an optional sign; anything else is 0.
std::int64_t ParseInt(std::string_view s) {
  // from_chars accepts a leading '-' but no '+', so one '+' is removed first. Without the second
  // check "+-5" would then read as -5; it gives 0.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return 0;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Requiring `end` at the end of the text rejects trailing characters: "12" gives 12, but "12a"
  // and "1.5" give 0, as does a number too large for 64 bits.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return v;
}

std::string_view TrimSpace(std::string_view s) {
  // The cast matters because isspace is undefined for negative char values, which bytes of
  // non-ASCII text can be.
  auto ws = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Rows can differ in length and the sheet can be short, so a position outside it reads as an empty
// text. Both indexes count from 0: (3, 1) is B4.
std::string Cell(const std::vector<std::vector<std::string>>& rows, std::size_t row, std::size_t col) {
  if (row >= rows.size() || col >= rows[row].size()) return "";
  return rows[row][col];
}

}  // namespace

domain::Result<std::vector<dto::CompetenceData>> CompetenceService::Select(const domain::Context& ctx) {
  auto rows = repo_.CompetenceRepository->Find(ctx, Visibility(ctx));
  if (!rows.ok()) return util::Logged(ctx, "[ID:201221-1-547023]", rows.err);
  std::vector<dto::CompetenceData> out;
  out.reserve(rows.value.size());
  // The 0 and the nullopt fill the part count and the items, which this list leaves out.
  for (const auto& c : rows.value) out.push_back({c.id, c.code, c.name, 0, std::nullopt});
  return out;
}

domain::Result<std::vector<dto::CompetenceData>> CompetenceService::Index(const domain::Context& ctx) {
  auto rows = repo_.CompetenceRepository->Find(ctx, Visibility(ctx));
  if (!rows.ok()) return util::Logged(ctx, "[ID:201221-2-547023]", rows.err);
  collection::Collection<domain::Competence> list(std::move(rows.value));

  std::unordered_map<std::string, std::vector<domain::CompetenceItem>> by_competence;
  // Items are fetched with one query for all blueprints instead of one per blueprint, and the
  // query is skipped when there are no ids to ask for.
  if (list.Size() > 0) {
    auto items = repo_.CompetenceRepository->FindItemByCompetence(ctx, list.GetUniqueString(&domain::Competence::id));
    if (!items.ok()) return util::Logged(ctx, "[ID:201221-3-547023]", items.err);
    // Oldest first from the query; equal indexes keep that order.
    std::stable_sort(items.value.begin(), items.value.end(),
                     [](const auto& a, const auto& b) { return a.index < b.index; });
    by_competence =
        collection::Collection(std::move(items.value)).GroupKeyString(&domain::CompetenceItem::competence_id);
  }

  std::vector<dto::CompetenceData> out;
  out.reserve(list.Size());
  for (const auto& c : list.Items()) {
    // The item list is created empty rather than left unset, so a blueprint without items answers
    // an empty list, unlike Select, which answers null.
    dto::CompetenceData d{c.id, c.code, c.name, c.total_part, std::vector<dto::CompetenceItemData>{}};
    if (auto it = by_competence.find(c.id); it != by_competence.end())
      for (const auto& i : it->second) d.item->push_back(ItemData(i));
    out.push_back(std::move(d));
  }
  return out;
}

domain::Result<dto::CompetenceData> CompetenceService::Show(const domain::Context& ctx, const std::string& id) {
  auto found = repo_.CompetenceRepository->FindById(ctx, id);
  if (!found.ok()) return util::Logged(ctx, "[ID:201221-5-547023]", found.err);
  auto items = repo_.CompetenceRepository->FindItemByCompetence(ctx, {id});
  if (!items.ok()) return util::Logged(ctx, "[ID:201221-6-547023]", items.err);
  // Show answers the identity and the items' content; the part numbers and
  // positions are the list route's business.
  dto::CompetenceData d{found.value.id, found.value.code, found.value.name, 0, std::vector<dto::CompetenceItemData>{}};
  for (const auto& i : items.value) {
    auto data = ItemData(i);
    // ItemData fills these two from the row, so they are reset here to keep them out of the
    // answer.
    data.part = 0;
    data.index = 0;
    d.item->push_back(std::move(data));
  }
  return d;
}

domain::Error CompetenceService::Store(const domain::Context& ctx, const dto::CompetenceReq& req) {
  auto now = util::Now();
  // Creation and update time come from the same `now`, so they are equal on a new blueprint.
  domain::Competence c{util::NewUUID(), req.code, req.name, req.total_part,
                       domain::GetUserValueInterface(ctx).id, now, now};
  if (auto err = repo_.CompetenceRepository->Save(ctx, c)) return util::Logged(ctx, "[ID:201221-4-547023]", err);
  return {};
}

domain::Error CompetenceService::Update(const domain::Context& ctx, const dto::CompetenceReq& req) {
  auto found = repo_.CompetenceRepository->FindById(ctx, req.id);
  if (!found.ok()) return found.err;
  // Only the creator changes a blueprint, whatever the role.
  if (found.value.id.empty() || found.value.created_by != domain::GetUserValueInterface(ctx).id)
    return domain::ErrDataNotFound;
  // Starting from the stored row keeps the id, the creator and the creation time; only the three
  // request fields and the update time change.
  auto c = found.value;
  c.code = req.code;
  c.name = req.name;
  c.total_part = req.total_part;
  c.updated_at = util::Now();
  if (auto err = repo_.CompetenceRepository->Update(ctx, c)) return util::Logged(ctx, "[ID:1714053568]", err);
  return {};
}

domain::Error CompetenceService::Delete(const domain::Context& ctx, const std::string& id) {
  auto found = repo_.CompetenceRepository->FindById(ctx, id);
  if (!found.ok()) return util::Logged(ctx, "[ID:201000-1-438123]", found.err);
  // An empty id means that no such blueprint was found, so the delete is not attempted.
  if (found.value.id.empty()) return domain::ErrDataNotFound;
  if (auto err = repo_.CompetenceRepository->DeleteById(ctx, found.value.id)) {
    return util::Logged(ctx, "[ID:201000-1-448123]", err);
  }
  return {};
}

// Reads the header cells into a blueprint and each long enough row into an item, then saves both
// in one transaction. The id is made here first because the items refer to it before anything is
// stored.
domain::Error CompetenceService::StoreFromExcel(const domain::Context& ctx, const std::string& path) {
  auto sheet = helper::ReadXlsxSheet(path, "Sheet1", helper::XlsxLimits::For(ctx));
  if (!sheet.ok()) {
    // A readable workbook without the sheet fails at the sheet, anything else at the file.
    bool workbook = helper::XlsxSheetNames(path).ok();
    util::Error(ctx, workbook ? "[ID:201120-2-492123]" : "[ID:201120-1-492123]", sheet.err.Text());
    return sheet.err;
  }
  const auto& rows = sheet.value;
  const auto now = util::Now();

  domain::Competence c;
  c.id = util::NewUUID();
  c.code = Cell(rows, 3, 1);  // B4
  c.name = Cell(rows, 4, 1);  // B5
  // An empty or unreadable cell parses as 0 and is raised to 1, so an imported blueprint has at
  // least one part.
  c.total_part = std::max<std::int64_t>(ParseInt(Cell(rows, 2, 1)), 1);  // B3
  c.created_by = domain::GetUserValueInterface(ctx).id;
  c.created_at = now;

  // Rows 1 to 7 are the header; an item row reaches at least column H.
  std::vector<domain::CompetenceItem> items;
  for (std::size_t r = 7; r < rows.size(); ++r) {
    const auto& cells = rows[r];
    // This also keeps the accesses to cells[0] to cells[7] below within bounds. Short rows are
    // skipped without an error.
    if (cells.size() < 8) continue;
    domain::CompetenceItem i;
    i.id = util::NewUUID();
    i.competence_id = c.id;
    i.code = cells[0];
    // The code is trimmed before the lookup so that stray spaces in the cell do not change the
    // type found.
    i.tipe_soal = domain::TipeSoalFromCode(TrimSpace(cells[1]));
    i.total_soal = ParseInt(cells[2]);
    i.point = ParseInt(cells[3]);
    i.name = cells[4];
    i.description = cells[5];
    i.part = std::max<std::int64_t>(ParseInt(cells[6]), 1);
    i.wrong_point = ParseInt(cells[7]);
    // `r` counts from 0, so the first item row, r = 7, gets index 8. Skipped rows leave gaps, but
    // the order of the sheet is kept.
    i.index = static_cast<std::int64_t>(r) + 1;  // the sheet's row number
    i.created_at = now;
    items.push_back(std::move(i));
  }

  auto tx = repo_.DbRepository->Begin(ctx);
  if (!tx.ok()) return util::Logged(ctx, "[ID:201121-0-022123]", tx.err);
  if (auto err = repo_.CompetenceRepository->SaveTx(ctx, tx.value, c)) {
    return util::Logged(ctx, "[ID:201121-1-032123]", err);
  }
  // A workbook with only the header is accepted and stores a blueprint without items.
  if (!items.empty()) {
    if (auto err = repo_.CompetenceRepository->SaveItemAllTx(ctx, tx.value, items)) {
      return util::Logged(ctx, "[ID:201121-2-032123]", err);
    }
  }
  // Reached only when both saves succeeded; the early returns above leave without committing.
  return tx.value.Commit();
}

}  // namespace service
