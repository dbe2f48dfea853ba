#pragma once
// Participant login tokens: login from a registered device, the look-up
// behind the participant guard, and logout.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/identity.hpp"
#include "domain/peserta.hpp"
#include "repository/peserta.hpp"

namespace db {
class Tx;
}

namespace service {

// The reason stored on a participant blocked for leaving the exam too often.
inline constexpr const char* kFocusBlockReason = "Tidak fokus pada ujian";

struct CounterBlockOutcome {
  std::string reason;
  std::optional<std::string> api_token;  // the login the participant held
};

struct AuthPesertaReq {
  std::string no_ujian;
  std::string password;
  std::string device_id;
  std::string UserAgent;  // not from JSON: the request's User-Agent
};

struct AuthPesertaRes {
  std::string token;  // the plain login token, told to the client once
  domain::PesertaData peserta;
};

// One rule of the setting BROWSER_ALLOW_TYPE.
struct AllowRule {
  std::string code;
  std::string value;
};

// The rules of a BROWSER_ALLOW_TYPE value; empty when it is empty or no JSON list.
std::vector<AllowRule> ParseAllowRules(std::string_view text);

// True when the client may log in: no rules, or the first rule that matches.
// Code "" always matches; "00" when the User-Agent is exactly the configured
// exam-browser User-Agent (never while that is empty); "01" when the
// User-Agent contains the rule's value; "02" when the device is registered
// under the extension's marker name.
bool GetDeviceValidation(const std::vector<AllowRule>& rules, std::string_view user_agent,
                         std::string_view device_name, std::string_view exam_browser_agent);

// True when a rule "00" is listed while the exam browser's User-Agent is
// not configured: that rule then admits nobody.
bool ExamBrowserRuleUnusable(const std::vector<AllowRule>& rules, std::string_view exam_browser_agent);
// True when, moreover, no other rule can admit anyone: no pupil can log in.
bool NoClientAdmitted(const std::vector<AllowRule>& rules, std::string_view exam_browser_agent);

class AuthPesertaService {
 public:
  AuthPesertaService(container::Repository repo, container::Helper helper, const config::Config& cfg = {})
      : repo_(std::move(repo)), helper_(std::move(helper)), exam_browser_agent_(cfg.Server.ExamBrowserUserAgent) {}

  domain::Result<AuthPesertaRes> Authenticate(const domain::Context& ctx, const AuthPesertaReq& req);
  // Warns when the client rules in force let no pupil log in (start-up).
  void CheckClientRules(const domain::Context& ctx);
  // Logout of the participant of the request; during a running exam the
  // logout code may be demanded.
  domain::Error RevokeToken(const domain::Context& ctx, const std::string& code);
  // The participant behind a token: general cache "x-peserta:" + hash, else
  // the participant whose stored token hash matches (then cached). Every
  // field empty when none matches or a read fails.
  domain::PesertaData ValidateToken(const domain::Context& ctx, const std::string& token);
  // The automatic block, inside the caller's transaction: the participant is
  // deactivated with the reason, logged out and every device unbound. After
  // the commit the caller drops the login with ForgetLogin, so that no request
  // in between can cache it again.
  domain::Result<CounterBlockOutcome> CounterBlock(const domain::Context& ctx, db::Tx& tx, const std::string& peserta_id);

 private:
  domain::PesertaData View(const domain::Peserta& p) const;
  // The login's writes in one transaction, whose connection goes back to the
  // pool before the caller carries on.
  domain::Result<repository::PesertaRepository::ApiTokenSwap> BindAndSwap(const domain::Context& ctx,
                                                                          const std::string& device_id,
                                                                          const domain::Peserta& verified,
                                                                          const std::string& hash, bool once);

  container::Repository repo_;
  container::Helper helper_;
  std::string exam_browser_agent_;
};

inline std::string PesertaCacheKey(const std::string& hash) { return "x-peserta:" + hash; }

// Drops the cached login of a stored token hash (none: nothing).
void ForgetLogin(const domain::Context& ctx, const container::Repository& repo,
                 const std::optional<std::string>& api_token);

// Tells whoever holds something of these participants' ended logins besides
// the database and the cache (their websockets), after the commit.
void LoginsEnded(const container::Repository& repo, const std::vector<std::string>& peserta_ids);

// How every action other than a block ends pupils' logins: one transaction
// locks the participants' rows, clears their token hashes and runs the
// action's own writes (`also`, none when empty); after the commit the cached
// logins of the hashes found under the locks are dropped. A login that swaps
// its token in before the lock is dropped here; one after it sees what the
// action committed (its swap checks status and password), and its own re-read
// after caching removes an entry written after this drop.
domain::Error EndLogins(const domain::Context& ctx, const container::Repository& repo,
                        const std::vector<std::string>& peserta_ids,
                        const std::function<domain::Error(db::Tx&)>& also = {});

}  // namespace service
