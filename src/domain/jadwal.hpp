#pragma once
// Exam schedules (table "jadwals") and their explicit participant lists
// (table "jadwals_peserta").
//
// The list and option columns are compact JSON texts, because exam delivery,
// results and backups read them as stored: banksoal_id and group_ids are
// arrays of ids, setting is one object with its four keys in a fixed order,
// and mulai_sesi is an array of texts or the text "null".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

// Schedule status codes (status_ujian).
inline constexpr std::int64_t kJadwalStatusNew = 0;
inline constexpr std::int64_t kJadwalStatusActive = 1;  // the only status offered to participants
inline constexpr std::int64_t kJadwalStatusPaused = 8;

// Participant modes: the members of the schedule's groups, or its explicit list.
inline constexpr std::string_view kParticipantGroups = "CP";
inline constexpr std::string_view kParticipantSpecific = "SP";

struct JadwalSetting {
  bool acak_opsi = false;   // shuffle the answer options
  bool acak_soal = false;   // shuffle the questions
  bool token = false;       // enrolment needs the current exam token
  bool allow_void = false;  // handed to the exam client with the answer sheet
};
BOOST_DESCRIBE_STRUCT(JadwalSetting, (), (acak_opsi, acak_soal, token, allow_void))

// The stored text: {"acak_opsi":..,"acak_soal":..,"token":..,"allow_void":..}.
std::string JadwalSettingText(const JadwalSetting& s);
// A text that does not parse (or a key that is not a boolean) reads as false.
JadwalSetting ParseJadwalSetting(std::string_view text);
// Compact JSON array of texts: ["a","b"].
std::string JsonTextList(const std::vector<std::string>& items);
// The strings of a JSON array text; empty when it does not parse.
std::vector<std::string> ParseTextList(std::string_view text);
// As ParseTextList, but nullopt for the text "null" or a text that does not parse.
std::optional<std::vector<std::string>> ParseOptionalTextList(std::string_view text);

struct Jadwal {
  std::string id;                        // UUID
  std::string banksoal_id;               // JSON array of bank ids, preference order
  std::optional<std::string> group_ids;  // JSON array of group ids; NULL when none was sent
  std::string alias;
  std::string tanggal;                   // year-month-day
  std::string mulai;                     // hour:minute
  std::int64_t lama = 0;                 // seconds
  std::int64_t min_test = 0;             // minutes
  std::int64_t status_ujian = 0;
  std::optional<std::string> event_id;
  std::int64_t sesi = 0;                 // the session open for entry
  std::int64_t transition_time = 0;      // seconds between parts
  std::string setting;                   // JadwalSetting as JSON text
  std::string mulai_sesi;                // JSON array of session start times, or "null"
  bool view_result = false;
  std::string participant;               // "CP" or "SP"
  std::string created_by;                // owning administrator
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
  std::optional<util::Time> paused_at;   // NULL unless paused

  std::vector<std::string> BanksoalIds() const { return ParseTextList(banksoal_id); }
  std::vector<std::string> GroupIds() const { return group_ids ? ParseTextList(*group_ids) : std::vector<std::string>{}; }
  JadwalSetting Setting() const { return ParseJadwalSetting(setting); }
  std::optional<std::vector<std::string>> MulaiSesi() const { return ParseOptionalTextList(mulai_sesi); }
  std::string GetEventId() const { return event_id.value_or(""); }
};
BOOST_DESCRIBE_STRUCT(Jadwal, (),
                      (id, banksoal_id, group_ids, alias, tanggal, mulai, lama, min_test, status_ujian, event_id,
                       sesi, transition_time, setting, mulai_sesi, view_result, participant, created_by, created_at,
                       updated_at, paused_at))

struct SiswaUjian;

// Seconds a pupil has worked on session `s` of schedule `j` at `now`: from
// the session's shadow start to `now`, or to the start of the pause while the
// schedule is paused (resuming gives the pause back by moving the start).
// Never below 0: a start after that end (a start that raced the pause) has
// worked nothing yet. nullopt when the stored start cannot be read.
std::optional<double> WorkedSeconds(const SiswaUjian& s, const Jadwal& j, util::Time now);

// A session's shadow start once its schedule, paused at `paused`, resumes at
// `resumed`: later by the part of the pause the session spent running, so
// the pause never counts as worked and a session started during the pause
// gains no time.
util::Time ResumedStart(util::Time start, util::Time paused, util::Time resumed);

// One participant listed for one "SP" schedule.
struct JadwalPeserta {
  std::string id;
  std::string jadwal_id;
  std::string peserta_id;
};
BOOST_DESCRIBE_STRUCT(JadwalPeserta, (), (id, jadwal_id, peserta_id))

// The schedule filter: a text filter applies when not empty, status when 0 or more.
struct QueryJadwal {
  std::string start_date;
  std::string end_date;
  std::int64_t status = -1;
  std::string created_by;
};

}  // namespace domain
