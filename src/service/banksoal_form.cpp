/*
 * Creates, edits, deletes, locks, extends and hands over question banks. Apart from creation and
 * deletion, an operation reads the stored bank, treats an empty id as not found, changes a copy
 * and gives the whole copy to the repository, so fields it does not touch keep their stored
 * values. Creation uses a transaction because it writes two rows. Locking and unlocking are a
 * pair: the first stores a hash that the second checks. Repository errors are logged with a
 * location code and returned.
 */
#include "component/db.hpp"
#include "domain/errors.hpp"
#include "helper/password.hpp"
#include "helper/storage.hpp"
#include "repository/banksoal.hpp"
#include "repository/media.hpp"
#include "service/banksoal_impl.hpp"
#include "service/change_log.hpp"
#include "util/log.hpp"

namespace service {
namespace {

using bank::DecodeSupports;
using bank::FolderRow;
using bank::Text;

// Maps an empty form field to NULL, so a bank without a competence is stored as having none; the
// import tests the optional itself before it looks up competence items.
std::optional<std::string> NullIfEmpty(const std::string& v) {
  return v.empty() ? std::nullopt : std::optional<std::string>(v);
}

// Copies the per-type counts through a table of field pointers. Types count from 1 and the table
// from 0, so type 1 goes to code01_max and type 16 to code16_max; the order of the pointers alone
// ties a type to its field.
void SetJumlah(domain::Banksoal& b, const dto::TipeSoalCounter& c) {
  std::int64_t* maxes[16] = {&b.code01_max, &b.code02_max, &b.code03_max, &b.code04_max, &b.code05_max, &b.code06_max,
                             &b.code07_max, &b.code08_max, &b.code09_max, &b.code10_max, &b.code11_max, &b.code12_max,
                             &b.code13_max, &b.code14_max, &b.code15_max, &b.code16_max};
  for (int t = 1; t <= 16; ++t) *maxes[t - 1] = c.Type(t);
}

// The bank whose lock the caller changes: it must exist and be `locked` now.
domain::Result<domain::Banksoal> LockTarget(const domain::Context& ctx, const container::Repository& repo,
                                            const std::string& id, bool locked, const char* code) {
  auto bank = repo.BanksoalRepository->FindById(ctx, id);
  if (!bank.ok()) return util::Logged(ctx, code, bank.err);
  // An unknown id and a bank in the other state give the same error. Locking a bank that was read
  // as locked therefore ends here, before a new hash could replace the stored one.
  if (bank.value.id.empty() || bank.value.is_locked != locked) return domain::ErrDataNotFound;
  return bank;
}

}  // namespace

domain::Error banksoalService::Save(const domain::Context& ctx, const dto::BanksoalCreateReq& req) {
  auto user = domain::GetUserValueInterface(ctx);
  // The percentages must add up to 100 only when no competence is chosen; with an empty
  // competence_id, a total of 90 is refused before anything is written.
  if (req.competence_id.empty() && !req.persen.SumsTo(100)) return domain::Error::New(kBanksoalPersenInvalid);

  const auto now = util::Now();
  domain::Banksoal b;
  b.id = util::NewUUID();
  b.competence_id = NullIfEmpty(req.competence_id);
  b.kode_banksoal = req.kode_banksoal;
  b.sequence_type = req.sequence_type;
  SetJumlah(b, req.jumlah);
  b.persen = util::Dump(util::ToJson(req.persen));
  b.matpel_id = req.matpel_id;
  b.author = user.id;
  b.created_at = now;
  b.is_locked = false;

  // The bank and its media folder row land together or not at all: a bank
  // without its folder row could not take imported questions.
  auto tx = repo_.DbRepository->Begin(ctx);
  if (!tx.ok()) return util::Logged(ctx, "[ID:201221-9-527023]", tx.err);
  if (auto err = repo_.BanksoalRepository->SaveTx(ctx, tx.value, b))
    return util::Logged(ctx, "[ID:201221-9-527023]", err);
  // The folder row takes the bank's new id as its parent, which is how the import later finds it.
  if (auto err = repo_.MediaRepository->SaveTx(ctx, tx.value, FolderRow(b.id, now)))
    return util::Logged(ctx, "[ID:201017-1-348123]", err);
  if (auto err = tx.value.Commit()) return util::Logged(ctx, "[ID:201221-9-527023]", err);
  return {};
}

domain::Error banksoalService::Update(const domain::Context& ctx, const dto::BanksoalCreateReq& req) {
  auto bank = repo_.BanksoalRepository->FindById(ctx, req.id);
  if (!bank.ok()) return util::Logged(ctx, "[ID:201017-1-288123]", bank.err);
  if (bank.value.id.empty()) return domain::ErrDataNotFound;
  // Kept from before the write, because AfterUpdate is given the earlier state and a read after
  // the write would return the new one.
  const domain::Banksoal old = bank.value;

  // Starting from the stored record carries over what the form does not set, such as the author,
  // the lock fields and the supports.
  domain::Banksoal b = bank.value;
  b.competence_id = NullIfEmpty(req.competence_id);
  b.sequence_type = req.sequence_type;
  b.kode_banksoal = req.kode_banksoal;
  SetJumlah(b, req.jumlah);
  b.persen = util::Dump(util::ToJson(req.persen));
  b.matpel_id = req.matpel_id;
  b.updated_at = util::Now();
  if (auto err = repo_.BanksoalRepository->Update(ctx, b)) return util::Logged(ctx, "[ID:201017-1-338123]", err);

  AfterUpdate(ctx, repo_, old);
  return {};
}

domain::Error banksoalService::Delete(const domain::Context& ctx, const std::string& id) {
  auto bank = repo_.BanksoalRepository->FindById(ctx, id);
  if (!bank.ok()) return util::Logged(ctx, "[ID:201017-1-368123]", bank.err);
  if (bank.value.id.empty()) return domain::ErrDataNotFound;
  if (auto err = repo_.BanksoalRepository->DeleteById(ctx, bank.value.id))
    return util::Logged(ctx, "[ID:201017-1-378123]", err);
  // Reached only after a successful delete; it gets the record read beforehand, as the row may no
  // longer be readable.
  AfterDelete(ctx, repo_, bank.value);
  return {};
}

domain::Error banksoalService::Locked(const domain::Context& ctx, const std::string& id, const std::string& secret) {
  auto user = domain::GetUserValueInterface(ctx);
  if (user.id.empty()) return domain::ErrUserNotFound;
  auto bank = LockTarget(ctx, repo_, id, false, "[ID:201021-1-328123]");
  if (!bank.ok()) return bank.err;

  // Only the bcrypt hash of the secret is kept; a secret bcrypt cannot take
  // whole is refused and the bank stays open.
  auto hash = helper::HashPassword(secret);
  if (!hash.ok()) return hash.err;
  domain::Banksoal b = bank.value;
  // The flag, the user and the hash go into one update, so Unlocked finds all three together.
  b.is_locked = true;
  b.lock_by = user.id;
  b.key_lock = hash.value;
  if (auto err = repo_.BanksoalRepository->Update(ctx, b)) return util::Logged(ctx, "[ID:201021-1-408123]", err);
  return {};
}

domain::Error banksoalService::Unlocked(const domain::Context& ctx, const std::string& id, const std::string& secret) {
  auto user = domain::GetUserValueInterface(ctx);
  if (user.id.empty()) return domain::ErrUserNotFound;
  auto bank = LockTarget(ctx, repo_, id, true, "[ID:201021-1-568123]");
  if (!bank.ok()) return bank.err;

  // The helper does the comparison because bcrypt salts its hashes, and hashing the same secret
  // again gives another text. A mismatch returns before the update, so the bank stays locked.
  if (!helper::CheckPassword(secret, Text(bank.value.key_lock))) return domain::Error::New(kBanksoalWrongSecret);
  domain::Banksoal b = bank.value;
  b.is_locked = false;
  b.lock_by.reset();
  b.key_lock.reset();
  if (auto err = repo_.BanksoalRepository->Update(ctx, b)) return util::Logged(ctx, "[ID:201021-1-578123]", err);
  return {};
}

domain::Error banksoalService::AddSupport(const domain::Context& ctx, const std::string& id,
                         const dto::BanksoalSupportData& data) {
  auto bank = repo_.BanksoalRepository->FindById(ctx, id);
  if (!bank.ok()) return util::Logged(ctx, "[ID:201117-1-113123]", bank.err);
  if (bank.value.id.empty()) return domain::ErrDataNotFound;

  auto list = DecodeSupports(bank.value.supports);
  dto::BanksoalSupportData entry = data;
  // Stored files are kept as paths below the storage folder.
  if (entry.type == "SP_REFERENCE" || entry.type == "LT_DIRECT")
    entry.value = helper_.StorageHelper->ReverseAssetPath(entry.value);
  list.push_back(std::move(entry));

  domain::Banksoal b = bank.value;
  b.supports = util::Dump(util::ToJson(list));
  if (auto err = repo_.BanksoalRepository->Update(ctx, b)) return util::Logged(ctx, "[ID:201117-1-153123]", err);
  return {};
}

domain::Error banksoalService::DeleteSupport(const domain::Context& ctx, const std::string& id, const std::string& code) {
  auto bank = repo_.BanksoalRepository->FindById(ctx, id);
  if (!bank.ok()) return util::Logged(ctx, "[ID:201117-1-173123]", bank.err);
  if (bank.value.id.empty()) return domain::ErrDataNotFound;

  // Rebuilds the list without the entries whose code matches, keeping the order of the rest. From
  // codes A, B, A, removing A leaves only B; an unknown code removes nothing and still ends in
  // success.
  std::vector<dto::BanksoalSupportData> kept;
  for (auto& s : DecodeSupports(bank.value.supports))
    if (s.code != code) kept.push_back(std::move(s));

  domain::Banksoal b = bank.value;
  // An empty list is stored as the JSON text null, which every reader takes as empty.
  b.supports = kept.empty() ? std::string("null") : util::Dump(util::ToJson(kept));
  if (auto err = repo_.BanksoalRepository->Update(ctx, b)) return util::Logged(ctx, "[ID:201117-2-173123]", err);
  return {};
}

domain::Error banksoalService::Transfer(const domain::Context& ctx, const dto::BanksoalTransfer& req) {
  auto user = domain::GetUserValueInterface(ctx);
  auto bank = repo_.BanksoalRepository->FindById(ctx, req.id);
  if (!bank.ok()) return util::Logged(ctx, "[ID:1731734195]", bank.err);
  if (bank.value.id.empty()) {
    return util::Logged(ctx, "[ID:1731734221]", "data banksoal not found=" + req.id, domain::ErrDataNotFound);
  }
  // Hand-over is open to the author and to the role in kRoleEvil, which need not be the author;
  // others are refused before anything is changed.
  if (user.role != bank::kRoleEvil && Text(bank.value.author) != user.id) {
    return util::Logged(ctx, "[ID:1731734291]", "user not author of banksoal", domain::ErrPermission);
  }
  domain::Banksoal b = bank.value;
  b.author = req.target;
  if (auto err = repo_.BanksoalRepository->Update(ctx, b)) return util::Logged(ctx, "[ID:1731734398]", err);
  return {};
}

}  // namespace service
