/*
 * Turns schedule settings and id lists into their stored JSON texts and back, and computes exam
 * time around a pause. Text that does not parse gives a default or nullopt instead of an error.
 * WorkedSeconds stops the clock at the pause and ResumedStart later moves the shadow start, so the
 * two must agree on how much of a pause counts.
 */
#include "domain/jadwal.hpp"

#include <algorithm>
#include <chrono>

#include "domain/siswa_ujian.hpp"
#include "util/json.hpp"
#include "util/local_time.hpp"

namespace domain {

std::string JadwalSettingText(const JadwalSetting& s) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  // Joined by hand to keep the fixed key order; alphabetical order would put allow_void before
  // token.
  return std::string("{\"acak_opsi\":") + b(s.acak_opsi) + ",\"acak_soal\":" + b(s.acak_soal) +
         ",\"token\":" + b(s.token) + ",\"allow_void\":" + b(s.allow_void) + "}";
}

JadwalSetting ParseJadwalSetting(std::string_view text) {
  JadwalSetting s;
  auto j = util::ParseSortedJson(text);
  if (j.is_discarded() || !j.is_object()) return s;
  auto get = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
  };
  s.acak_opsi = get("acak_opsi");
  s.acak_soal = get("acak_soal");
  s.token = get("token");
  s.allow_void = get("allow_void");
  return s;
}

std::string JsonTextList(const std::vector<std::string>& items) { return util::SortedJson(items).dump(); }

std::vector<std::string> ParseTextList(std::string_view text) {
  return ParseOptionalTextList(text).value_or(std::vector<std::string>{});
}

std::optional<std::vector<std::string>> ParseOptionalTextList(std::string_view text) {
  auto j = util::ParseSortedJson(text);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (auto& e : j) {
    // One element that is not a string rejects the whole list: ["a",1] gives nullopt, and an empty
    // list through ParseTextList.
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<double> WorkedSeconds(const SiswaUjian& s, const Jadwal& j, util::Time now) {
  auto start = util::ParseLocalMoment(s.mulai_ujian_shadow.value_or(""));
  if (!start) return std::nullopt;
  if (j.status_ujian == kJadwalStatusPaused && j.paused_at) now = std::min(now, *j.paused_at);
  return std::max(0.0, std::chrono::duration<double>(now - *start).count());
}

util::Time ResumedStart(util::Time start, util::Time paused, util::Time resumed) {
  // With a pause from 10:20 to 10:30, a 10:00 start moves to 10:10, and a 10:25 start to 10:30.
  const util::Time ran_from = std::max(start, paused);
  return resumed > ran_from ? start + (resumed - ran_from) : start;
}

}  // namespace domain
