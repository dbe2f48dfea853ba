/*
 * Builds each log entry as one complete line and passes it to WriteStderr, whose mutex is held for
 * the whole write, so entries from different threads do not mix. Info, Warn and Error go through
 * Line and carry a trace id. StdLog writes dated plain text until InstallJsonLogger sets g_json,
 * then JSON without a trace id.
 */
#include "util/log.hpp"

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>

#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace util {
namespace {

std::mutex g_err_mu;
std::mutex g_out_mu;
std::atomic<bool> g_json{false};

// write may take only part of the bytes, so the loop goes on with the rest; an interrupted call is
// retried, and another failure drops what remains without telling the caller.
void WriteAll(int fd, std::string_view b) {
  while (!b.empty()) {
    ssize_t n = ::write(fd, b.data(), b.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    b.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A random version-4 UUID for lines written outside any request; logging
// never fails its caller.
std::string FreshTraceId() {
  try {
    return NewUUID();
  } catch (...) {
    return "00000000-0000-4000-8000-000000000000";
  }
}

void Line(const char* level, const domain::Context* ctx, std::string_view loc, std::string_view msg, bool trace) {
  Json j;
  j["time"] = FormatRFC3339(Now());
  j["level"] = level;
  j["msg"] = std::string(msg);
  if (trace) j["TraceID"] = (ctx && !ctx->request_id.empty()) ? ctx->request_id : FreshTraceId();
  if (!loc.empty()) j["LocID"] = std::string(loc);
  // Dump escapes a newline inside msg, so the entry stays on one line.
  std::string out = Dump(j);
  out += '\n';
  WriteStderr(out);
}

}  // namespace

void Info(const domain::Context& ctx, std::string_view msg) { Line("INFO", &ctx, {}, msg, true); }
void Warn(const domain::Context& ctx, std::string_view msg) { Line("WARN", &ctx, {}, msg, true); }
void Error(const domain::Context& ctx, std::string_view loc_id, std::string_view msg) {
  // Line leaves out an empty LocID, so the placeholder keeps that key in error entries.
  Line("ERROR", &ctx, loc_id.empty() ? std::string_view("[ID:]") : loc_id, msg, true);
}

void StdLog(std::string_view text) {
  // Both branches add their own newline: "a" and "a\n" give the same entry.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (g_json.load()) {
    Line("INFO", nullptr, {}, text, false);
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string out = buf;
  out.append(text);
  out += '\n';
  WriteStderr(out);
}

void LogWithId(LogLevel level, std::string_view msg, std::string_view id) {
  Json j;
  j["time"] = FormatRFC3339(Now());
  j["level"] = level == LogLevel::Error ? "ERROR" : "INFO";
  j["msg"] = std::string(msg);
  j["ID"] = std::string(id);
  std::string out = Dump(j);
  out += '\n';
  WriteStderr(out);
}

void InstallJsonLogger() { g_json.store(true); }

void WriteStderr(std::string_view bytes) {
  std::lock_guard lk(g_err_mu);
  WriteAll(2, bytes);
}

void WriteStdout(std::string_view bytes) {
  std::lock_guard lk(g_out_mu);
  WriteAll(1, bytes);
}

}  // namespace util
