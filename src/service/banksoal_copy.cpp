/*
 * Copies questions between banks, either a whole bank into a new one or chosen questions into an
 * existing bank. Both paths read the source rows first, make copies in memory under new ids, and
 * insert them in one transaction. They also record the source in the target's chain, the
 * comma-separated list of bank ids the questions came from. Backups follow that chain to find
 * media folders, so a copy must not be saved without it.
 */
#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "collection/collection.hpp"
#include "component/db.hpp"
#include "domain/errors.hpp"
#include "repository/banksoal.hpp"
#include "repository/banksoal_chain.hpp"
#include "repository/jawaban_soal.hpp"
#include "repository/media.hpp"
#include "repository/soal.hpp"
#include "service/banksoal_impl.hpp"
#include "util/log.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace service {
namespace {

using bank::FolderRow;
using bank::Text;

// A copy's code: the source's code, "-" and four random upper-case characters.
std::string CopyCode(const std::string& code) {
  // The code "MTK" may become "MTK-7QXK". Copying a copy adds another suffix, so codes grow by
  // five characters each time.
  std::string suffix = util::GenerateRandomString(4);
  for (auto& ch : suffix) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return code + "-" + suffix;
}

// The options of `soals`, by question id.
domain::Result<std::unordered_map<std::string, std::vector<domain::JawabanSoal>>> OptionsBySoal(
    const domain::Context& ctx, const container::Repository& repo, const std::vector<domain::Soal>& soals,
    const char* code) {
  std::unordered_map<std::string, std::vector<domain::JawabanSoal>> out;
  // Without questions there is nothing to ask for, so the query is skipped and the empty map
  // counts as success.
  if (soals.empty()) return out;
  auto ids = collection::Collection(soals).GetString([](const domain::Soal& s) { return s.id; });
  auto options = repo.JawabanSoalRepository->FindBySoalIds(ctx, ids);
  // The log code comes from the caller, which keeps failures of the two copy paths apart in the
  // log.
  if (!options.ok()) return util::Logged(ctx, code, options.err);
  return collection::Collection(options.value).GroupKeyString([](const domain::JawabanSoal& j) { return j.soal_id; });
}

// The questions and their options again under new ids, in bank `bank_id`.
struct Copied {
  // The two lists belong together: each option's soal_id is the new id of a question in the first
  // list.
  std::vector<domain::Soal> soals;
  std::vector<domain::JawabanSoal> options;
};

// Works purely in memory and leaves the source rows untouched. Fields not set here, such as
// timestamps and links to media, come over unchanged.
Copied CopyQuestions(const std::vector<domain::Soal>& soals,
                     const std::unordered_map<std::string, std::vector<domain::JawabanSoal>>& by_soal,
                     const std::string& bank_id) {
  Copied out;
  out.soals.reserve(soals.size());
  for (const auto& s : soals) {
    domain::Soal ns = s;
    ns.id = util::NewUUID();
    ns.banksoal_id = bank_id;
    if (auto it = by_soal.find(s.id); it != by_soal.end()) {
      for (const auto& j : it->second) {
        domain::JawabanSoal nj = j;
        nj.id = util::NewUUID();
        // The link must use the new question id; with the old one the option would stay attached
        // to the source question.
        nj.soal_id = ns.id;
        out.options.push_back(std::move(nj));
      }
    }
    // The question is moved only after its options are made, because they read its new id.
    out.soals.push_back(std::move(ns));
  }
  return out;
}

// Inserts the copied questions and options in the caller's transaction.
domain::Error SaveCopiedTx(const domain::Context& ctx, const container::Repository& repo, db::Tx& tx,
                           const Copied& copied, const char* soal_code, const char* option_code) {
  // Questions are inserted before the options that refer to them, and empty lists are skipped.
  if (!copied.soals.empty())
    if (auto err = repo.SoalRepository->SaveAllTx(ctx, tx, copied.soals)) return util::Logged(ctx, soal_code, err);
  if (!copied.options.empty())
    if (auto err = repo.JawabanSoalRepository->SaveAllTx(ctx, tx, copied.options))
      return util::Logged(ctx, option_code, err);
  return {};
}

}  // namespace

// The reads are done before the transaction begins, which keeps it short. The steps inside return
// on the first error without reaching Commit.
domain::Error banksoalService::Duplicate(const domain::Context& ctx, const std::string& id) {
  auto source = repo_.BanksoalRepository->FindById(ctx, id);
  if (!source.ok()) return util::Logged(ctx, "[ID:201018-1-528123]", source.err);
  if (source.value.id.empty()) return domain::ErrDataNotFound;
  const auto& src = source.value;

  const auto now = util::Now();
  // Everything else (author, lock and secret, blueprint, shares, supports) is kept.
  domain::Banksoal copy = src;
  copy.id = util::NewUUID();
  copy.kode_banksoal = CopyCode(src.kode_banksoal);
  copy.created_at = now;
  copy.updated_at = now;

  // Read by the source's id, not the copy's, which has no questions yet.
  auto soals = repo_.SoalRepository->FindByBanksoalId(ctx, src.id, src.sequence_type);
  if (!soals.ok()) return util::Logged(ctx, "[ID:201018-1-558123]", soals.err);
  auto by_soal = OptionsBySoal(ctx, repo_, soals.value, "[ID:201018-1-578123]");
  if (!by_soal.ok()) return by_soal.err;

  auto tx = repo_.DbRepository->Begin(ctx);
  if (!tx.ok()) return util::Logged(ctx, "[ID:201021-1-068123]", tx.err);
  if (auto err = repo_.BanksoalRepository->SaveTx(ctx, tx.value, copy))
    return util::Logged(ctx, "[ID:201021-2-068123]", err);
  // The new bank starts with a media folder row of its own. The files stay where they are, and the
  // copied texts still link to the source's folders.
  if (auto err = repo_.MediaRepository->SaveTx(ctx, tx.value, FolderRow(copy.id, now)))
    return util::Logged(ctx, "[ID:201021-3-068123]", err);

  // The copy's chain: its source first, then where the source came from. A
  // chain that cannot be read counts as none.
  std::vector<std::string> chain = {src.id};
  // If B was copied from A, B's chain is "A" and a copy of B gets "B,A". Empty entries are
  // skipped, so the joined text has no stray commas.
  if (auto src_chain = repo_.BanksoalChainRepository->FindByBanksoalId(ctx, src.id); src_chain.ok())
    for (const auto& link : src_chain.value.chains)
      if (!link.empty()) chain.push_back(link);
  domain::BanksoalChain row;
  row.id = util::NewULID();
  row.banksoal_id = copy.id;
  row.chain = util::Join(chain, ",");
  if (auto err = repo_.BanksoalChainRepository->SaveTx(ctx, tx.value, row))
    return util::Logged(ctx, "[ID:1707970123]", err);

  const Copied copied = CopyQuestions(soals.value, by_soal.value, copy.id);
  if (auto err = SaveCopiedTx(ctx, repo_, tx.value, copied, "[ID:201021-1-088123]", "[ID:201021-2-088123]"))
    return err;
  return tx.value.Commit();
}

// Adds the chosen questions to a bank that already exists, so the target's own questions and its
// bank row are not changed. Source and target must both exist before anything is written.
domain::Error banksoalService::Paste(const domain::Context& ctx, const dto::BanksoalPasteReq& req) {
  auto source = repo_.BanksoalRepository->FindById(ctx, req.id);
  if (!source.ok()) return util::Logged(ctx, "[ID:1707973217]", source.err);
  if (source.value.id.empty()) return domain::ErrDataNotFound;
  auto target = repo_.BanksoalRepository->FindById(ctx, req.target);
  if (!target.ok()) return util::Logged(ctx, "[ID:1707973124]", target.err);
  if (target.value.id.empty()) return domain::ErrDataNotFound;
  const auto& src = source.value;
  const auto& dst = target.value;

  auto soals = repo_.SoalRepository->FindByIds(ctx, req.soals);
  if (!soals.ok()) return util::Logged(ctx, "[ID:1707973176]", soals.err);
  // All options of the chosen questions in one query.
  auto by_soal = OptionsBySoal(ctx, repo_, soals.value, "[ID:1707992293]");
  if (!by_soal.ok()) return by_soal.err;

  const auto now = util::Now();
  // Competence items belong to a blueprint: they only survive into a bank of the same one.
  const bool same_blueprint = Text(src.competence_id) == Text(dst.competence_id);
  // The copies are adjusted afterwards in the loop, because CopyQuestions also serves Duplicate,
  // where competence items and dates are kept.
  Copied copied = CopyQuestions(soals.value, by_soal.value, dst.id);
  for (auto& ns : copied.soals) {
    // Two banks without any competence compare as equal, so their items are kept as well.
    if (!same_blueprint) ns.competence_item_id.reset();
    ns.created_at = now;
    ns.updated_at = now;
  }

  auto tx = repo_.DbRepository->Begin(ctx);
  if (!tx.ok()) return util::Logged(ctx, "[ID:1707973428]", tx.err);
  if (auto err = SaveCopiedTx(ctx, repo_, tx.value, copied, "[ID:1707973428]", "[ID:1707992388]")) return err;

  auto chain = repo_.BanksoalChainRepository->FindByBanksoalId(ctx, dst.id);
  if (!chain.ok()) return util::Logged(ctx, "[ID:1707973534]", chain.err);
  // Three cases: a chain that already names the source is left alone, a chain without it is
  // extended, and a bank without a chain row gets a new one.
  if (!chain.value.id.empty()) {
    const auto& known = chain.value.chains;
    // Pasting repeatedly from the same bank thus lists it only once.
    if (std::find(known.begin(), known.end(), src.id) == known.end()) {
      // The source goes to the end here: "A" extended by B becomes "A,B". An empty text is
      // replaced by the id alone, which avoids a leading comma.
      std::string text = Text(chain.value.chain).empty() ? src.id : *chain.value.chain + "," + src.id;
      if (auto err = repo_.BanksoalChainRepository->UpdateChainTx(ctx, tx.value, chain.value.id, text))
        return util::Logged(ctx, "[ID:1707973565]", err);
    }
  } else {
    domain::BanksoalChain row;
    row.id = util::NewULID();
    row.banksoal_id = dst.id;
    row.chain = src.id;
    if (auto err = repo_.BanksoalChainRepository->SaveTx(ctx, tx.value, row))
      return util::Logged(ctx, "[ID:1707973599]", err);
  }
  // Questions, options and chain become visible together, and a failed commit is returned to the
  // caller.
  return tx.value.Commit();
}

}  // namespace service
