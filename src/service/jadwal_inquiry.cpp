// The inquiries that gather exam numbers under a key, and the append step that
// lists their holders for a new schedule.
#include <algorithm>
#include <map>
#include <set>

#include "component/cache.hpp"
#include "domain/errors.hpp"
#include "helper/xlsx_reader.hpp"
#include "repository/jadwal.hpp"
#include "repository/peserta.hpp"
#include "repository/sesi_schedule.hpp"
#include "repository/siswa_ujian.hpp"
#include "service/jadwal.hpp"
#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "dto/peserta.hpp"

namespace service {
namespace {

// PutInquiry writes and participantAppend reads under this prefix, so both must keep using the
// same one. Callers see the bare key without it.
constexpr std::string_view kInquiryPrefix = "jadwal-inq-specific:";

}  // namespace

std::string JadwalService::PutInquiry(const std::vector<std::string>& numbers) {
  std::string key = util::NewULID();
  // An empty inquiry still gets an entry and a key. participantAppend stops when the parsed list
  // is empty, so such a key adds nobody.
  std::string value = numbers.empty() ? "null" : domain::JsonTextList(numbers);
  inquiries_->Set(std::string(kInquiryPrefix) + key, value, std::chrono::seconds(900));
  return key;
}

domain::Result<dto::JadwalInqSpecificData> JadwalService::InquirySpecific(const domain::Context& ctx,
                                                                           const std::string& path) {
  auto rows = helper::ReadXlsxSheet(path, "Sheet1", {}, helper::RowEnd::kLastStored);
  if (!rows.ok()) return util::Logged(ctx, "[ID:201123-1-473223]", rows.err);
  std::vector<std::string> numbers;
  // Starts at 1 because row 0 holds the column headings.
  for (std::size_t i = 1; i < rows.value.size(); ++i) {
    const auto& row = rows.value[i];
    // A row too short to have a column B is passed over, but a row with both A and B empty ends
    // the list. With a heading, then (1, X01), (2), two blanks, and (3, X09), just X01 is taken
    // and total_data is 1.
    if (row.size() < 2) continue;
    if (row[0].empty() && row[1].empty()) break;
    numbers.push_back(row[1]);
  }
  dto::JadwalInqSpecificData out;
  // Counts numbers as they stand in the sheet, repeats included, so it can exceed the number of
  // participants listed later.
  out.total_data = static_cast<std::int64_t>(numbers.size());
  out.inquiry_key = PutInquiry(numbers);
  return out;
}

domain::Result<dto::ParticipantNDoneData> JadwalService::InquiryHasNotDone(const domain::Context& ctx,
                                                                           const std::string& id) {
  auto jadwal = repo_.JadwalRepository->FindById(ctx, id);
  if (!jadwal.ok()) return util::Logged(ctx, "[ID:201120-1-275223]", jadwal.err);
  if (jadwal.value.id.empty()) return domain::ErrDataNotFound;

  auto rows = repo_.SesiScheduleRepository->FindByJadwalId(ctx, id);
  if (!rows.ok()) return util::Logged(ctx, "[ID:1714185917]", rows.err);
  std::vector<std::string> student_ids;
  std::set<std::string> seen;
  // A student may have several session rows; the set keeps one id for each, in row order.
  for (auto& r : rows.value)
    if (seen.insert(r.student_id).second) student_ids.push_back(r.student_id);

  std::vector<domain::Peserta> expected;
  if (!student_ids.empty()) {
    auto found = repo_.PesertaRepository->FindByIds(ctx, student_ids);
    if (!found.ok()) return util::Logged(ctx, "[ID:1714186017]", found.err);
    expected = std::move(found.value);
  }
  auto sessions = repo_.SiswaUjianRepository->FindByJadwalId(ctx, id);
  if (!sessions.ok()) return util::Logged(ctx, "[ID:201121-335223]", sessions.err);
  // Holds everyone with an exam session for this schedule, whatever its status. Someone who
  // started but did not finish is therefore not reported.
  std::set<std::string> done;
  for (auto& s : sessions.value) done.insert(s.peserta_id);

  dto::ParticipantNDoneData out;
  std::vector<std::string> numbers;
  for (auto& p : expected) {
    if (done.count(p.id)) continue;
    out.peserta.push_back(dto::PesertaView(p, p.ava.value_or("")));
    numbers.push_back(p.no_ujian);
  }
  // Sorts just the returned view; the cached numbers keep the order of the lookup. The comparison
  // is on text, so 10 comes before 9.
  std::stable_sort(out.peserta.begin(), out.peserta.end(),
                   [](const auto& a, const auto& b) { return a.no_ujian < b.no_ujian; });
  out.inquiry_key = PutInquiry(numbers);
  return out;
}

// Each failure or empty step simply returns, since the schedule has already been saved by the time
// this runs and the caller gets no result to act on.
void JadwalService::participantAppend(const domain::Context& ctx, const std::string& inquiry_key,
                                      const std::string& jadwal_id) {
  auto cached = inquiries_->Get(std::string(kInquiryPrefix) + inquiry_key);
  if (!cached.ok()) return;
  auto numbers = domain::ParseTextList(cached.value);
  if (numbers.empty()) return;
  auto found = repo_.PesertaRepository->FindByNoUjians(ctx, numbers);
  if (!found.ok()) return;
  std::map<std::string, std::string> holder;  // exam number -> participant id
  // emplace keeps the first participant if two carry the same number.
  for (auto& p : found.value) holder.emplace(p.no_ujian, p.id);
  // A participant is listed once, however often the number stands in the list.
  std::vector<domain::JadwalPeserta> rows;
  std::set<std::string> listed;
  for (auto& n : numbers) {
    auto it = holder.find(n);
    // Numbers without a holder are skipped. For A1, A2, A1, where A1 belongs to p1 and A2 to no
    // one, a single row for p1 results.
    if (it == holder.end() || !listed.insert(it->second).second) continue;
    rows.push_back({util::NewUUID(), jadwal_id, it->second});
  }
  if (!rows.empty()) repo_.JadwalPesertaRepository->SaveAll(ctx, rows);
}

}  // namespace service
