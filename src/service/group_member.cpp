/*
 * Links participants to groups, from a request or from a workbook. The adding methods share one
 * path: settle the target group, collect exam numbers, turn the numbers into participants with one
 * FindByNoUjians, check for an existing membership, then write. They differ in how they treat a
 * participant who is already in: the request method stops with an error, while the imports pass
 * over that participant. Numbers that match nobody are dropped without an error. The page method
 * goes the other way, from membership rows to participants.
 */
#include "service/group_member.hpp"

#include <unordered_map>
#include <unordered_set>

#include "collection/collection.hpp"
#include "component/db.hpp"
#include "domain/errors.hpp"
#include "helper/xlsx_reader.hpp"
#include "repository/group.hpp"
#include "repository/group_member.hpp"
#include "repository/peserta.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "dto/peserta.hpp"

namespace service {
namespace {

std::string Trim(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  // Text made of whitespace alone has no first character to keep. Otherwise b and e are the outer
  // kept positions: for "  7A " they are 2 and 3, so two characters are taken.
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// GetUniqueString is given a function that yields the string to compare; for a list of strings
// that is the element itself.
std::string Identity(const std::string& s) { return s; }

domain::GroupMember NewMember(const std::string& group_id, const std::string& student_id) {
  return domain::GroupMember{util::NewUUID(), group_id, student_id, util::Now(), std::nullopt};
}

}  // namespace

domain::Result<dto::Pagination<dto::GroupMemberData>> GroupMemberService::Index(const domain::Context& ctx,
                                                                                const dto::QueryGroupMember& q) {
  auto page = repo_.GroupMemberRepository->Paginate(ctx, q);
  if (!page.ok()) return util::Logged(ctx, "[ID:201018-1-553123]", page.err);
  std::unordered_map<std::string, domain::Peserta> pesertas;
  auto ids = collection::Collection(page.value.data).GetUniqueString(&domain::GroupMember::student_id);
  if (!ids.empty()) {
    auto found = repo_.PesertaRepository->FindByIds(ctx, ids);
    if (!found.ok()) return util::Logged(ctx, "[ID:201018-1-583123]", found.err);
    pesertas = collection::Collection(std::move(found.value)).WithKeyString(&domain::Peserta::id);
  }
  std::vector<dto::GroupMemberData> out;
  out.reserve(page.value.data.size());
  for (const auto& m : page.value.data) {
    dto::GroupMemberData d;
    d.id = m.id;
    d.group_id = m.group_id;
    // A member whose participant is gone shows an empty participant.
    if (auto it = pesertas.find(m.student_id); it != pesertas.end()) {
      d.peserta = dto::PesertaView(it->second);
    }
    out.push_back(std::move(d));
  }
  return page.value.WithData(std::move(out));
}

domain::Error GroupMemberService::Store(const domain::Context& ctx, const dto::CreateGroupMemberReq& req) {
  auto group = repo_.GroupRepository->FindById(ctx, req.group_id);
  if (!group.ok()) return util::Logged(ctx, "[ID:201012-1-065123]", group.err);
  if (group.value.id.empty()) return domain::ErrDataNotFound;
  // A missing list is treated like an empty one. The group check comes first, so an unknown group
  // is an error even when there is nothing to add.
  const std::vector<std::string> numbers = req.no_ujian.value_or(std::vector<std::string>{});
  if (numbers.empty()) return {};  // nothing to add

  auto found = repo_.PesertaRepository->FindByNoUjians(ctx, numbers);
  if (!found.ok()) return util::Logged(ctx, "[ID:201012-1-085123]", found.err);
  if (found.value.empty()) return {};
  auto tx = repo_.DbRepository->Begin(ctx);
  if (!tx.ok()) return util::Logged(ctx, "[ID:201012-1-155123]", tx.err);
  for (const auto& p : found.value) {
    auto existing = repo_.GroupMemberRepository->FindByStudentIdAndGroupId(ctx, p.id, group.value.id);
    if (!existing.ok()) return util::Logged(ctx, "[ID:201012-1-115123]", existing.err);
    // Returning from inside the loop skips Commit, so one participant who is already a member also
    // holds back the rows saved before it. Of three participants with the second already in, the
    // first is written through tx but not committed.
    if (!existing.value.id.empty()) return domain::Error::New("Peserta [" + p.nama + "] sudah masuk ke group");
    if (auto err = repo_.GroupMemberRepository->SaveTx(ctx, tx.value, NewMember(group.value.id, p.id))) {
      return util::Logged(ctx, "[ID:201012-1-165123]", err);
    }
  }
  return tx.value.Commit();
}

domain::Error GroupMemberService::Delete(const domain::Context& ctx, const std::vector<std::string>& ids) {
  if (auto err = repo_.GroupMemberRepository->DeleteByIds(ctx, ids)) {
    return util::Logged(ctx, "[ID:201012-1-335123]", err);
  }
  return {};
}

domain::Error GroupMemberService::StoreFromExcel(const domain::Context& ctx, const std::string& group_id,
                                                 const std::string& path) {
  auto group = repo_.GroupRepository->FindById(ctx, group_id);
  if (!group.ok()) return util::Logged(ctx, "[ID:201014-1-075123]", group.err);
  if (group.value.id.empty()) return domain::ErrDataNotFound;

  auto sheet = helper::ReadXlsxSheet(path, "Sheet1", {}, helper::RowEnd::kLastStored);
  if (!sheet.ok()) return util::Logged(ctx, "[ID:201017-1-484123]", sheet.err);
  std::vector<std::string> numbers;
  for (std::size_t r = 1; r < sheet.value.size(); ++r) {
    const auto& cells = sheet.value[r];
    // The size check must come before cells[1] is read. A short row ends the import here, before
    // the database is written.
    if (cells.size() < 2) return domain::Error::New("Invalid format template");
    // The first row blank in A and B ends the data; rows below it are not read, even if filled.
    if (cells[0].empty() && cells[1].empty()) break;
    numbers.push_back(cells[1]);
  }
  // A number on several rows is one member.
  numbers = collection::Collection(std::move(numbers)).GetUniqueString(Identity);
  if (numbers.empty()) return {};

  auto found = repo_.PesertaRepository->FindByNoUjians(ctx, numbers);
  if (!found.ok()) return util::Logged(ctx, "[ID:201014-1-025123]", found.err);
  auto by_number = collection::Collection(std::move(found.value)).WithKeyString(&domain::Peserta::no_ujian);
  std::vector<domain::GroupMember> rows;
  for (const auto& no : numbers) {
    auto it = by_number.find(no);
    if (it == by_number.end()) continue;  // nobody has that number
    auto existing = repo_.GroupMemberRepository->FindByStudentIdAndGroupId(ctx, it->second.id, group.value.id);
    if (!existing.ok()) return util::Logged(ctx, "[ID:201014-2-075123]", existing.err);
    // Passing over existing members lets the same workbook be imported again with just the new
    // numbers added.
    if (!existing.value.id.empty()) continue;
    rows.push_back(NewMember(group.value.id, it->second.id));
  }
  if (rows.empty()) return {};
  if (auto err = repo_.GroupMemberRepository->SaveAll(ctx, rows)) return util::Logged(ctx, "[ID:201014-2-105123]", err);
  return {};
}

domain::Error GroupMemberService::StoreFromPrnExcel(const domain::Context& ctx, const std::string& path) {
  auto sheet = helper::ReadXlsxSheet(path, "Sheet1", {}, helper::RowEnd::kLastStored);
  if (!sheet.ok()) {
    // A readable workbook without the sheet fails at the sheet, anything else at the file.
    bool workbook = helper::XlsxSheetNames(path).ok();
    util::Error(ctx, workbook ? "[ID:1712558171]" : "[ID:1712558163]", sheet.err.Text());
    return sheet.err;
  }
  std::unordered_map<std::string, domain::Group> by_name;  // looked up once per import
  std::unordered_map<std::string, std::string> group_of;   // exam number -> sub-group id (last row wins)
  std::vector<std::string> numbers;
  for (std::size_t r = 1; r < sheet.value.size(); ++r) {
    const auto& cells = sheet.value[r];
    if (cells.size() < 3) return domain::Error::New("invalid format template");
    if (cells[0].empty() && cells[1].empty() && cells[2].empty()) break;
    const std::string name = Trim(cells[2]);
    auto it = by_name.find(name);
    if (it == by_name.end()) {
      auto g = repo_.GroupRepository->FindByName(ctx, name);
      if (!g.ok()) return util::Logged(ctx, "[ID:1712558179]", g.err);
      // The result is cached even when no group was found, and the key is the trimmed name, so
      // "7A" and "7A " share one lookup.
      it = by_name.emplace(name, g.value).first;
    }
    if (it->second.id.empty()) return domain::Error::New("group [" + name + "] tidak ditemukan");
    if (it->second.IsTop())
      return domain::Error::New("group [" + name + "] bukan sub-group, field hanya boleh diisi dengan sub-group");
    // Number 101 listed with 7A and later with 7B ends up in 7B; numbers then holds it twice until
    // the duplicates are removed below.
    group_of[cells[1]] = it->second.id;
    numbers.push_back(cells[1]);
  }
  // Duplicates have to go before the loop below: its membership check reads stored rows, and
  // nothing is stored until SaveAll, so a repeated number would yield two new rows.
  numbers = collection::Collection(std::move(numbers)).GetUniqueString(Identity);
  if (numbers.empty()) return {};

  auto found = repo_.PesertaRepository->FindByNoUjians(ctx, numbers);
  if (!found.ok()) return util::Logged(ctx, "[ID:1712558186]", found.err);
  auto by_number = collection::Collection(std::move(found.value)).WithKeyString(&domain::Peserta::no_ujian);
  std::vector<domain::GroupMember> rows;
  for (const auto& no : numbers) {
    auto it = by_number.find(no);
    if (it == by_number.end()) continue;
    // group_of was filled together with numbers, so the key is present and operator[] adds
    // nothing.
    const std::string& group_id = group_of[no];
    // The check covers the named sub-group alone; membership in other groups is neither looked at
    // nor removed.
    auto existing = repo_.GroupMemberRepository->FindByStudentIdAndGroupId(ctx, it->second.id, group_id);
    if (!existing.ok()) return util::Logged(ctx, "[ID:1712558186]", existing.err);
    if (!existing.value.id.empty()) continue;
    rows.push_back(NewMember(group_id, it->second.id));
  }
  if (rows.empty()) return {};
  if (auto err = repo_.GroupMemberRepository->SaveAll(ctx, rows)) return util::Logged(ctx, "[ID:1712558199]", err);
  return {};
}

}  // namespace service
