/*
 * Builds SQL text in memory and returns it; no database is touched here, so the caller has to run
 * each script. SeedSql writes the whole exam setup in one transaction, and FinishedSql writes a
 * second one whose rows refer to the first by id. The two share no state, only id patterns:
 * 'bench-p' plus the pupil number, the bank id plus '-q' and the question number, then '-o' and
 * the option number. Changing a pattern, a question count or the order of kinds in one means
 * changing the other.
 */
#include "exam_day/seed.hpp"

#include <cstdio>
#include <vector>

#include "domain/soal_form.hpp"
#include "util/random.hpp"

namespace examday {
namespace {

// Makes a quoted SQL literal by doubling each single quote, so it's becomes 'it''s'. Backslashes
// pass unchanged, which relies on PostgreSQL's standard string literals.
std::string Lit(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// Must give the same text as the lpad in SeedSql's pesertas insert: pupil 7 is B000007 in both.
// They agree from 0 to 999999; beyond that this grows to seven digits while lpad cuts to six.
std::string NoUjian(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "B%06d", i);
  return b;
}
std::string Password(int i) { return "pw-" + NoUjian(i); }

// Plain updates: a code with no row in settings changes nothing and raises no error.
std::string SettingsSql() {
  return "UPDATE settings SET \"value\" = 'Y' WHERE code = 'AUTO_BLOCK';\n"
         "UPDATE settings SET \"value\" = '1000000000' WHERE code = 'MAX_COUNTER_OUT';\n";
}

std::string SeedSql(const SeedOptions& o) {
  // Wall-clock time in the given zone, because the schedule's date and time are stored as text
  // without a zone.
  const std::string now = "(now() AT TIME ZONE " + Lit(o.zone) + ")";
  // Date and time are both formatted from this one value, so they cross midnight together: at
  // 00:00:30 with -1 minutes the schedule reads yesterday, 23:59.
  const std::string at = now + " + interval '" + std::to_string(o.start_in_minutes) + " minutes'";
  std::string sql = "BEGIN;\n";
  sql += "INSERT INTO matpels (id, kode_mapel, nama, created_at) VALUES ('bench-matpel', 'BM', 'Bench', now());\n";
  // 20 single choice, 8 multiple choice, 6 short answer, 6 essay.
  struct Kind {
    int type, count;
  } kinds[] = {{1, 20}, {4, 8}, {6, 6}, {2, 6}};
  // Columns and values grow in the same loop to stay paired; type 1 adds code01_max with 20.
  std::string maxes, maxcols;
  for (const auto& k : kinds) {
    char col[16];
    std::snprintf(col, sizeof col, "code%02d_max", k.type);
    maxcols += std::string(", ") + col;
    maxes += ", " + std::to_string(k.count);
  }
  sql += "INSERT INTO banksoals (id, kode_banksoal, sequence_type, matpel_id" + maxcols +
         ", created_at) VALUES ('" + kBankId + "', 'BENCH', 0, 'bench-matpel'" + maxes + ", now());\n";
  // Runs on across the kinds, so their order fixes the question numbers that FinishedSql's CASE
  // ranges depend on.
  int n = 0;
  for (const auto& k : kinds)
    for (int i = 0; i < k.count; ++i, ++n) {
      const std::string q = std::string(kBankId) + "-q" + std::to_string(n);
      // now() stands still within a transaction, so the added milliseconds give the questions
      // distinct, ascending creation times.
      sql += "INSERT INTO soals (id, banksoal_id, tipe_soal, pertanyaan, layout, \"sequence\", created_at) VALUES (" +
             Lit(q) + ", '" + kBankId + "', " + std::to_string(k.type) + ", " +
             Lit("<p>Question " + std::to_string(n + 1) + " of the bench bank</p>") + ", 1, " + std::to_string(n) +
             ", now() + interval '" + std::to_string(n) + " milliseconds');\n";
      // Option n % 4 is correct, and for type 4 the next one too, wrapping round: question 23 has
      // D and A. Type 6 gets a single row holding its accepted answer; type 2 gets none.
      std::vector<std::pair<std::string, bool>> opts;
      if (k.type == 1 || k.type == 4)
        for (int c = 0; c < 4; ++c) opts.emplace_back("<p>Option " + std::string(1, char('A' + c)) + "</p>", c == n % 4 || (k.type == 4 && c == (n + 1) % 4));
      else if (k.type == 6)
        opts.emplace_back(domain::WriteAnswers(std::vector<std::string>{"answer " + std::to_string(n)}), true);
      for (std::size_t c = 0; c < opts.size(); ++c)
        sql += "INSERT INTO jawaban_soals (id, soal_id, text_jawaban, correct, created_at) VALUES (" +
               Lit(q + "-o" + std::to_string(c)) + ", " + Lit(q) + ", " + Lit(opts[c].first) + ", " +
               (opts[c].second ? "true" : "false") + ", now() + interval '" + std::to_string(c) + " milliseconds');\n";
    }
  sql += "INSERT INTO \"groups\" (id, parent_id, name, created_at) VALUES ('bench-group', NULL, 'Bench year', now());\n";
  char row[512];
  // generate_series includes its upper bound, hence pupils - 1; zero pupils gives an empty series
  // and no rows.
  std::snprintf(row, sizeof row,
                "INSERT INTO pesertas (id, sesi, no_ujian, nama, \"password\", status, created_at) "
                "SELECT 'bench-p' || i, 1, 'B' || lpad(i::text, 6, '0'), 'Pupil ' || i, 'pw-B' || lpad(i::text, 6, '0'), "
                "1, now() FROM generate_series(0, %d) i;\n",
                o.pupils - 1);
  sql += row;
  sql += "INSERT INTO group_members (id, group_id, student_id, created_at) SELECT 'bench-gm' || i, 'bench-group', "
         "'bench-p' || i, now() FROM generate_series(0, " + std::to_string(o.pupils - 1) + ") i;\n";
  sql += "INSERT INTO jadwals (id, banksoal_id, group_ids, alias, tanggal, mulai, lama, min_test, status_ujian, sesi, "
         "setting, participant, created_at) VALUES ('" + std::string(kJadwalId) + "', '[\"" + kBankId +
         "\"]', '[\"bench-group\"]', 'Exam day', to_char(" + at + ", 'YYYY-MM-DD'), to_char(" + at + ", 'HH24:MI'), " +
         std::to_string(o.lama) + ", 0, 1, 1, " +
         Lit(R"({"acak_opsi":true,"acak_soal":true,"token":true,"allow_void":false})") + ", 'CP', now());\n";
  sql += "INSERT INTO tokens (id, token, status, expired_at, created_at) VALUES ('bench-token', '" +
         std::string(kExamToken) + "', 1, now() + interval '1 day', now());\n";
  sql += "INSERT INTO users (id, name, email, password, role) VALUES ('bench-admin', 'Bench monitor', "
         "'bench-admin@bench.local', '', 'EVIL');\n";
  // Only the token's hash is stored, while the monitor connects with the plain kMonitorToken.
  sql += "INSERT INTO personal_access_tokens (tokenable_id, token) VALUES ('bench-admin', " +
         Lit(util::GetHash(kMonitorToken)) + ");\n";
  sql += SettingsSql();
  sql += "COMMIT;\n";
  return sql;
}

std::string FinishedSql(const SeedOptions& o) {
  const std::string last = std::to_string(o.pupils - 1);
  const std::string local = "(now() AT TIME ZONE " + Lit(o.zone) + ")";
  // Pupil i picks single choice (i * 7 + n) % 4, which equals the correct n % 4 only when i is a
  // multiple of 4. Pupil 4 on question 6 picks 34 % 4 = 2, the right one; on question 5, (4 + 5) %
  // 9 = 0 leaves it open. Every third pupil's short answers miss the seeded 'answer n'.
  const std::string q = std::string(kBankId) + "-q";
  std::string sql = "BEGIN;\n";
  sql += std::string("UPDATE banksoals SET persen = ") +
         Lit(R"({"pilihan_ganda":50,"pilihan_ganda_komplek":20,"isian_singkat":10,"esay":20})") + " WHERE id = '" +
         kBankId + "';\n";
  // Time left follows from the other times: pupil 100 began 2700 s ago and ended 100 s ago, so
  // used 2600 of 5400 and has 5400 - 2700 + 100 = 2800 left.
  sql += "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, mulai_ujian, mulai_ujian_shadow, "
         "selesai_ujian, sisa_waktu, status_ujian, last_part, created_at, updated_at) "
         "SELECT 'bench-su' || i, 'bench-p' || i, '" + std::string(kJadwalId) + "', '" + kBankId +
         "', to_char(" + local + " - interval '45 minutes', 'YYYY-MM-DD HH24:MI:SS'), to_char(" + local +
         " - interval '45 minutes', 'YYYY-MM-DD HH24:MI:SS'), to_char(" + local +
         " - i % 600 * interval '1 second', 'YYYY-MM-DD HH24:MI:SS'), " + std::to_string(o.lama) +
         " - 2700 + i % 600, 3, 1, now(), now() FROM generate_series(0, " + last + ") i;\n";
  // Questions 0-19 single choice, 20-27 multiple choice, 28-33 short answer,
  // 34-39 essays (SeedSql); one row in nine left open.
  sql += "INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id, jawab, answered, \"part\", "
         "created_at) SELECT 'bench-a' || i || '-' || n, '" + std::string(kBankId) + "', '" + q + "' || n, "
         "'bench-p' || i, '" + kJadwalId + "', CASE WHEN (i + n) % 9 = 0 THEN NULL "
         "WHEN n < 20 THEN '" + q + "' || n || '-o' || (i * 7 + n) % 4 "
         "WHEN n < 28 THEN '[\"" + q + "' || n || '-o' || (i + n) % 4 || '\",\"" + q +
         "' || n || '-o' || (i + n + 1) % 4 || '\"]' "
         "WHEN n < 34 THEN CASE WHEN i % 3 = 0 THEN 'short ' || i ELSE 'answer ' || n END "
         "ELSE '{\"text\":\"essay ' || i || '\",\"images\":[]}' END, (i + n) % 9 <> 0, 1, "
         "now() + n * interval '1 millisecond' FROM generate_series(0, " + last + ") i, generate_series(0, 39) n;\n";
  // Scores come straight from i % 101, spreading over 0 to 100; they are not computed from the
  // answer rows above.
  sql += "INSERT INTO hasil_ujians (id, ujian_id, banksoal_id, peserta_id, jadwal_id, check_point_max, check_point, "
         "check_point_auto, check_point_manual, duration, created_at, updated_at) SELECT 'bench-h' || i, "
         "'bench-su' || i, '" + std::string(kBankId) + "', 'bench-p' || i, '" + kJadwalId +
         "', 100, i % 101, i % 101, 0, '44m' || i % 60 || 's', now(), now() FROM generate_series(0, " + last + ") i;\n";
  sql += "COMMIT;\n";
  return sql;
}

}  // namespace examday
