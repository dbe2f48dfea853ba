/*
 * Serves the manual correction of answers: which banks still have unchecked answers for the
 * caller, and the answers of one bank prepared for the desk. Access depends on the caller being
 * listed as a corrector of the bank's subject. Index uses that check to filter its list, while
 * Answers refuses the request through CorrectableBank. Related rows are loaded in bulk and joined
 * in memory by id, so the number of queries does not grow with the number of answers.
 */
#include "service/evaluation.hpp"

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "domain/errors.hpp"
#include "domain/tipe_soal.hpp"
#include "helper/storage.hpp"
#include "repository/banksoal.hpp"
#include "repository/jawaban_peserta.hpp"
#include "repository/jawaban_soal.hpp"
#include "repository/matpel.hpp"
#include "repository/soal.hpp"
#include "service/evaluation_impl.hpp"
#include "util/json_record.hpp"
#include "util/log.hpp"
#include "util/student_answer.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace service {

evaluationService::evaluationService(const container::Repository& repo, const container::Helper& help,
                                     const config::Config& cfg)
    : repo_(repo), help_(help), cfg_(cfg), chat_(helper::ChatOptionsFrom(cfg)) {}

std::shared_ptr<EvaluationService> NewEvaluation(const container::Repository& repo, const container::Helper& help,
                                                 const config::Config& cfg) {
  return std::make_shared<evaluationService>(repo, help, cfg);
}

// A missing session user or an unknown subject gives false, so an empty id can never match an
// empty entry in the corrector list.
bool evaluationService::IsCorrector(const domain::Context& ctx, const domain::Matpel& m) {
  const auto me = domain::GetUserValueInterface(ctx);
  if (me.id.empty() || m.id.empty()) return false;
  for (const auto& c : m.correctors)
    if (c == me.id) return true;
  return false;
}

domain::Result<domain::Banksoal> evaluationService::CorrectableBank(const domain::Context& ctx,
                                                                   const std::string& banksoal_id) {
  auto bank = repo_.BanksoalRepository->FindById(ctx, banksoal_id);
  if (!bank.ok()) return bank.err;
  // An unknown bank gives the same error as one the caller may not correct, so the answer does not
  // tell the two apart.
  if (bank.value.id.empty()) return domain::Error(domain::ErrPermission);
  auto matpel = repo_.MatpelRepository->FindById(ctx, bank.value.matpel_id.value_or(""));
  if (!matpel.ok()) return matpel.err;
  // A bank without a subject also ends here: its empty subject id finds no subject, and
  // IsCorrector then gives false.
  if (!IsCorrector(ctx, matpel.value)) return domain::Error(domain::ErrPermission);
  return bank.value;
}

// Starts from the unchecked counts and follows bank and subject to the corrector check. The result
// keeps the order of the counts; banks that fail the check are left out without an error.
domain::Result<std::vector<dto::BanksoalCorrectionData>> evaluationService::Index(const domain::Context& ctx,
                                                                                 std::int64_t tipe) {
  if (domain::GetUserValueInterface(ctx).id.empty()) return domain::Error(domain::ErrSesiInvalid);
  auto counts = repo_.JawabanPesertaRepository->SelectBanksoalIdNotChecked(ctx, {tipe});
  if (!counts.ok()) return util::Logged(ctx, "[ID:201221-2-557023]", counts.err);
  std::vector<dto::BanksoalCorrectionData> out;
  if (counts.value.empty()) return out;
  std::vector<std::string> bank_ids;
  for (const auto& c : counts.value) bank_ids.push_back(c.banksoal_id);
  auto banks = repo_.BanksoalRepository->FindByIds(ctx, bank_ids);
  if (!banks.ok()) return util::Logged(ctx, "[ID:201221-3-557023]", banks.err);
  std::unordered_map<std::string, domain::Banksoal> bank_by_id;
  std::vector<std::string> matpel_ids;
  for (auto& b : banks.value) {
    // The subject id has to be copied before the bank is moved into the map on the next line.
    if (b.matpel_id && !b.matpel_id->empty()) matpel_ids.push_back(*b.matpel_id);
    bank_by_id[b.id] = std::move(b);
  }
  std::unordered_map<std::string, domain::Matpel> matpel_by_id;
  if (!matpel_ids.empty()) {
    auto matpels = repo_.MatpelRepository->FindByIds(ctx, matpel_ids);
    if (!matpels.ok()) return util::Logged(ctx, "[ID:201113-1-191123]", matpels.err);
    for (auto& m : matpels.value) matpel_by_id[m.id] = std::move(m);
  }
  for (const auto& c : counts.value) {
    auto b = bank_by_id.find(c.banksoal_id);
    if (b == bank_by_id.end()) continue;  // no bank, so no subject
    auto m = matpel_by_id.find(b->second.matpel_id.value_or(""));
    // A bank whose subject is unset or was not found is dropped here, as nobody can be its
    // corrector.
    if (m == matpel_by_id.end() || !IsCorrector(ctx, m->second)) continue;
    out.push_back({c.banksoal_id, b->second.kode_banksoal, c.total});
  }
  return out;
}

namespace {

// A text that is a JSON object of texts; anything else reads as empty.
std::map<std::string, std::string> ReadSupports(const std::optional<std::string>& text) {
  // The result starts empty, and an absent or unreadable text returns it as it is, so callers only
  // test for the key. Values that are not texts are skipped one by one, without losing the rest.
  std::map<std::string, std::string> out;
  if (!text) return out;
  auto j = util::ParseSortedJson(*text);
  if (!j.is_object()) return out;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
  return out;
}

}  // namespace

dto::FillEsayStudent ReadEsay(const std::optional<std::string>& jawab) {
  dto::FillEsayStudent f;
  const auto& readable = util::ReadableAnswer(jawab, domain::kEsay);
  // A failed parse returns a fresh value instead of `f`, which may already be partly filled.
  if (!readable || !util::FromJsonText(*readable, f)) return {};
  return f;
}

// Checks the bank, reads one page of unchecked answers, then loads the questions and options that
// page needs and builds one entry per answer, in page order.
domain::Result<dto::Pagination<dto::EvaluationAnswer>> evaluationService::Answers(const domain::Context& ctx,
                                                                                 const domain::QueryAnswer& q) {
  auto bank = CorrectableBank(ctx, q.BkId);
  if (!bank.ok()) return bank.err;
  auto page = repo_.JawabanPesertaRepository->SelectNotChecked(ctx, q);
  if (!page.ok()) return util::Logged(ctx, "[ID:201221-4-557023]", page.err);
  std::unordered_map<std::string, domain::Soal> soal_by_id;
  std::unordered_map<std::string, std::vector<domain::JawabanSoal>> options_by_soal;
  if (!page.value.data.empty()) {
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    // Many answers on a page can belong to the same question, so each id is sent once: rows for
    // questions A, B, A ask for A and B.
    for (const auto& r : page.value.data)
      if (seen.insert(r.soal_id).second) ids.push_back(r.soal_id);
    auto soals = repo_.SoalRepository->FindByIds(ctx, ids);
    if (!soals.ok()) return util::Logged(ctx, "[ID:201221-5-557023]", soals.err);
    for (auto& s : soals.value) soal_by_id[s.id] = std::move(s);
    auto options = repo_.JawabanSoalRepository->FindBySoalIds(ctx, ids);
    if (!options.ok()) return util::Logged(ctx, "[ID:201221-6-557023]", options.err);
    for (auto& o : options.value) options_by_soal[o.soal_id].push_back(std::move(o));
  }

  std::vector<dto::EvaluationAnswer> items;
  items.reserve(page.value.data.size());
  // Stands in for a question that was not found, so its answer is still listed, with empty
  // question fields. It is static because the loop binds a reference to it.
  static const domain::Soal kNoSoal;
  for (const auto& row : page.value.data) {
    auto qi = soal_by_id.find(row.soal_id);
    const domain::Soal& soal = qi == soal_by_id.end() ? kNoSoal : qi->second;
    const auto supports = ReadSupports(soal.supports);
    auto ref_it = supports.find("REF_ESAY");
    const std::string ref = ref_it == supports.end() ? "" : ref_it->second;
    // Markup and outer spaces are removed only for the comparison; the entry's reference keeps the
    // stored text.
    const std::string ref_text(util::TrimUnicodeSpace(util::StripHtml(ref)));

    dto::EvaluationAnswer a;
    a.id = row.id;
    a.pertanyaan = soal.pertanyaan;
    // Similarity is set only for an essay with both a reference and an answer that are not blank;
    // otherwise it keeps its default. The factor turns a ratio into a percentage, so 0.5 is given
    // as 50.
    if (soal.tipe_soal == domain::kEsay && !ref_text.empty()) {
      const auto esay = ReadEsay(row.jawab);
      const std::string text(util::TrimUnicodeSpace(esay.text));
      if (!text.empty()) a.similar = util::BigramSimilarity(ref_text, text) * 100;
    }
    a.reference = ref;
    auto opts = options_by_soal.find(soal.id);
    // For this type the reference comes from the first option, whose text holds a JSON list of
    // statements. It is rewritten as an object from statement id to text and replaces the
    // reference set above; an unreadable list gives an empty object.
    if (soal.tipe_soal == domain::kSetujuTidak && opts != options_by_soal.end() && !opts->second.empty()) {
      std::vector<domain::IdTextData> statements;
      std::map<std::string, std::string> by_id;  // keys in ascending order; a later id wins
      if (util::FromJsonText(opts->second.front().text_jawaban.value_or(""), statements))
        for (const auto& st : statements) by_id[st.id] = st.text;
      util::Json obj = util::Json::object();
      for (const auto& [k, v] : by_id) obj[k] = v;
      a.reference = util::Dump(obj);
    }
    if (soal.tipe_soal == domain::kEsay) {
      auto esay = ReadEsay(row.jawab);
      // Only the parsed copy gets the URLs; the stored answer keeps its own image texts.
      for (auto& img : esay.images) img.text = help_.StorageHelper->GetAssetURL(img.text);
      a.jawab = util::Dump(util::ToJson(esay));
    } else {
      // Other types pass the stored answer on unparsed, with an absent one as an empty text.
      a.jawab = row.jawab.value_or("");
    }
    a.paper_answer = soal.paper_answer;
    a.paper_code = row.paper_code.value_or("");
    a.ai_opinion = row.ai_opinion.value_or("");
    items.push_back(std::move(a));
  }
  // The correction desk reads "to" as the number of answers on this page, not
  // the position of the last one that the repository's page gives.
  auto out = page.value.WithData(std::move(items));
  out.to = static_cast<std::int64_t>(out.data.size());
  return out;
}

}  // namespace service
