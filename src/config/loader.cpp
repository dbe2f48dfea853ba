/*
 * Turns the command line, an env file and the process environment into one configuration record.
 * GetConfig runs the steps in order: the options choose the file, the file's pairs become
 * environment variables, and the environment is read into the structs; it stops at the first step
 * that fails or asks to exit. The environment is the only hand-over between file and record, so
 * LoadEnvFile has to finish before FromEnvironment starts. Malformed numbers become 0 in ParseInt,
 * and the readers turn that back into a default where a field has one.
 */
#include "config/loader.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace config {
namespace {

// An unset variable and one set to nothing both come back as empty text, so the readers below
// cannot tell them apart.
std::string Env(const char* key) {
  const char* v = std::getenv(key);
  return v ? std::string(v) : std::string();
}

std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Unquotes a value the way env files usually write it: "double" (with \n
// escapes), 'single' (literal), or bare with an optional " # comment".
bool ParseValue(const std::string& raw, std::string& out) {
  std::string v = Trim(raw);
  if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
    char q = v[0];
    std::string r;
    std::size_t i = 1;
    // Stops at the first matching quote that no escape has consumed and ignores the rest, so "a b"
    // # note gives a b.
    for (; i < v.size() && v[i] != q; ++i) {
      if (q == '"' && v[i] == '\\' && i + 1 < v.size()) {
        // Skips the backslash and takes the next character, so \" adds a quote without ending the
        // loop; an unknown escape such as \x keeps just the x.
        char n = v[++i];
        r += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
      } else {
        r += v[i];
      }
    }
    if (i >= v.size()) return false;  // unterminated quote
    out = r;
    return true;
  }
  // The blank before the hash is required: a#b stays whole, while a #b becomes a.
  auto hash = v.find(" #");
  if (hash != std::string::npos) v = Trim(v.substr(0, hash));
  out = v;
  return true;
}

}  // namespace

// The match is exact, so yes, on or an unset variable all count as false.
bool ParseFlag(const std::string& v) {
  return v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True";
}

// The whole text must be a decimal number: -5 gives -5, but 12s, 1.5 and a lone sign give 0.
// Callers cannot tell such input from a real 0.
long long ParseInt(const std::string& v) {
  if (v.empty()) return 0;
  std::size_t i = 0;
  if (v[0] == '+' || v[0] == '-') i = 1;
  if (i == v.size()) return 0;
  for (std::size_t k = i; k < v.size(); ++k)
    if (v[k] < '0' || v[k] > '9') return 0;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would turn
  // a good number into 0.
  errno = 0;
  long long n = std::strtoll(v.c_str(), nullptr, 10);
  return errno == ERANGE ? 0 : n;
}

std::string Usage(const std::string& program) {
  return "Usage of " + program + ":\n  -env string\n    \tLokasi file env\n";
}

// Fills env_path, or sets exit_code and message when the process should end: 0 for help, 2 for an
// unknown option or a missing value. An exit_code left at -1 means carry on. If -env is repeated,
// the last one wins.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  std::string program = args.empty() ? "quorvane" : args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] != '-' || a == "-") break;  // first non-option ends the options
    if (a == "--") break;
    // Both -env and --env give env. The lone dash was turned away above, so a[1] exists.
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    std::string value;
    bool has_value = false;
    // Splits at the first equals sign, so -env=a=b gives the value a=b.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      cl.exit_code = 0;
      cl.message = Usage(program);
      return cl;
    }
    if (name != "env") {
      cl.exit_code = 2;
      cl.message = "flag provided but not defined: -" + name + "\n" + Usage(program);
      return cl;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        cl.exit_code = 2;
        cl.message = "flag needs an argument: -env\n" + Usage(program);
        return cl;
      }
      value = args[++i];
    }
    cl.env_path = value;
  }
  return cl;
}

// Collects the whole file before touching the environment, so a bad line leaves it unchanged.
// Within the file the last duplicate wins; a variable already set, even to nothing, is kept.
// setenv may race with getenv in another thread, so call this while the process still has one
// thread.
std::string LoadEnvFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "open " + path + ": " + std::strerror(errno);
  std::string line;
  std::map<std::string, std::string> values;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t.rfind("export ", 0) == 0) t = Trim(t.substr(7));
    auto eq = t.find('=');
    if (eq == std::string::npos || eq == 0)
      return "unexpected line " + std::to_string(lineno) + " in " + path;
    std::string key = Trim(t.substr(0, eq));
    std::string value;
    if (!ParseValue(t.substr(eq + 1), value))
      return "unterminated quoted value on line " + std::to_string(lineno) + " in " + path;
    values[key] = value;
  }
  for (auto& [k, v] : values) setenv(k.c_str(), v.c_str(), 0);  // 0: the environment wins
  return "";
}

namespace {

struct Model {
  const char* name;
  int vendor;  // 1 or 2
};
// Model names accepted by exact match. The vendor number decides which endpoint variable
// OpenAIFromEnvironment reads: 1 takes the first, anything else the second.
constexpr Model kModels[] = {{"gpt-4o-mini", 1}, {"o1", 1},          {"o3-mini", 1},          {"gpt-4o", 1},
                             {"chatgpt-4o-latest", 1}, {"gpt-4.5-preview", 1}, {"deepseek-chat", 2},
                             {"deepseek-reasoner", 2}};

// Unset, zero or negative keeps the default.
void Positive(const char* key, long long& field) {
  long long v = ParseInt(Env(key));
  if (v > 0) field = v;
}

void ServerFromEnvironment(Server& s) {
  s.Host = Env("SERVER_HOST");
  s.Port = Env("SERVER_PORT");
  s.ServerAssetURL = Env("SERVER_ASSET_URL");
  // Assigned first and repaired after, unlike Positive, so the result does not depend on what the
  // field held before.
  s.ServerAssetCache = ParseInt(Env("SERVER_ASSET_CACHE_TIME_SECOND"));
  if (s.ServerAssetCache < 1) s.ServerAssetCache = 900;
  s.ServerCacheInExam = ParseFlag(Env("SERVER_CACHE_IN_EXAM_ENABLE"));
  s.WebSocketActive = ParseFlag(Env("SERVER_WS_ACTIVE"));
  s.LogReqActive = ParseFlag(Env("SERVER_LOG_REQ_ACTIVE"));
  s.WriteBufferSize = ParseInt(Env("SERVER_WRITE_BUFFER_SIZE"));
  if (s.WriteBufferSize < 1) s.WriteBufferSize = 4096;
  s.BehindProxy = ParseFlag(Env("SERVER_BEHIND_PROXY"));
  s.ProxyIpHeader = Env("SERVER_PROXY_REAL_API_HEADER");
  Positive("SERVER_HEADER_LIMIT", s.HeaderLimit);
  // Beast cannot hold one field past 64 KiB; stay well below it.
  if (s.HeaderLimit > (60 << 10)) s.HeaderLimit = 60 << 10;
  Positive("SERVER_BODY_LIMIT", s.BodyLimit);
  Positive("SERVER_UPLOAD_LIMIT", s.UploadLimit);
  Positive("SERVER_RESTORE_LIMIT", s.RestoreLimit);
  Positive("SERVER_READ_TIMEOUT_SECOND", s.ReadTimeout);
  Positive("SERVER_WRITE_TIMEOUT_SECOND", s.WriteTimeout);
  Positive("SERVER_MAX_CONNECTIONS", s.MaxConnections);
  // Zero is meaningful here, so it is tested as text: "0" lifts the cap, while abc, which ParseInt
  // also turns into 0, keeps the default.
  if (auto v = Env("SERVER_MAX_CONNECTIONS_PER_IP"); v == "0" || ParseInt(v) > 0) s.MaxConnectionsPerIp = ParseInt(v);
  Positive("SERVER_PUBLIC_BODY_LIMIT", s.PublicBodyLimit);
  Positive("SERVER_BODY_MEMORY_LIMIT", s.BodyMemoryLimit);
  Positive("SERVER_BODY_CALLER_LIMIT", s.BodyCallerLimit);
  Positive("SERVER_HEADER_MEMORY_LIMIT", s.HeaderMemoryLimit);
  Positive("SERVER_REQUEST_TIMEOUT_SECOND", s.RequestTimeout);
  Positive("SERVER_WS_FIRST_PONG_SECOND", s.WsFirstPongSeconds);
  Positive("SERVER_WS_MONITORS_PER_USER", s.WsMonitorsPerUser);
  Positive("SERVER_WS_MESSAGES_PER_SECOND", s.WsMessagesPerSecond);
  Positive("SERVER_WS_PINGS_PER_SECOND", s.WsPingsPerSecond);
  Positive("SERVER_WS_BYTES_PER_SECOND", s.WsBytesPerSecond);
  s.ExamBrowserUserAgent = Env("EXAM_BROWSER_USER_AGENT");
}

// The connection numbers have no fallback here: unset or malformed ones arrive at the pool as 0.
void DatabaseFromEnvironment(Database& d) {
  d.Host = Env("DB_HOST");
  d.Port = Env("DB_PORT");
  d.Name = Env("DB_NAME");
  d.User = Env("DB_USER");
  d.Pass = Env("DB_PASS");
  d.Tz = Env("DB_TZ");
  d.Encrypt = ParseFlag(Env("DB_SECURE_ENCRYPT"));
  d.EncryptKey = Env("DB_SECURE_ENCRYPT_KEY");
  d.ConnMaxLifetime = ParseInt(Env("DB_CONNECTION_MAX_LIFETIME"));
  d.ConnMaxIdleTime = ParseInt(Env("DB_CONNECTION_MAX_IDLE_TIME"));
  d.ConnMaxIdleSize = ParseInt(Env("DB_CONNECTION_MAX_IDLE_SIZE"));
  d.ConnMaxOpenSize = ParseInt(Env("DB_CONNECTION_MAX_OPEN_SIZE"));
}

void StorageFromEnvironment(Storage& s) {
  s.Path = Env("STORAGE_PATH");
  s.BackupCipherKey = Env("BACKUP_CIPHER_KEY");
  Positive("STORAGE_IMAGE_MAX_BYTES", s.ImageMaxBytes);
  Positive("STORAGE_IMAGE_MAX_PIXELS", s.ImageMaxPixels);
  Positive("STORAGE_IMAGE_DECODE_MEMORY", s.ImageDecodeMemory);
  Positive("STORAGE_IMAGE_DECODE_PLACES", s.ImageDecodePlaces);
}

void SecurityFromEnvironment(Security& s) {
  s.RateLimitActive = ParseFlag(Env("SECURITY_RATE_LIMIT_ACTIVE"));
  s.RateLimitMax = ParseInt(Env("SECURITY_RATE_LIMIT_MAX"));
  s.RateLimitExp = ParseInt(Env("SECURITY_RATE_LIMIT_EXP"));
}

void GoogleFromEnvironment(Google& g) {
  g.Active = ParseFlag(Env("GOOGLE_DOC_ACTIVE"));
  g.CredentialJson = Env("GOOGLE_CREDENTIAL");
  if (!Env("GOOGLE_DOC_BASE_URL").empty()) g.DocsBaseURL = Env("GOOGLE_DOC_BASE_URL");
  if (!Env("GOOGLE_TOKEN_URL").empty()) g.TokenURL = Env("GOOGLE_TOKEN_URL");
  g.ImageLoopback = ParseFlag(Env("GOOGLE_DOC_IMAGE_LOOPBACK"));
}

void OpenAIFromEnvironment(OpenAI& o) {
  o.Active = ParseFlag(Env("OPEN_AI_ACTIVE"));
  o.Model = Env("OPEN_AI_MODEL");
  o.AccessKey = Env("OPEN_AI_ACCESS_KEY");
  Positive("OPEN_AI_TIMEOUT_SECOND", o.TimeoutSeconds);
  o.StreamIdleSeconds = ParseInt(Env("OPEN_AI_STREAM_IDLE_SECOND"));
  if (o.StreamIdleSeconds < 1) o.StreamIdleSeconds = 60;
  // With the feature off, BaseURL stays empty and Model keeps the raw text. With it on, an
  // unlisted model is replaced by gpt-4o-mini from vendor 1.
  o.BaseURL.clear();
  if (!o.Active) return;
  int vendor = 1;
  std::string model = "gpt-4o-mini";
  for (const auto& m : kModels) {
    if (o.Model == m.name) {
      model = m.name;
      vendor = m.vendor;
    }
  }
  o.Model = model;
  // The vendors' endpoints are deployment values, like the access key.
  o.BaseURL = Env(vendor == 1 ? "OPEN_AI_FIRST_VENDOR_URL" : "OPEN_AI_SECOND_VENDOR_URL");
}

}  // namespace

// The key check comes after the database fields are read, and counts bytes, not characters. On
// error the record is already filled, so callers must go by the returned text.
std::string FromEnvironment(Config& c) {
  ServerFromEnvironment(c.Server);
  DatabaseFromEnvironment(c.Database);
  StorageFromEnvironment(c.Storage);
  SecurityFromEnvironment(c.Security);
  GoogleFromEnvironment(c.Google);
  OpenAIFromEnvironment(c.OpenAI);
  if (c.Database.Encrypt && c.Database.EncryptKey.size() != 32)
    return "DB_SECURE_ENCRYPT is on but DB_SECURE_ENCRYPT_KEY does not hold exactly 32 bytes";
  return "";
}

Loaded GetConfig(int argc, char** argv) {
  Loaded l;
  std::vector<std::string> args(argv, argv + argc);
  if (!args.empty()) {
    auto slash = args[0].find_last_of('/');
    // Usage text shows the bare program name: /opt/bin/app becomes app.
    if (slash != std::string::npos) args[0] = args[0].substr(slash + 1);
  }
  l.cmd = ParseCommandLine(args);
  // This return leaves error empty, so a caller has to check cmd.exit_code as well before using
  // config.
  if (l.cmd.exit_code >= 0) return l;
  // The default is relative to the working directory, and a missing file is an error for it just
  // as for a named one.
  std::string path = l.cmd.env_path.empty() ? ".env" : l.cmd.env_path;
  if (auto err = LoadEnvFile(path); !err.empty()) {
    l.error = "error load configuration file:  " + err;
    return l;
  }
  if (auto err = FromEnvironment(l.config); !err.empty()) l.error = "error load configuration:  " + err;
  return l;
}

}  // namespace config
