#pragma once
// Diagnostic log: one JSON line per event on standard error, carrying the
// request id as "TraceID" and, on errors, the call site's code as "LocID".
#include <string>
#include <string_view>

#include "domain/context.hpp"
#include "domain/error.hpp"

namespace util {

void Info(const domain::Context& ctx, std::string_view msg);
void Warn(const domain::Context& ctx, std::string_view msg);
void Error(const domain::Context& ctx, std::string_view loc_id, std::string_view msg);
// Logs `err` at the call site `loc_id` and gives it back, for `return Logged(...)`.
inline domain::Error Logged(const domain::Context& ctx, std::string_view loc_id, domain::Error err) {
  Error(ctx, loc_id, err.Text());
  return err;
}
// The same with a text of the call site's own in the log line.
inline domain::Error Logged(const domain::Context& ctx, std::string_view loc_id, std::string_view msg,
                            domain::Error err) {
  Error(ctx, loc_id, msg);
  return err;
}

// The plain line logger used by start-up failures and a few services. Until
// InstallJsonLogger() it writes "YYYY/MM/DD HH:MM:SS text"; afterwards it
// writes a JSON line at level INFO without TraceID.
void StdLog(std::string_view text);
// A JSON line without trace id whose only attribute is "ID" (work that runs
// outside any request, such as writing backup files).
enum class LogLevel { Info, Error };
void LogWithId(LogLevel level, std::string_view msg, std::string_view id);
void InstallJsonLogger();

// Writes bytes to standard error in one piece, never interleaved with a log line.
void WriteStderr(std::string_view bytes);
// Same for standard output (access log, banner).
void WriteStdout(std::string_view bytes);

}  // namespace util
