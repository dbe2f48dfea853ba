/*
 * Logs pupils in and out and resolves the tokens they present. Authenticate checks the account,
 * the device and the client against the settings, has BindAndSwap bind the device and store the
 * new token's hash in one transaction, and then caches the pupil's view under that hash.
 * ValidateToken answers from this cache and falls back to the database on a miss, while
 * RevokeToken ends the login and releases the device. The database row has the last word: both
 * methods that fill the cache read it again afterwards and drop their entry when the hash no
 * longer stands.
 */
#include "service/auth_peserta.hpp"

#include <openssl/crypto.h>

#include "component/cache.hpp"
#include "component/db.hpp"
#include "domain/errors.hpp"
#include "dto/auth.hpp"
#include "helper/setting_singleton.hpp"
#include "helper/storage.hpp"
#include "repository/device.hpp"
#include "repository/peserta.hpp"
#include "repository/siswa_ujian.hpp"
#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "dto/peserta.hpp"

namespace service {
namespace {

constexpr auto kLoginCacheLife = std::chrono::seconds(900);

// An empty configured secret accepts nothing, as the exam-browser secret does.
bool MatchesSecret(std::string_view given, std::string_view configured) {
  // The lengths must agree before CRYPTO_memcmp runs, since it reads the same number of bytes from
  // both sides. Its running time does not depend on where the contents differ.
  return !configured.empty() && given.size() == configured.size() &&
         CRYPTO_memcmp(given.data(), configured.data(), given.size()) == 0;
}

domain::Error Inactive(const std::optional<std::string>& reason) {
  return domain::Error::New("akun anda tidak aktif [" + reason.value_or("") + "]");
}

bool HasExamBrowserRule(const std::vector<AllowRule>& rules) {
  for (const auto& r : rules)
    if (r.code == "00") return true;
  return false;
}

// Folds ASCII letters only and ignores the locale; other bytes must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace

// Reads the allow list from its JSON text, an array of objects with "code" and "value". For
// example [{"Code":"01","value":null}] gives one rule with code "01" and an empty value.
std::vector<AllowRule> ParseAllowRules(std::string_view text) {
  std::vector<AllowRule> out;
  auto j = util::ParseJson(text);
  if (j.is_discarded() || !j.is_array()) return out;
  for (const auto& e : j) {
    // One malformed element voids the whole list, including the rules already read.
    if (!e.is_object()) return {};
    AllowRule r;
    for (auto it = e.begin(); it != e.end(); ++it) {
      // This holds for every key, so a number under an unrelated name also voids the list.
      if (!it.value().is_string() && !it.value().is_null()) return {};
      std::string v = it.value().is_string() ? it.value().get<std::string>() : "";
      if (EqualFold(it.key(), "code")) r.code = v;
      else if (EqualFold(it.key(), "value")) r.value = v;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Rules are alternatives: the first one that fits admits the client. No rules at all, or a rule
// with an empty code, admits everyone; a code not handled here admits nobody.
bool GetDeviceValidation(const std::vector<AllowRule>& rules, std::string_view user_agent,
                         std::string_view device_name, std::string_view exam_browser_agent) {
  if (rules.empty()) return true;
  for (const auto& r : rules) {
    if (r.code.empty()) return true;
    if (r.code == "00" && !exam_browser_agent.empty() && user_agent == exam_browser_agent) return true;
    // The value may stand anywhere in the user agent, and upper and lower case count: "Chrome"
    // fits "Mozilla/5.0 Chrome/120" but "chrome" does not.
    if (r.code == "01" && user_agent.find(r.value) != std::string_view::npos) return true;
    if (r.code == "02" && device_name == domain::kExtensionDeviceName) return true;
  }
  return false;
}

bool ExamBrowserRuleUnusable(const std::vector<AllowRule>& rules, std::string_view exam_browser_agent) {
  return exam_browser_agent.empty() && HasExamBrowserRule(rules);
}

// Tells whether the settings lock everyone out. With an empty agent, a single rule "00" gives
// true; adding a rule "02" gives false, as that one can still admit a device. An empty list gives
// false, in line with GetDeviceValidation.
bool NoClientAdmitted(const std::vector<AllowRule>& rules, std::string_view exam_browser_agent) {
  if (!ExamBrowserRuleUnusable(rules, exam_browser_agent)) return false;
  for (const auto& r : rules)
    if (r.code.empty() || r.code == "01" || r.code == "02") return false;
  return true;
}

// Only warns and changes nothing, so a configuration that blocks every login shows up in the log
// before a pupil tries.
void AuthPesertaService::CheckClientRules(const domain::Context& ctx) {
  auto rules = ParseAllowRules(helper_.SettingSingletonHelper->Get(ctx, "BROWSER_ALLOW_TYPE"));
  if (NoClientAdmitted(rules, exam_browser_agent_))
    util::Warn(ctx, "no pupil can log in: BROWSER_ALLOW_TYPE admits only the exam browser (rule \"00\") and "
                    "EXAM_BROWSER_USER_AGENT is empty");
}

// The stored picture is turned into an asset URL; a null or empty one stays an empty string.
domain::PesertaData AuthPesertaService::View(const domain::Peserta& p) const {
  return dto::PesertaView(p, p.ava && !p.ava->empty() ? helper_.StorageHelper->GetAssetURL(*p.ava) : "");
}

// Checks run from account to device to client, and nothing is written until all have passed. The
// later steps then guard against changes made by others in the meantime.
domain::Result<AuthPesertaRes> AuthPesertaService::Authenticate(const domain::Context& ctx, const AuthPesertaReq& req) {
  auto& settings = *helper_.SettingSingletonHelper;
  auto found = repo_.PesertaRepository->FindByNoUjianAndPassword(ctx, req.no_ujian, req.password);
  // A failed query and a wrong number or password get the same answer.
  if (!found.ok() || found.value.id.empty()) return domain::ErrPesertaAuthPFailed;
  const domain::Peserta& p = found.value;
  if (p.status != 1) return Inactive(p.block_reason);
  const bool once = settings.Get(ctx, "LOGIN_ONCE_ATIME") == "Y";
  const domain::Error busy = domain::Error::New("akun sedang login, silakan minta administrator untuk mereset login peserta");
  // An early refusal that spares the device checks. The binding decision falls in BindAndSwap,
  // which is given the same flag, because another login may slip in between.
  if (once && p.api_token && !p.api_token->empty()) return busy;

  auto device = repo_.DeviceRepository->FindByDeviceId(ctx, req.device_id);
  if (!device.ok()) return util::Logged(ctx, "[ID:201211-1-415123]", device.err);
  if (device.value.id.empty()) return domain::ErrDeviceNotRegistered;
  if (settings.Get(ctx, "VERIFIED_DEVICE") == "Y") {
    const auto& v = device.value.last_verified_at;
    // A verification counts for the local calendar day only: one made at 23:59 no longer serves at
    // 00:01.
    if (!v || *v < util::StartOfLocalDay(util::Now())) return domain::ErrDeviceNotVerified;
  }
  auto rules = ParseAllowRules(settings.Get(ctx, "BROWSER_ALLOW_TYPE"));
  if (!GetDeviceValidation(rules, req.UserAgent, device.value.device_name, exam_browser_agent_)) {
    if (ExamBrowserRuleUnusable(rules, exam_browser_agent_))
      util::Warn(ctx, "login of " + p.no_ujian + " refused: rule \"00\" of BROWSER_ALLOW_TYPE admits nobody while "
                      "EXAM_BROWSER_USER_AGENT is empty");
    return domain::ErrLoginNotAllowAgent;
  }

  // The id in front ties the token to the pupil, and the UUID, random text and ULID make it
  // unique. The client gets this text, while the database and the cache only see its hash.
  const std::string token = p.id + "|" + util::NewUUID() + util::GenerateRandomString(36) + util::NewULID();
  const std::string hash = util::GetHash(token);
  auto swap = BindAndSwap(ctx, device.value.id, p, hash, once);
  if (!swap.ok()) return swap.err;
  // The swap looked at the row again, so its findings replace those of the first read: gone or
  // changed password, then blocked, then already logged in.
  if (!swap.value.found) return domain::ErrPesertaAuthPFailed;
  if (!swap.value.active) return Inactive(swap.value.block_reason);
  if (!swap.value.swapped) return busy;
  auto& cache = *repo_.CacheGeneralRepository;
  (void)cache.Delete(PesertaCacheKey(swap.value.previous.value_or("")));

  domain::PesertaData view = View(p);
  if (auto err = cache.Set(PesertaCacheKey(hash), util::Dump(dto::PesertaDataJson(view)), kLoginCacheLife)) {
    util::Error(ctx, "[ID:201221-1-517023]", err.Text());
    // No token was handed out: leave none stored either, or a pupil under
    // the one-login rule would be locked out until an administrator resets.
    (void)repo_.PesertaRepository->SetNullApiToken(ctx, hash);
    return err;
  }
  // A later login, a block or a logout may have replaced the hash between
  // the swap and the cache write, after it removed our (not yet written)
  // entry: then ours must go.
  auto now = repo_.PesertaRepository->FindById(ctx, p.id);
  // A failed read counts as a lost login too, since the hash could not be confirmed.
  if (!now.ok() || now.value.api_token.value_or("") != hash) {
    (void)cache.Delete(PesertaCacheKey(hash));
    // A pupil blocked in the meantime is told the reason; any other loss is reported as a race.
    if (now.ok() && !now.value.id.empty() && now.value.status != 1) return Inactive(now.value.block_reason);
    return domain::ErrRaceConditionError;
  }
  return AuthPesertaRes{token, view};
}

domain::Result<repository::PesertaRepository::ApiTokenSwap> AuthPesertaService::BindAndSwap(
    const domain::Context& ctx, const std::string& device_id, const domain::Peserta& verified, const std::string& hash,
    bool once) {
  // The device is bound and the token swapped in one transaction, under the
  // participant's row lock and only while the participant is still active
  // with the password just verified, so a block, deletion or new password
  // committed since the login's checks still refuses it. The swap
  // answers the hash it replaced, so the entry of whichever login came before
  // is the one removed, even when two overlap.
  auto tx = repo_.DbRepository->Begin(ctx);
  if (!tx.ok()) return util::Logged(ctx, "[ID:201221-1-446123]", tx.err);
  auto bound = repo_.DeviceRepository->BindTx(ctx, tx.value, device_id, verified.id);
  if (!bound.ok()) return util::Logged(ctx, "[ID:201221-1-446123]", bound.err);
  using Binding = repository::DeviceRepository::Binding;
  // Returning before Commit keeps the transaction from taking effect, so a refusal here leaves no
  // binding behind.
  if (bound.value == Binding::Gone) return domain::ErrDeviceNotRegistered;
  if (bound.value == Binding::InUse) return domain::ErrDeviceInUse;
  auto swap = repo_.PesertaRepository->SwapApiTokenTx(ctx, tx.value, verified.id, verified.password, hash, once);
  if (!swap.ok()) return util::Logged(ctx, "[ID:201221-1-476123]", swap.err);
  if (!swap.value.swapped) return swap;  // refused: rolled back, the device unbound again
  if (auto err = tx.value.Commit()) return util::Logged(ctx, "[ID:201221-1-476123]", err);
  return swap;
}

// Logs the current pupil out. A code is asked for only while an exam is active and
// SECRET_ZUB_LOGOUT_ACTIVE is "00"; outside an exam, logout needs none.
domain::Error AuthPesertaService::RevokeToken(const domain::Context& ctx, const std::string& code) {
  auto& settings = *helper_.SettingSingletonHelper;
  const domain::PesertaData me = domain::GetStudentValueInterface(ctx);
  auto active = repo_.SiswaUjianRepository->FindActiveLatestByPesertaId(ctx, me.id);
  if (!active.ok()) return util::Logged(ctx, "[ID:ID:201021-1-196223]", active.err);
  if (!active.value.id.empty() && settings.Get(ctx, "SECRET_ZUB_LOGOUT_ACTIVE") == "00" &&
      !MatchesSecret(code, settings.Get(ctx, "SECRET_ZUB_LOGOUT")))
    return domain::ErrLogoutCodeInvalid;
  // The device is released through the transaction that EndLogins hands to the callback, and not
  // by a separate call.
  auto err = EndLogins(ctx, repo_, {me.id},
                       [&](db::Tx& tx) { return repo_.DeviceRepository->VoidByPesertaIdTx(ctx, tx, me.id); });
  if (err) return util::Logged(ctx, "[ID:ID:201021-1-236223]", err);
  return {};
}

// Returns the pupil behind a token, or an empty record on any failure, so callers must check the
// id.
domain::PesertaData AuthPesertaService::ValidateToken(const domain::Context& ctx, const std::string& token) {
  const std::string hash = util::GetHash(token);
  const std::string key = PesertaCacheKey(hash);
  auto hit = repo_.CacheGeneralRepository->Get(key);
  if (hit.ok()) {
    domain::PesertaData p;
    // An entry that cannot be read is treated like a miss and replaced below.
    if (dto::PesertaDataFromJson(hit.value, p)) return p;
  }
  auto found = repo_.PesertaRepository->FindByApiToken(ctx, hash);
  if (!found.ok()) {
    util::Error(ctx, "[ID:201221-2-517023]", found.err.Text());
    return {};
  }
  if (found.value.id.empty()) return {};
  domain::PesertaData p = View(found.value);
  // If the entry cannot be stored, the token is refused for this request even though the database
  // knows it.
  if (auto err = repo_.CacheGeneralRepository->Set(key, util::Dump(dto::PesertaDataJson(p)), kLoginCacheLife)) {
    util::Error(ctx, "[ID:201221-3-517023]", err.Text());
    return {};
  }
  // A block or logout that ended this login after the read above has dropped
  // its entry already: look again, so the entry just written cannot outlive it.
  auto again = repo_.PesertaRepository->FindByApiToken(ctx, hash);
  // Searching by hash covers each way a login ends: once the hash is cleared or replaced, no row
  // is found.
  if (!again.ok() || again.value.id.empty()) {
    (void)repo_.CacheGeneralRepository->Delete(key);
    return {};
  }
  return p;
}

}  // namespace service
