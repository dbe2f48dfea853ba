// Image decodes under a class's load. The pictures are photo-like shading
// with a camera's grain, which compresses as a phone's photo of a page does
// (a 4096 x 4096 baseline JPEG of about 1.6 MB); the hostile pupils' have
// five times the grain, which costs the decoder and the PNG writer more.
#include "exam_day/decodes.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "exam_day/road.hpp"
#include "helper/image.hpp"
#include "helper/image_budget.hpp"
#include "helper/storage.hpp"
#include "support/pictures.hpp"
#include "util/base64.hpp"

namespace examday {

namespace {

const char* const kUpload = "/api/v1/ujian-peserta/upload";
const char* const kEssayFull = "jumlah foto untuk jawaban ini sudah mencapai batas";

// A photo-like picture (shading and a camera's grain) of `w` x `h`, with
// `components` (3: colour, 4: CMYK).
std::string PhotoJpeg(std::uint32_t w, std::uint32_t h, int components, bool progressive, int grain = 5) {
  return qvtest::pictures::Jpeg(
      {.name = "", .w = w, .h = h, .components = components, .progressive = progressive, .photo = true,
       .grain = grain, .quality = 92});
}

// What the server reserves to store the picture.
helper::DecodeCost CostOf(const std::string& jpeg) {
  return helper::StorageHelper::StoreCost(helper::ReadImageHeader(jpeg).value, jpeg.size());
}

// The largest square progressive CMYK JPEG whose decode the server takes:
// a CMYK picture held whole costs the most memory and time per pixel.
std::string LargestCostlyJpeg(std::uint64_t bound, int grain) {
  helper::ImageHeader h;
  h.kind = helper::ImageHeader::Kind::kJpeg;
  h.channels = 3;
  h.whole_frame = true;
  h.jpeg_components = h.jpeg_first_scan = 4;
  for (int c = 0; c < 4; ++c) h.jpeg_h[c] = h.jpeg_v[c] = 1;
  std::uint32_t side = 4096;
  for (; side > 16; side -= 16) {
    h.width = h.height = side;
    if (helper::StorageHelper::StoreCost(h, 0).bytes <= bound) break;
  }
  // The encoded bytes count too.
  for (;; side -= 16) {
    std::string jpeg = PhotoJpeg(side, side, 4, true, grain);
    if (CostOf(jpeg).bytes <= bound || side <= 16) return jpeg;
  }
}

// Seconds of CPU the server process has used (0 when it cannot be read).
double ServerCpuSeconds(const std::string& pidfile) {
  std::ifstream pf(pidfile);
  std::string pid;
  if (!(pf >> pid)) return 0;
  std::ifstream st("/proc/" + pid + "/stat");
  std::string line;
  std::getline(st, line);
  // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th of them.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i)
    if (i >= 12) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string Body(const std::string& row, const std::string& data_url) {
  return nlohmann::json{{"id", row}, {"base64", data_url}}.dump();
}

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void PrintOutcomes(const char* who, const std::map<std::string, long>& outcomes) {
  std::printf("  %s:", who);
  for (const auto& [what, n] : outcomes) std::printf("  %ld %s;", n, what.c_str());
  std::printf("\n");
}

// Pupils loop one picture, each to its essay rows in turn, one at a time,
// while an honest pupil sends a 1600 x 1200 photo every second.
bool CostlyRound(const DecodeDriver& d, const std::string& what, const std::string& picture) {
  const int hostile = static_cast<int>(d.num("pupils", 20));
  const double seconds = d.num("seconds", 40);
  const unsigned cores = std::thread::hardware_concurrency();
  const std::string photo = PhotoJpeg(1600, 1200, 3, false);
  const auto cost = CostOf(picture), photo_cost = CostOf(photo);
  const auto pupils = d.pupils(hostile + 1);
  const PhotoPupil& honest = pupils.back();
  if (honest.token.empty() || honest.essays.empty()) {
    std::printf("costly: the honest pupil got no sheet\n");
    return false;
  }
  const std::string data_url = "data:image/jpeg;base64," + util::Base64Encode(picture);
  const std::string photo_url = "data:image/jpeg;base64," + util::Base64Encode(photo);
  std::printf("costly: %d pupils loop a %s (%zu bytes; the server reserves %.1f MB and estimates %.2f s of a core) "
              "beside an honest pupil's 1600 x 1200 photo (%zu bytes, %.1f MB, %.2f s) every second for %.0f s; "
              "server on %u cores\n",
              hostile, what.c_str(), picture.size(), cost.bytes / 1e6, cost.seconds, photo.size(),
              photo_cost.bytes / 1e6, photo_cost.seconds, seconds, cores);

  std::mutex mu;
  std::map<std::string, long> hostile_outcomes, honest_outcomes;
  std::atomic<bool> stop{false};
  const double cpu0 = ServerCpuSeconds(d.arg("server-pidfile", ""));
  const auto t0 = Clock::now();
  std::vector<std::thread> loops;
  for (int i = 0; i < hostile; ++i) {
    const PhotoPupil& p = pupils[static_cast<std::size_t>(i)];
    if (p.token.empty()) continue;
    loops.emplace_back([&, &p = p] {
      for (std::size_t row = 0; row < p.essays.size() && !stop;) {
        auto [status, message] = d.call("POST", kUpload, p.token, Body(p.essays[row], data_url));
        if (message == kEssayFull) {
          ++row;
          continue;
        }
        std::lock_guard lock(mu);
        ++hostile_outcomes[status == 200 ? "stored" : std::to_string(status) + " " + message];
      }
    });
  }
  Stats stats;
  std::size_t row = 0;
  long sent = 0;
  for (int i = 0; Since(t0) < seconds && row < honest.essays.size(); ++i) {
    // A photo a second; one still on its way holds the next back.
    std::this_thread::sleep_until(t0 + std::chrono::seconds(i));
    const auto start = Clock::now();
    auto [status, message] = d.call("POST", kUpload, honest.token, Body(honest.essays[row], photo_url));
    if (message == kEssayFull) {
      ++row, --i;
      continue;
    }
    ++sent;
    stats.Add("honest", Since(start) * 1000, status, start, Clock::now());
    std::lock_guard lock(mu);
    ++honest_outcomes[status == 200 ? "stored" : std::to_string(status) + " " + message];
  }
  stop = true;
  for (auto& t : loops) t.join();
  const double took = Since(t0), cpu = ServerCpuSeconds(d.arg("server-pidfile", "")) - cpu0;

  PrintOutcomes("costly pictures", hostile_outcomes);
  PrintOutcomes("honest photos", honest_outcomes);
  const long stored = honest_outcomes["stored"];
  const double p50 = stats.Percentile("honest", 50), p99 = stats.Percentile("honest", 99);
  const bool ok = sent > 0 && stored * 20 >= sent * 19 && stats.Samples("honest") > 0 && p99 <= 3000;
  std::printf("  honest photo stored %ld of %ld (goal >= 95%%), p50 %.0f ms, p99 %.0f ms (goal <= 3000)%s\n", stored,
              sent, p50, p99, ok ? "" : "  MISSED");
  std::printf("  server CPU %.1f s over %.1f s: %.1f of %u cores\n", cpu, took, cpu / took, cores);
  return ok;
}

int Costly(const DecodeDriver& d) {
  const std::string kind = d.arg("picture", "both");  // cmyk, baseline or both
  // Five times a photo's grain: more to decode and to deflate, and a larger body.
  const int grain = static_cast<int>(d.num("grain", 25));
  helper::DecodeQueue budget({static_cast<std::uint64_t>(d.num("decode-memory", static_cast<double>(
                                  config::Config{}.Storage.ImageDecodeMemory))),
                              2, 2});
  bool ok = true;
  // A side of its own (e.g. 4096, with a low grain, for a picture servers
  // before these bounds took) instead of the largest the bounds take.
  const auto side = static_cast<std::uint32_t>(d.num("side", 0));
  if (kind != "baseline") {
    const std::string cmyk = side ? PhotoJpeg(side, side, 4, true, grain) : LargestCostlyJpeg(budget.MostBytes(true), grain);
    const auto h = helper::ReadImageHeader(cmyk).value;
    ok = CostlyRound(d, "progressive CMYK JPEG of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                            (side ? "" : ", the largest taken"),
                     cmyk) &&
         ok;
  }
  if (kind != "cmyk") ok = CostlyRound(d, "baseline JPEG of 4096 x 4096", PhotoJpeg(4096, 4096, 3, false, grain)) && ok;
  return ok ? 0 : 1;
}

// Every pupil of a class sends one 4096 x 4096 photo at the same moment.
int Class(const DecodeDriver& d) {
  const int n = static_cast<int>(d.num("pupils", 40));
  const unsigned cores = std::thread::hardware_concurrency();
  const std::string photo = PhotoJpeg(4096, 4096, 3, false);
  const std::string data_url = "data:image/jpeg;base64," + util::Base64Encode(photo);
  const auto pupils = d.pupils(n);
  std::mutex mu;
  std::condition_variable go;
  bool started = false;
  std::map<std::string, long> outcomes;
  Stats stats;
  std::vector<std::thread> senders;
  for (const auto& p : pupils) {
    if (p.token.empty() || p.essays.empty()) continue;
    senders.emplace_back([&, body = Body(p.essays.front(), data_url), token = p.token] {
      {
        std::unique_lock lock(mu);
        go.wait(lock, [&] { return started; });
      }
      const auto start = Clock::now();
      auto [status, message] = d.call("POST", kUpload, token, body);
      stats.Add("photo", Since(start) * 1000, status, start, Clock::now());
      std::lock_guard lock(mu);
      ++outcomes[status == 200 ? "stored" : std::to_string(status) + " " + message];
    });
  }
  const double cpu0 = ServerCpuSeconds(d.arg("server-pidfile", ""));
  const auto t0 = Clock::now();
  {
    std::lock_guard lock(mu);
    started = true;
  }
  go.notify_all();
  for (auto& t : senders) t.join();
  const double took = Since(t0), cpu = ServerCpuSeconds(d.arg("server-pidfile", "")) - cpu0;
  const long stored = outcomes["stored"];
  std::printf("class: %zu pupils send a 4096 x 4096 baseline JPEG of %zu bytes at the same moment "
              "(the server reserves %.1f MB and estimates %.2f s of a core for each); server on %u cores\n",
              senders.size(), photo.size(), CostOf(photo).bytes / 1e6, CostOf(photo).seconds, cores);
  PrintOutcomes("photos", outcomes);
  const double p99 = stats.Percentile("photo", 99);
  const bool ok = stored == n && p99 <= 10000;
  std::printf("  stored %ld of %d (goal all), p50 %.0f ms, p99 %.0f ms (goal <= 10000), max %.0f ms%s\n", stored, n,
              stats.Percentile("photo", 50), p99, stats.Percentile("photo", 100), ok ? "" : "  MISSED");
  std::printf("  all answered in %.1f s: %.3f photos stored per second per core; server CPU %.1f s (%.2f s a photo)\n",
              took, stored / took / cores, cpu, stored > 0 ? cpu / stored : 0.0);
  return ok ? 0 : 1;
}

}  // namespace

int Decodes(const std::string& scenario, const DecodeDriver& driver) {
  if (scenario == "costly") return Costly(driver);
  if (scenario == "class") return Class(driver);
  return 2;
}

}  // namespace examday
