/*
 * Holds the parts of the answer helpers that need no template: strict reading of numbers from the
 * query string, and moving a saved upload under its client's name.
 */
#include "api/respond.hpp"

#include <charconv>
#include <filesystem>
#include <optional>

#include "util/ids.hpp"

namespace api {
namespace {

// The whole text must be a number that fits 64 bits: "12a" and an overflowing value both give
// nothing. The parser accepts a minus but no plus, so a leading plus is dropped first.
std::optional<std::int64_t> Whole(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

}  // namespace

std::int64_t QueryWhole(const http::Ctx& c, std::string_view name, std::int64_t def) {
  std::string v = c.Query(name);
  if (v.empty()) return def;
  // Absent and unreadable differ: with a default of 1, "" gives 1 but "abc" gives 0.
  return Whole(v).value_or(0);
}

std::int64_t QueryStatus(const http::Ctx& c, std::string_view name) { return Whole(c.Query(name)).value_or(-1); }

dto::PaginationReq QueryPage(const http::Ctx& c) {
  return {QueryWhole(c, "page", 1), QueryWhole(c, "perPage", dto::kDefaultPerPage)};
}

domain::Result<ClientNamed> MoveToClientName(const std::string& saved, const std::string& client_name) {
  namespace fs = std::filesystem;
  // Only the last part of the client's name, so the file stays in its folder.
  std::string name = client_name;
  // Both separators count, whatever the client's system: "a/b\c.xlsx" becomes "c.xlsx".
  if (auto sep = name.find_last_of("/\\"); sep != std::string::npos) name = name.substr(sep + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) name = "upload";
  const fs::path folder = fs::path(saved).parent_path() / ("upload-" + util::NewULID());
  std::error_code ec;
  // An already existing folder also counts as failure, so two uploads never share one.
  if (!fs::create_directory(folder, ec)) return domain::Error::New("save upload: cannot make " + folder.string());
  fs::permissions(folder, fs::perms::owner_all, ec);
  const fs::path path = folder / name;
  fs::rename(saved, path, ec);
  if (ec) {
    // A second error code keeps the rename's reason intact for the message below.
    std::error_code ignored;
    fs::remove(folder, ignored);
    return domain::Error::New("save upload: " + ec.message());
  }
  return ClientNamed{folder.string(), path.string()};
}

}  // namespace api
