/*
 * Appends change-log entries to a text file named after the local date. The Value overloads turn
 * single record fields into JSON for the TrashEntity templates, and Store joins the finished
 * entity to a small header object and writes both as one line. The file is opened and closed for
 * each entry, so no descriptor is kept between calls.
 */
#include "repository/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace repository {
namespace trash_detail {

util::Json Value(const std::string& v) { return v; }
util::Json Value(const util::Time& v) { return util::FormatRFC3339(v); }
util::Json Value(const std::optional<std::string>& v) {
  util::Json j = util::Json::object();
  j["String"] = v.value_or("");
  j["Valid"] = v.has_value();
  return j;
}
// A null time becomes {"Time":"0001-01-01T00:00:00Z","Valid":false}, so readers must look at Valid
// before using Time.
util::Json Value(const std::optional<util::Time>& v) {
  util::Json j = util::Json::object();
  j["Time"] = v ? util::FormatRFC3339(*v) : std::string("0001-01-01T00:00:00Z");
  j["Valid"] = v.has_value();
  return j;
}

}  // namespace trash_detail

namespace {

// One process-wide lock: concurrent tasks never interleave pieces of a line.
std::mutex g_trash_mu;

class trashRepository final : public TrashRepository {
 public:
  explicit trashRepository(config::Config cfg) : cfg_(std::move(cfg)) {}

  domain::Error Store(const domain::Context&, const std::string& action, const std::string& cor,
                      const util::Json& entity) override {
    namespace fs = std::filesystem;
    auto now = std::chrono::time_point_cast<std::chrono::seconds>(util::Now());
    std::time_t tt = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char day[32];
    // The name takes 20 characters, as in trash-2024-03-05.txt, so it fits the buffer with its
    // terminator.
    std::strftime(day, sizeof day, "trash-%Y-%m-%d.txt", &tm);

    util::Json header = util::Json::object();
    header["Time"] = util::FormatRFC3339(now);
    header["Id"] = action;
    header["Cor"] = cor;
    std::string line = util::Dump(header) + util::Dump(entity) + "\n";

    fs::path dir = fs::path(cfg_.Storage.Path) / "violation";
    std::lock_guard lk(g_trash_mu);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return domain::Error::New("mkdir " + dir.string() + ": " + ec.message());
    fs::path file = dir / day;
    // O_APPEND puts each write at the current end of the file; mode 0600 gives a new file no group
    // or other access.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return domain::Error::New("open " + file.string() + ": " + std::strerror(errno));
    std::string_view rest = line;
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // close may overwrite errno, so the code of the failed write is kept first.
        int e = errno;
        ::close(fd);
        return domain::Error::New("write " + file.string() + ": " + std::strerror(e));
      }
      // A write may take only part of the line: if 60 of 100 bytes went out, the loop goes on with
      // the remaining 40.
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {};
  }

 private:
  config::Config cfg_;
};

}  // namespace

std::shared_ptr<TrashRepository> NewTrashRepository(const config::Config& cfg) {
  return std::make_shared<trashRepository>(cfg);
}

}  // namespace repository
