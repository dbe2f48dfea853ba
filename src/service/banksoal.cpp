/*
 * Answers the read side of the question bank service: a paged list, a select list, one bank for
 * the form, and a preview with its questions and options. The calls load the bank rows first,
 * gather the ids those rows refer to, fetch the related rows and join them in memory by id. In the
 * two lists a failed look-up ends the call with a logged error, while the single-bank calls
 * tolerate a failed subject or competence look-up. The calls share no state beyond the
 * repositories and settings held by the service.
 */
#include "service/banksoal.hpp"

#include <ctime>
#include <map>
#include <unordered_map>

#include "collection/collection.hpp"
#include "domain/errors.hpp"
#include "repository/banksoal.hpp"
#include "repository/competence.hpp"
#include "repository/jawaban_soal.hpp"
#include "repository/matpel.hpp"
#include "repository/soal.hpp"
#include "repository/user.hpp"
#include "service/banksoal_impl.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace service {
namespace {

using bank::DecodeSupports;
using bank::Text;

// "persen" as stored; every entry 0 when NULL or unreadable.
dto::TipeSoalCounter DecodePersen(const std::optional<std::string>& text) {
  dto::TipeSoalCounter out;
  // A failed parse may already have filled some entries, so the whole counter is reset instead of
  // being returned half read.
  if (text && !util::FromJsonText(*text, out)) out = {};
  return out;
}

// Puts the bank's sixteen maximum columns into a counter keyed by question type. The array starts
// at 0 and the types at 1, so type 3 takes maxes[2], which is code03_max. The order of the array
// is therefore the mapping: a column moved there changes its type.
dto::TipeSoalCounter Jumlah(const domain::Banksoal& b) {
  dto::TipeSoalCounter c;
  const std::int64_t maxes[16] = {b.code01_max, b.code02_max, b.code03_max, b.code04_max, b.code05_max, b.code06_max,
                                  b.code07_max, b.code08_max, b.code09_max, b.code10_max, b.code11_max, b.code12_max,
                                  b.code13_max, b.code14_max, b.code15_max, b.code16_max};
  // The pointer from ForType is dereferenced unchecked, so the counter must have a slot for each
  // type from 1 to 16.
  for (int t = 1; t <= 16; ++t) *c.ForType(t) = maxes[t - 1];
  return c;
}

// "2024-03-05 14:07:09" in the server's local time.
std::string DateTimeText(const std::optional<util::Time>& t) {
  if (!t) return "";
  std::time_t secs = std::chrono::system_clock::to_time_t(*t);
  std::tm tm{};
  // localtime_r fills the caller's own tm, so concurrent requests do not share the static buffer
  // that localtime uses.
  localtime_r(&secs, &tm);
  // With a four-digit year the text takes 19 characters and a terminator, well within the buffer.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

// Builds the page in two passes: the first collects the distinct ids found on the page and loads
// the related rows with one query per kind, the second assembles the output rows from maps. The
// number of queries stays the same however many banks the page holds.
domain::Result<dto::Pagination<dto::BanksoalData>> banksoalService::Index(const domain::Context& ctx,
                                                         const dto::QueryBanksoal& q) {
  auto user = domain::GetUserValueInterface(ctx);
  dto::QueryBanksoal filter = q;
  // Overwrites whatever author the caller asked for, so for other roles the requested AuthorID has
  // no effect. It must happen before Paginate, which receives this filter.
  if (user.role != bank::kRoleEvil) filter.AuthorID = user.id;

  auto page = repo_.BanksoalRepository->Paginate(ctx, filter);
  if (!page.ok()) return util::Logged(ctx, "[ID:201221-2-527023]", page.err);

  collection::Collection<domain::Banksoal> banks(page.value.data);
  // NULL and empty references are dropped first, so the look-up gets only real ids, and banks that
  // share a subject add its id once.
  auto matpel_ids = banks.Filter([](const domain::Banksoal& b) { return !Text(b.matpel_id).empty(); })
                        .GetUniqueString([](const domain::Banksoal& b) { return Text(b.matpel_id); });
  auto bank_ids = banks.GetUniqueString([](const domain::Banksoal& b) { return b.id; });
  auto competence_ids = banks.Filter([](const domain::Banksoal& b) { return !Text(b.competence_id).empty(); })
                            .GetUniqueString([](const domain::Banksoal& b) { return Text(b.competence_id); });
  auto author_ids = banks.Filter([](const domain::Banksoal& b) { return !Text(b.author).empty(); })
                        .GetUniqueString([](const domain::Banksoal& b) { return Text(b.author); });

  std::unordered_map<std::string, domain::Matpel> matpels;
  // An empty id list skips the query; the map then stays empty and the join below finds nothing.
  if (!matpel_ids.empty()) {
    auto r = repo_.MatpelRepository->FindByIds(ctx, matpel_ids);
    if (!r.ok()) return util::Logged(ctx, "[ID:201221-3-527023]", r.err);
    matpels = collection::Collection(r.value).WithKeyString([](const domain::Matpel& m) { return m.id; });
  }
  std::unordered_map<std::string, std::vector<dto::SoalInputted>> inputted;
  if (!bank_ids.empty()) {
    auto r = repo_.SoalRepository->Inputted(ctx, bank_ids);
    if (!r.ok()) return util::Logged(ctx, "[ID:201221-4-527023]", r.err);
    // One bank can have several rows, one per question type, hence a grouping into lists where the
    // other look-ups keep a single row per id.
    inputted = collection::Collection(r.value).GroupKeyString([](const dto::SoalInputted& i) { return i.banksoal_id; });
  }
  std::unordered_map<std::string, domain::Competence> competences;
  if (!competence_ids.empty()) {
    auto r = repo_.CompetenceRepository->FindByIds(ctx, competence_ids);
    if (!r.ok()) return util::Logged(ctx, "[ID:201221-5-527023]", r.err);
    competences = collection::Collection(r.value).WithKeyString([](const domain::Competence& c) { return c.id; });
  }
  std::unordered_map<std::string, domain::User> users;
  if (!author_ids.empty()) {
    auto r = repo_.UserRepository->FindByIds(ctx, author_ids);
    if (!r.ok()) return util::Logged(ctx, "[ID:1731731700]", r.err);
    users = collection::Collection(r.value).WithKeyString([](const domain::User& u) { return u.id; });
  }

  std::vector<dto::BanksoalData> rows;
  rows.reserve(page.value.data.size());
  for (const auto& b : page.value.data) {
    dto::BanksoalData d;
    d.id = b.id;
    d.kode_banksoal = b.kode_banksoal;
    d.is_locked = b.is_locked;
    d.sequence_type = b.sequence_type;
    d.competence_id = Text(b.competence_id);
    d.lock_by = Text(b.lock_by);
    d.matpel_id = Text(b.matpel_id);
    d.author = Text(b.author);
    // A competence that is unset or no longer found leaves code and name at their defaults; the
    // bank is still listed with its competence_id.
    if (auto it = competences.find(d.competence_id); !d.competence_id.empty() && it != competences.end()) {
      d.competence_code = it->second.code;
      d.competence_name = it->second.name;
    }
    d.jumlah_soal = Jumlah(b);
    d.persen = DecodePersen(b.persen);
    // Banks without a count row keep the default counter. A row without a type, or with a type the
    // counter has no slot for, is skipped, and a missing total counts as 0. Totals are assigned,
    // not added, so if a type came twice the later row would win.
    if (auto it = inputted.find(b.id); it != inputted.end()) {
      for (const auto& row : it->second) {
        if (!row.tipe_soal) continue;
        if (auto* slot = d.inputted.ForType(*row.tipe_soal)) *slot = row.total.value_or(0);
      }
    }
    if (auto it = matpels.find(d.matpel_id); !d.matpel_id.empty() && it != matpels.end())
      d.matpel_name = Text(it->second.nama);
    if (auto it = users.find(d.author); !d.author.empty() && it != users.end()) d.author_name = it->second.name;
    d.supports = DecodeSupports(b.supports);
    rows.push_back(std::move(d));
  }
  // The result is built from the fetched page, so the new rows must match its banks one to one and
  // in the same order; the loop above skips none.
  return page.value.WithData(std::move(rows));
}

// Loads the banks, then their subjects in one query, and pairs the two by id. The empty case
// returns early as a success holding nullopt, which a caller must tell apart from an error.
domain::Result<std::optional<std::vector<dto::BanksoalShort>>> banksoalService::Select(const domain::Context& ctx) {
  auto banks = repo_.BanksoalRepository->Find(ctx);
  if (!banks.ok()) return util::Logged(ctx, "[ID:201221-1-527023]", banks.err);
  if (banks.value.empty()) return std::optional<std::vector<dto::BanksoalShort>>{};

  // The has_value filter has to come before the projection, which dereferences the optional.
  auto matpel_ids = collection::Collection(banks.value)
                        .Filter([](const domain::Banksoal& b) { return b.matpel_id.has_value(); })
                        .GetUniqueString([](const domain::Banksoal& b) { return *b.matpel_id; });
  std::unordered_map<std::string, domain::Matpel> matpels;
  if (!matpel_ids.empty()) {
    auto r = repo_.MatpelRepository->FindByIds(ctx, matpel_ids);
    if (!r.ok()) return util::Logged(ctx, "[ID:1721461115]", r.err);
    matpels = collection::Collection(r.value).WithKeyString([](const domain::Matpel& m) { return m.id; });
  }
  std::vector<dto::BanksoalShort> out;
  out.reserve(banks.value.size());
  for (const auto& b : banks.value) {
    dto::BanksoalShort s{b.id, b.kode_banksoal, ""};
    // A bank whose subject is unset or not found stays in the list with an empty matpel_name.
    if (b.matpel_id)
      if (auto it = matpels.find(*b.matpel_id); it != matpels.end()) s.matpel_name = Text(it->second.nama);
    out.push_back(std::move(s));
  }
  return std::optional<std::vector<dto::BanksoalShort>>(std::move(out));
}

// Reads the bank and then its competence and subject one by one, since a single bank needs no
// batching. Only the bank itself is required.
domain::Result<dto::BanksoalInquiry> banksoalService::Show(const domain::Context& ctx, const std::string& id) {
  auto bank = repo_.BanksoalRepository->FindById(ctx, id);
  if (!bank.ok()) return util::Logged(ctx, "[ID:201221-10-527023]", bank.err);
  // The repository reports a missing row as a success with an empty id, so ok() alone does not
  // prove that the bank exists.
  if (bank.value.id.empty()) return domain::ErrDataNotFound;
  const auto& b = bank.value;

  dto::BanksoalInquiry out;
  out.id = b.id;
  out.kode_banksoal = b.kode_banksoal;
  out.competence_id = Text(b.competence_id);
  out.matpel_id = Text(b.matpel_id);
  out.sequence_type = b.sequence_type;
  out.supports = DecodeSupports(b.supports);
  // The names are a convenience of the form: a failed look-up leaves them empty.
  if (!out.competence_id.empty()) {
    auto c = repo_.CompetenceRepository->FindById(ctx, out.competence_id);
    if (c.ok()) {
      out.competence_code = c.value.code;
      out.competence_name = c.value.name;
    }
  }
  if (!out.matpel_id.empty()) {
    auto m = repo_.MatpelRepository->FindById(ctx, out.matpel_id);
    if (m.ok()) out.matpel_name = Text(m.value.nama);
  }
  return out;
}

// Loads the bank, its questions and their options in three dependent queries, then nests the
// options under their questions. A failure in one of these three ends the call.
domain::Result<dto::BanksoalPreview> banksoalService::Preview(const domain::Context& ctx, const std::string& id) {
  auto bank = repo_.BanksoalRepository->FindById(ctx, id);
  if (!bank.ok()) return util::Logged(ctx, "[ID:201221-6-527023]", bank.err);
  const auto& b = bank.value;
  // A bank that does not exist simply has no questions.
  if (b.id.empty()) return domain::Error::New(kBanksoalNoSoal);

  // The bank's sequence_type goes into the query, and the order of the returned questions is kept
  // to the end.
  auto soals = repo_.SoalRepository->FindByBanksoalId(ctx, b.id, b.sequence_type);
  if (!soals.ok()) return util::Logged(ctx, "[ID:201221-7-527023]", soals.err);
  if (soals.value.empty()) return domain::Error::New(kBanksoalNoSoal);

  auto soal_ids = collection::Collection(soals.value).GetString([](const domain::Soal& s) { return s.id; });
  auto options = repo_.JawabanSoalRepository->FindBySoalIds(ctx, soal_ids);
  if (!options.ok()) return util::Logged(ctx, "[ID:201221-8-527023]", options.err);
  // Grouping once by question id lets the loop below find a question's options without scanning
  // the whole list each time.
  auto by_soal =
      collection::Collection(options.value).GroupKeyString([](const domain::JawabanSoal& j) { return j.soal_id; });

  dto::BanksoalPreview out;
  auto& head = out.banksoal;
  head.id = b.id;
  head.kode_banksoal = b.kode_banksoal;
  head.sequence_type = b.sequence_type;
  head.competence_id = Text(b.competence_id);
  head.jumlah_soal = Jumlah(b);
  head.persen = DecodePersen(b.persen);
  // matpel_id is filled from the row found, so a bank pointing to a missing subject shows neither
  // id nor name. The competence differs: its id is copied from the bank beforehand and stays even
  // when the look-up fails.
  if (!Text(b.matpel_id).empty()) {
    auto m = repo_.MatpelRepository->FindById(ctx, *b.matpel_id);
    if (m.ok() && !m.value.id.empty()) {
      head.matpel_id = m.value.id;
      head.matpel_name = Text(m.value.nama);
    }
  }
  if (!head.competence_id.empty()) {
    auto c = repo_.CompetenceRepository->FindById(ctx, head.competence_id);
    if (c.ok()) {
      head.competence_code = c.value.code;
      head.competence_name = c.value.name;
    }
  }

  // Value for the BaseURL placeholder in stored texts. The same map serves question texts and
  // options, so both point to the same asset server.
  const std::map<std::string, std::string> tpl = {{"BaseURL", cfg_.Server.ServerAssetURL}};
  out.soal.reserve(soals.value.size());
  for (const auto& s : soals.value) {
    dto::SoalData d;
    d.id = s.id;
    d.banksoal_id = s.banksoal_id;
    d.tipe_soal = s.tipe_soal;
    d.case_sensitive = s.case_sensitive;
    d.layout = s.layout;
    d.absolute_eval = s.absolute_eval;
    d.competence_item_id = Text(s.competence_item_id);
    d.pertanyaan = util::TemplateReplace(s.pertanyaan, tpl);
    d.created_at = DateTimeText(s.created_at);
    // A list that cannot be read is emptied, so that entries parsed before the failure do not show
    // up.
    if (s.supports && !util::FromJsonText(*s.supports, d.supports)) d.supports.clear();
    // A question without options keeps the default jawabans and still appears in the preview.
    if (auto it = by_soal.find(s.id); it != by_soal.end()) {
      std::vector<dto::JawabanSoalData> jawabans;
      jawabans.reserve(it->second.size());
      for (const auto& j : it->second) jawabans.push_back(dto::ToJawabanSoalData(j, tpl));
      d.jawabans = std::move(jawabans);
    }
    out.soal.push_back(std::move(d));
  }
  return out;
}

// The arguments are taken by value and moved on, so the service owns its own copies. Callers see
// only the interface, not the implementing class.
std::shared_ptr<BanksoalService> NewBanksoalService(container::Repository repo, container::Helper helper,
                                                    config::Config cfg) {
  return std::make_shared<banksoalService>(std::move(repo), std::move(helper), std::move(cfg));
}

}  // namespace service
