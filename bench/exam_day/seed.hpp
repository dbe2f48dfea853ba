#pragma once
// The rows an exam day needs, as one SQL script: a subject and a bank of 40
// questions of four types, N active pupils in one group, today's schedule
// for that group with an exam token, and the token row. Everything is
// generated here (no outside data), with fixed ids so that the load driver
// and the checks can find it again.
#include <string>

namespace examday {

inline constexpr const char* kJadwalId = "bench-jadwal";
inline constexpr const char* kBankId = "bench-bank";
inline constexpr const char* kExamToken = "BNCH7";
// The monitoring administrator's login token (a throwaway database's only).
inline constexpr const char* kMonitorToken = "bench-monitor-token-6f1d0c2a9e4b7d3f";

struct SeedOptions {
  int pupils = 20;
  int lama = 5400;            // seconds a pupil has
  int start_in_minutes = -1;  // the schedule's start relative to now (minute precision)
  std::string zone = "Asia/Jakarta";
};

// The settings a run needs: focus reports counted and pushed, never blocking.
std::string SettingsSql();

// Pupil number i (0-based): its exam number and password.
std::string NoUjian(int i);
std::string Password(int i);

// The whole script (idempotent only on a fresh database).
std::string SeedSql(const SeedOptions& o);

// After SeedSql: every pupil has finished the exam. A finished session begun
// 45 minutes ago, one answer row per question (choices right, wrong and left
// open, short answers, essays), and a result row as the finish left it; the
// bank's shares per type are set so that answers score. For the office work
// of the day after: result workbooks, the result list, regeneration.
std::string FinishedSql(const SeedOptions& o);

}  // namespace examday
