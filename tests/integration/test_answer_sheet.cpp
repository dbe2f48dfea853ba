// The answer sheet over HTTP against the real binary: papers of every type in
// each assembly mode without their keys, part-wise papers, submissions of each
// answer shape with ownership and the time limit, the paper built once under
// parallel deliveries, the time-out, and essay photos.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <set>

#include "support/harness.hpp"
#include "support/papers.hpp"
#include "support/pictures.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/random.hpp"
#include "util/student_answer.hpp"

namespace integration_answer_sheet {

namespace {

using nlohmann::json;
using qvtest::Headers;

std::string Lit(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}
std::string Lit(const std::optional<std::string>& s) { return s ? Lit(*s) : "NULL"; }
std::string Lit(bool b) { return b ? "true" : "false"; }
std::string Lit(std::int64_t n) { return std::to_string(n); }
std::string Lit(const std::optional<util::Time>& t) { return t ? Lit(util::FormatRFC3339(*t)) : "NULL"; }

using qvtest::Body;

enum class Mode { kByType, kManual, kCompetence };

// A participant with a running session of one schedule on one bank that holds
// one question of every type.
struct Exam {
  const qvtest::Server& s;
  std::string db, peserta_id, token, bank_id, jadwal_id, session_id;
  std::vector<qvtest::papers::Question> questions;

  Exam(const qvtest::Server& server, Mode mode, std::string setting = R"({"acak_opsi":false,"acak_soal":false,"token":false,"allow_void":true})",
       std::int64_t lama = 3600, int total_part = 1)
      : s(server), db(server.Database()) {
    bank_id = util::NewUUID();
    jadwal_id = util::NewUUID();
    questions = qvtest::papers::AllTypes(bank_id);
    peserta_id = AddPeserta("P-" + bank_id.substr(0, 8));
    token = "tok-" + peserta_id;

    std::string comp = "NULL";
    if (mode == Mode::kCompetence) {
      std::string cid = util::NewUUID();
      comp = Lit(cid);
      Q("INSERT INTO competences (id, code, total_part, created_at) VALUES (" + comp + ", 'C', " +
        std::to_string(total_part) + ", now())");
      // One item per type, parts spread over the blueprint's parts.
      for (auto& q : questions) {
        std::string item = "item-" + std::to_string(q.soal.tipe_soal) + "-" + cid.substr(0, 8);
        q.soal.competence_item_id = item;
        std::int64_t part = 1 + (q.soal.tipe_soal - 1) % total_part;
        Q("INSERT INTO competence_items (id, competence_id, tipe_soal, total_soal, \"part\", \"index\", created_at) "
          "VALUES (" + Lit(item) + ", " + comp + ", " + Lit(q.soal.tipe_soal) + ", 1, " + Lit(part) + ", " +
          Lit(q.soal.tipe_soal) + ", now())");
      }
    }
    std::string maxes, maxcols;
    for (int t = 1; t <= 16; ++t) {
      char col[16];
      std::snprintf(col, sizeof col, "code%02d_max", t);
      maxcols += std::string(", ") + col;
      maxes += ", 1";
    }
    Q("INSERT INTO banksoals (id, competence_id, kode_banksoal, sequence_type" + maxcols + ", supports, created_at) "
      "VALUES (" + Lit(bank_id) + ", " + comp + ", 'B1', " + (mode == Mode::kManual ? "1" : "0") + maxes +
      ", '[{\"code\":\"a\",\"type\":\"LT_DIRECT\",\"name\":\"n\",\"value\":\"docs/a.pdf\"},"
      "{\"code\":\"b\",\"type\":\"TEXT\",\"name\":\"m\",\"value\":\"plain\"}]', now())");
    for (const auto& q : questions) {
      const auto& x = q.soal;
      Q("INSERT INTO soals (id, banksoal_id, competence_item_id, tipe_soal, pertanyaan, layout, \"sequence\", "
        "paper_answer, supports, created_at) VALUES (" + Lit(x.id) + ", " + Lit(x.banksoal_id) + ", " +
        Lit(x.competence_item_id) + ", " + Lit(x.tipe_soal) + ", " + Lit(x.pertanyaan) + ", 1, " +
        Lit(17 - x.tipe_soal) + ", " + Lit(x.paper_answer) + ", " + Lit(x.supports) + ", " + Lit(x.created_at) + ")");
      for (const auto& o : q.options)
        Q("INSERT INTO jawaban_soals (id, soal_id, text_jawaban, correct, label_mark, created_at) VALUES (" +
          Lit(o.id) + ", " + Lit(o.soal_id) + ", " + Lit(o.text_jawaban) + ", " + Lit(o.correct) + ", " +
          Lit(o.label_mark) + ", " + Lit(o.created_at) + ")");
    }
    Q("INSERT INTO jadwals (id, banksoal_id, alias, lama, status_ujian, setting, transition_time, created_at) VALUES (" +
      Lit(jadwal_id) + ", " + Lit("[\"" + bank_id + "\"]") + ", 'Ujian', " + Lit(lama) + ", 1, " + Lit(setting) +
      ", 60, now())");
    session_id = AddSession(peserta_id, 10);
  }

  std::string Q(const std::string& sql) const { return qvtest::Sql(db, sql); }

  std::string AddPeserta(const std::string& no) {
    std::string id = util::NewUUID();
    Q("INSERT INTO pesertas (id, no_ujian, nama, api_token, status, created_at) VALUES (" + Lit(id) + ", " + Lit(no) +
      ", 'Pupil', " + Lit(util::GetHash("tok-" + id)) + ", 1, now())");
    return id;
  }

  // A running session whose timing base lies `ago` seconds back, in this
  // exam's schedule or in `jadwal`.
  std::string AddSession(const std::string& peserta, int ago, const std::string& jadwal = "") const {
    std::string id = util::NewUUID();
    Q("INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, mulai_ujian, mulai_ujian_shadow, sisa_waktu, "
      "status_ujian, last_part, created_at, updated_at) VALUES (" + Lit(id) + ", " + Lit(peserta) + ", " +
      Lit(jadwal.empty() ? jadwal_id : jadwal) + ", " + Lit(bank_id) + ", " + Shadow(ago) + ", " + Shadow(ago) +
      ", 3600, 1, 1, now(), now())");
    return id;
  }
  // Another active schedule like this one, on the same bank.
  std::string AddSchedule() const {
    std::string id = util::NewUUID();
    Q("INSERT INTO jadwals (id, banksoal_id, alias, lama, status_ujian, setting, transition_time, created_at) "
      "SELECT " + Lit(id) + ", banksoal_id, alias, lama, status_ujian, setting, transition_time, now() FROM jadwals "
      "WHERE id = " + Lit(jadwal_id));
    return id;
  }
  // Rows of a pupil "someone" in `jadwal` on this bank holding every paper
  // code except those in `free`.
  void HoldCodes(const std::string& jadwal, const std::vector<std::string>& free) const {
    std::string except = "'-'";
    for (const auto& c : free) except += ", " + Lit(c);
    Q("INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id, paper_code) "
      "SELECT " + Lit(jadwal + "-") + " || code, " + Lit(bank_id) + ", 'q', 'someone', " + Lit(jadwal) + ", code "
      "FROM (SELECT a || ';' || b || ';' || c || ';' || d AS code FROM generate_series(1,16) a, generate_series(1,16) "
      "b, generate_series(1,16) c, generate_series(1,16) d WHERE a < b AND b < c AND c < d) x "
      "WHERE code NOT IN (" + except + ")");
  }
  std::string PaperCode(const std::string& peserta) const {
    return Q("SELECT paper_code FROM jawaban_pesertas WHERE peserta_id = " + Lit(peserta) +
             " AND paper_code IS NOT NULL");
  }
  static std::string Shadow(int ago) {
    return "to_char((now() - interval '" + std::to_string(ago) +
           " seconds') AT TIME ZONE '" + qvtest::Zone() + "', 'YYYY-MM-DD HH24:MI:SS')";
  }
  // The shadow start as seconds since the epoch (stored as local time).
  double ShadowEpoch() const {
    return std::stod(Q("SELECT extract(epoch FROM mulai_ujian_shadow::timestamp AT TIME ZONE '" + qvtest::Zone() + "') FROM "
                       "siswa_ujians WHERE id = " + Lit(session_id)));
  }
  void MoveStart(int ago) const {
    Q("UPDATE siswa_ujians SET mulai_ujian_shadow = " + Shadow(ago) + " WHERE id = " + Lit(session_id));
  }

  Headers Auth(const std::string& peserta = "") const {
    return {{"Authorization", "Bearer tok-" + (peserta.empty() ? peserta_id : peserta)},
            {"Content-Type", "application/json"}};
  }
  qvtest::HttpResponse Delta(const qvtest::Server* on = nullptr) const {
    return (on ? *on : s).Get("/api/v1/ujian-peserta/delta", Auth());
  }
  qvtest::HttpResponse Post(const std::string& route, const json& body, const std::string& peserta = "") const {
    return s.Request("POST", "/api/v1/ujian-peserta/" + route, body.dump(), Auth(peserta));
  }
  int Rows() const {
    return std::stoi(Q("SELECT count(*) FROM jawaban_pesertas WHERE peserta_id = " + Lit(peserta_id) +
                       " AND jadwal_id = " + Lit(jadwal_id)));
  }
  std::string Col(const std::string& row, const std::string& col) const {
    return Q("SELECT " + col + " FROM jawaban_pesertas WHERE id = " + Lit(row));
  }
};

// A data URL of a small picture made here.
std::string Image(const std::string& kind, int w, int h) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(w * h * 3), 128);
  std::string bytes;
  auto sink = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  if (kind == "png")
    stbi_write_png_to_func(sink, &bytes, w, h, 3, pixels.data(), w * 3);
  else
    stbi_write_jpg_to_func(sink, &bytes, w, h, 3, pixels.data(), 90);
  return "data:image/" + kind + ";base64," + util::Base64Encode(bytes);
}

// How many files the photo folder holds.
int StoredPhotos(const qvtest::Server& s) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(s.StoragePath()) / "student-answers";
  if (!fs::exists(dir)) return 0;
  return static_cast<int>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Seconds since the epoch on the clock the server reads too: a value the
// server computed during a request lies between what is read before and after it.
double EpochNow() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// The row id of the question of one type on the delivered sheet.
std::string RowOf(const json& delta, int type) {
  for (const auto& a : delta["data"]["answers"])
    if (a["question"]["tipe_soal"] == type) return a["id"];
  return "";
}

// A document with every list sorted, for comparing deliveries whose lists
// may come in another order.
json Unordered(json j) {
  if (j.is_object())
    for (auto& [k, v] : j.items()) v = Unordered(v);
  if (j.is_array()) {
    std::vector<json> items;
    for (auto& v : j) items.push_back(Unordered(v));
    std::sort(items.begin(), items.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
    j = items;
  }
  return j;
}

TEST(AnswerSheet, EveryTypeInEachModeWithoutItsKey) {
  REQUIRE_DB();
  for (Mode mode : {Mode::kByType, Mode::kManual, Mode::kCompetence}) {
    SCOPED_TRACE(static_cast<int>(mode));
    qvtest::Server s;
    Exam e(s, mode);
    const double before = EpochNow();
    auto r = e.Delta();
    const double after = EpochNow();
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = Body(r);
    auto& answers = body["data"]["answers"];
    ASSERT_EQ(answers.size(), 16u);
    EXPECT_EQ(e.Rows(), 16);
    std::set<int> types;
    for (const auto& a : answers) types.insert(a["question"]["tipe_soal"].get<int>());
    EXPECT_EQ(types.size(), 16u);
    // Manual order follows the sequence (16 down to 1); the other modes the types.
    EXPECT_EQ(answers[0]["question"]["tipe_soal"], mode == Mode::kManual ? 16 : 1);
    // No piece of any key: label marks, correct flags, accepted answers,
    // fillable cell texts, stray groups, the reference essay, true/false keys.
    for (const char* leak : {"SECRET", "\"correct\"", "label_mark", "REF_ESAY", "pair_id", "\"right\":\"Y\""})
      EXPECT_EQ(r.body.find(leak), std::string::npos) << leak;
    EXPECT_EQ(body["data"]["detail"]["total_part"], 1);
    EXPECT_EQ(body["data"]["detail"]["allow_void"], true);
    EXPECT_EQ(body["data"]["finished"], false);
    // An hour less the time since the start at the server's instant, cut to whole seconds.
    const double start = e.ShadowEpoch();
    const auto left = body["data"]["detail"]["sisa_waktu"].get<std::int64_t>();
    EXPECT_GE(left, static_cast<std::int64_t>(3600 - (after - start)));
    EXPECT_LE(left, static_cast<std::int64_t>(3600 - (before - start)));
    EXPECT_EQ(body["data"]["supports"][0]["value"], "http://127.0.0.1:" + std::to_string(s.Port()) + "/wormhole/docs/a.pdf");
    EXPECT_EQ(body["data"]["supports"][1]["value"], "plain");
    // The essay answered on paper has a code; delivered again, nothing is rebuilt.
    std::regex code(R"(\d+;\d+;\d+;\d+)");
    for (const auto& a : answers)
      if (a["question"]["tipe_soal"] == 2) {
        EXPECT_TRUE(std::regex_match(a["paper_code"].get<std::string>(), code));
      }
    auto again = Body(e.Delta());
    EXPECT_EQ(again["data"]["answers"].size(), 16u);
    EXPECT_EQ(e.Rows(), 16);
    // The paper as first delivered (from what was built) is the paper read
    // back from the database; some lists are shuffled on every delivery.
    EXPECT_EQ(Unordered(again["data"]["answers"]), Unordered(answers));
    // What the last delivery answered is what it stored.
    EXPECT_EQ(e.Q("SELECT sisa_waktu FROM siswa_ujians WHERE id = " + Lit(e.session_id)),
              std::to_string(again["data"]["detail"]["sisa_waktu"].get<std::int64_t>()));
  }
}

TEST(AnswerSheet, PartWisePaperThroughTransitionAndRelease) {
  REQUIRE_DB();
  qvtest::Server s(std::map<std::string, std::string>{{"SERVER_CACHE_IN_EXAM_ENABLE", "true"}});
  Exam e(s, Mode::kCompetence, R"({"acak_opsi":true,"acak_soal":true,"token":false,"allow_void":false})", 3600, 2);
  auto first = Body(e.Delta());
  ASSERT_EQ(first["code"], "00") << first;
  EXPECT_EQ(e.Rows(), 16);  // both parts in one build
  EXPECT_EQ(first["data"]["answers"].size(), 8u);
  EXPECT_EQ(first["data"]["detail"]["total_part"], 2);
  EXPECT_EQ(first["data"]["detail"]["last_part"], 1);
  for (const auto& a : first["data"]["answers"]) EXPECT_EQ(a["question"]["tipe_soal"].get<int>() % 2, 1);

  // Next part opened 100 seconds ago with a 60-second pause.
  e.Q("UPDATE siswa_ujians SET last_part = 2, transition_state = true, transition_start = "
      "extract(epoch from now())::bigint - 100 WHERE id = " + Lit(e.session_id));
  const double opened = std::stod(e.Q("SELECT transition_start FROM siswa_ujians WHERE id = " + Lit(e.session_id)));
  const double before = EpochNow();
  auto second = Body(e.Delta());
  const double after = EpochNow();
  ASSERT_EQ(second["code"], "00") << second;
  EXPECT_EQ(second["data"]["answers"].size(), 8u);
  for (const auto& a : second["data"]["answers"]) EXPECT_EQ(a["question"]["tipe_soal"].get<int>() % 2, 0);
  EXPECT_EQ(second["data"]["detail"]["transition"], true);
  // The pause's end less the server's instant, cut to whole seconds (about -40).
  const auto wait = second["data"]["detail"]["transition_wait"].get<std::int64_t>();
  EXPECT_GE(wait, static_cast<std::int64_t>(opened + 60 - after));
  EXPECT_LE(wait, static_cast<std::int64_t>(opened + 60 - before));
  EXPECT_EQ(e.Rows(), 16);

  // Released; a third part the blueprint leaves empty builds nothing more.
  e.Q("UPDATE siswa_ujians SET transition_state = false, transition_start = 0, last_part = 3 WHERE id = " +
      Lit(e.session_id));
  auto third = Body(e.Delta());
  ASSERT_EQ(third["code"], "00") << third;
  EXPECT_EQ(third["data"]["detail"]["transition"], false);
  EXPECT_EQ(third["data"]["detail"]["transition_wait"], 0);
  EXPECT_TRUE(third["data"]["answers"].empty());
  EXPECT_EQ(e.Rows(), 16);
}

TEST(AnswerSheet, SubmitsOfEachShapeOnlyOnOwnRowsAndInTime) {
  REQUIRE_DB();
  qvtest::Server s;
  Exam e(s, Mode::kByType);
  auto delta = Body(e.Delta());
  ASSERT_EQ(delta["code"], "00");

  struct Case {
    int type;
    std::string jawab;
    bool ok;
    const char* answered;  // the flag after the submit
  };
  const std::vector<Case> cases = {
      {1, "t1-b", true, "t"},
      {1, "0", true, "f"},  // choosing nothing clears the answer
      {15, "0", true, "t"},
      {3, "0", true, "t"},
      {2, R"({"text":"my essay","images":[]})", true, "t"},
      {4, R"(["t4-a","t4-c"])", true, "t"},
      {5, R"([["t5-L0","t5-R0"]])", true, "t"},
      {6, "[[[ typed as it is", true, "t"},
      {6, std::string(util::kMaxAnswerBytes + 1, 'x'), false, ""},
      {6, "anything", true, "t"},
      {7, R"({"0":"t7-i1","1":"t7-i0"})", true, "t"},
      // One level deeper than the type's answer can be.
      {4, R"([["t4-a"]])", false, ""},
      {7, R"({"0":{"a":"t7-i1"}})", false, ""},
      {2, R"({"text":"","images":[{"id":["x"],"text":""}]})", false, ""},
      {10, R"([["t10-L0","t10-RX"],["t10-L1",""]])", true, "t"},
      {10, "[]", false, ""},
      {10, R"([["t10-L0"]])", false, ""},
      {10, R"([["a","b","c"]])", false, ""},
      {10, "not json", false, ""},
      {11, R"({"1_1":"x"})", true, "t"},
      {16, R"({"t16-pair0":"t16-o1"})", true, "t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.jawab.substr(0, 60));
    std::string row = RowOf(delta, c.type);
    std::string before = e.Col(row, "jawab");
    auto r = e.Post("submit", {{"id", row}, {"jawab", c.jawab}});
    if (c.ok) {
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(e.Col(row, "jawab"), c.jawab);
      EXPECT_EQ(e.Col(row, "answered"), c.answered);
    } else {
      EXPECT_EQ(r.status, 500);
      EXPECT_EQ(Body(r)["message"], "jawaban tidak valid, you're detected as fraud");
      EXPECT_EQ(e.Col(row, "jawab"), before);
    }
  }

  // The unsure mark changes only itself.
  std::string row1 = RowOf(delta, 6);
  std::string stamp = e.Col(row1, "updated_at");
  ASSERT_EQ(e.Post("ragu", {{"id", row1}, {"ragu", true}}).status, 200);
  EXPECT_EQ(e.Col(row1, "ragu_ragu"), "t");
  EXPECT_EQ(e.Col(row1, "updated_at"), stamp);
  EXPECT_EQ(e.Col(row1, "jawab"), "anything");
  // The delivered sheet shows the stored answer.
  auto shown = Body(e.Delta());
  for (const auto& a : shown["data"]["answers"])
    if (a["id"] == row1) {
      EXPECT_EQ(a["jawab"], "anything");
      EXPECT_EQ(a["ragu"], true);
    }

  // Another pupil with a running session of the same schedule cannot write
  // into this pupil's row; an unknown row is no better.
  std::string other = e.AddPeserta("P-other");
  e.AddSession(other, 10);
  for (const auto& [route, body] : std::vector<std::pair<std::string, json>>{
           {"submit", {{"id", row1}, {"jawab", "hacked"}}}, {"ragu", {{"id", row1}, {"ragu", false}}}}) {
    auto r = e.Post(route, body, other);
    EXPECT_EQ(r.status, 500) << route;
    EXPECT_EQ(Body(r)["message"], "ujian tidak ditemukan, silakan kembali ke halaman sebelumnya");
  }
  EXPECT_EQ(e.Post("submit", {{"id", "no-such-row"}, {"jawab", "x"}}).status, 500);
  EXPECT_EQ(e.Col(row1, "jawab"), "anything");
  EXPECT_EQ(e.Col(row1, "ragu_ragu"), "t");
  // A body that is not the record: bare 400.
  EXPECT_EQ(s.Request("POST", "/api/v1/ujian-peserta/submit", "{oops", e.Auth()).status, 400);

  // Within the 15 seconds of grace an answer still lands; after it, nothing
  // does, and what was acknowledged stays.
  e.MoveStart(3600 + 5);
  EXPECT_EQ(e.Post("submit", {{"id", row1}, {"jawab", "just in time"}}).status, 200);
  e.MoveStart(3600 + 20);
  for (const auto& [route, body] : std::vector<std::pair<std::string, json>>{
           {"submit", {{"id", row1}, {"jawab", "too late"}}}, {"ragu", {{"id", row1}, {"ragu", false}}}}) {
    auto r = e.Post(route, body);
    EXPECT_EQ(r.status, 500) << route;
    EXPECT_EQ(Body(r)["message"], "ujian tidak valid, atau ujian telah selesai dilaksanakan");
  }
  EXPECT_EQ(e.Col(row1, "jawab"), "just in time");
  EXPECT_EQ(e.Col(row1, "ragu_ragu"), "t");
  EXPECT_EQ(e.Col(RowOf(delta, 4), "jawab"), R"(["t4-a","t4-c"])");

  // A finished session takes nothing.
  e.Q("UPDATE siswa_ujians SET status_ujian = 3 WHERE id = " + Lit(e.session_id));
  auto r = e.Post("submit", {{"id", row1}, {"jawab", "after"}});
  EXPECT_EQ(Body(r)["message"], "ujian tidak ditemukan, silakan kembali ke halaman sebelumnya");
  EXPECT_EQ(e.Col(row1, "jawab"), "just in time");
}

// Deep nesting from a tampered page (as much as an answer route takes) must
// neither be stored nor, where it was stored before the limits held, end the
// server on the next sheet.
TEST(AnswerSheet, NestedAnswersAreRefusedAndStoredOnesReadAsEmpty) {
  REQUIRE_DB();
  qvtest::Server s;
  Exam e(s, Mode::kByType, R"({"acak_opsi":false,"acak_soal":false,"token":false,"allow_void":false})", 600);
  auto delta = Body(e.Delta());
  ASSERT_EQ(delta["code"], "00");

  const std::string lists = std::string(60000, '[') + std::string(60000, ']');
  std::string objects;
  for (int i = 0; i < 12000; ++i) objects += R"({"a":)";
  objects += "1" + std::string(12000, '}');
  for (const auto& [type, jawab] : std::vector<std::pair<int, std::string>>{
           {4, lists}, {5, lists}, {7, objects}, {13, lists}, {16, objects}}) {
    SCOPED_TRACE(type);
    std::string row = RowOf(delta, type);
    std::string before = e.Col(row, "jawab");
    auto r = e.Post("submit", {{"id", row}, {"jawab", jawab}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(Body(r)["message"], "jawaban tidak valid, you're detected as fraud");
    EXPECT_TRUE(e.Col(row, "jawab") == before) << "the row changed";
  }

  // Values already in the table: too deep for their type, or too large.
  struct Stored {
    int type;
    std::string sql;  // the stored value
    json shown;       // "jawab" on the sheet
  };
  const std::vector<Stored> stored = {
      {5, "repeat('[', 100000) || repeat(']', 100000)", nullptr},
      {7, R"(repeat('{"a":', 30000) || '1' || repeat('}', 30000))", nullptr},
      {9, R"('{"s":' || repeat('[', 70) || repeat(']', 70) || '}')", nullptr},
      {2, R"('{"text":"' || repeat('x', 70000) || '","images":[]}')", {{"text", ""}, {"images", json::array()}}},
      {6, "repeat('x', 70000)", ""},
  };
  for (const auto& v : stored)
    e.Q("UPDATE jawaban_pesertas SET jawab = " + v.sql + " WHERE id = " + Lit(RowOf(delta, v.type)));
  auto sheet = e.Delta();
  ASSERT_EQ(sheet.status, 200) << sheet.body.substr(0, 200);
  for (const auto& v : stored)
    for (const auto& a : Body(sheet)["data"]["answers"])
      if (a["question"]["tipe_soal"] == v.type) EXPECT_EQ(a["jawab"], v.shown) << v.type;

  // The server still answers: an answer lands, and the time-out scores the
  // paper with those values in it.
  EXPECT_EQ(e.Post("submit", {{"id", RowOf(delta, 4)}, {"jawab", R"(["t4-a"])"}}).status, 200);
  e.MoveStart(605);
  auto late = Body(e.Delta());
  ASSERT_EQ(late["code"], "00") << late;
  EXPECT_EQ(late["data"]["finished"], true);
  EXPECT_EQ(e.Q("SELECT status_ujian FROM siswa_ujians WHERE id = " + Lit(e.session_id)), "3");
}

TEST(AnswerSheet, ParallelDeliveriesOfAFreshSessionBuildOnePaper) {
  REQUIRE_DB();
  qvtest::Server a;
  qvtest::Server b(std::map<std::string, std::string>{{"DB_NAME", a.Database()}});
  Exam e(a, Mode::kByType, R"({"acak_opsi":false,"acak_soal":true,"token":false,"allow_void":false})");
  std::vector<std::future<qvtest::HttpResponse>> calls;
  for (int i = 0; i < 6; ++i)
    calls.push_back(std::async(std::launch::async, [&, i] { return e.Delta(i % 2 ? &b : &a); }));
  int ok = 0;
  for (auto& c : calls) {
    auto r = c.get();
    if (r.status == 200) {
      ++ok;
      continue;
    }
    EXPECT_EQ(Body(r)["message"], "Terjadi kondisi race, permintaan Anda sebelumnya belum selesai, harap tunggu sebentar dan coba lagi");
  }
  EXPECT_GE(ok, 2);  // at least one per server
  EXPECT_EQ(e.Rows(), 16);
  EXPECT_EQ(Body(e.Delta())["data"]["answers"].size(), 16u);
}

TEST(AnswerSheet, PaperCodesDifferWithinASchedule) {
  REQUIRE_DB();
  qvtest::Server s;
  Exam e(s, Mode::kByType);
  // Every code but one is taken by other papers of the schedule: the new
  // paper gets the one left.
  std::string free_code = "13;14;15;16";
  e.Q("INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id, paper_code) "
      "SELECT 'x' || a || '-' || b || '-' || c || '-' || d, " + Lit(e.bank_id) + ", 'q', 'someone', " +
      Lit(e.jadwal_id) + ", a || ';' || b || ';' || c || ';' || d "
      "FROM generate_series(1,16) a, generate_series(1,16) b, generate_series(1,16) c, generate_series(1,16) d "
      "WHERE a < b AND b < c AND c < d AND NOT (a = 13 AND b = 14 AND c = 15 AND d = 16)");
  ASSERT_EQ(Body(e.Delta())["code"], "00");
  EXPECT_EQ(e.Q("SELECT paper_code FROM jawaban_pesertas WHERE peserta_id = " + Lit(e.peserta_id) +
                " AND paper_code IS NOT NULL"),
            free_code);
}

TEST(AnswerSheet, PaperCodesDifferWithinTheBankWhileAnyAreFree) {
  REQUIRE_DB();
  struct Case {
    const char* name;
    std::vector<std::string> free_in_bank;      // codes the bank's other schedule leaves free
    std::vector<std::string> free_in_schedule;  // codes this schedule leaves free ({}: it holds none)
    std::string want;
  };
  const std::vector<Case> cases = {
      {"another schedule of the bank holds all codes but one", {"13;14;15;16"}, {}, "13;14;15;16"},
      {"the bank holds every code: one its schedule does not", {}, {"1;2;3;4"}, "1;2;3;4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::Server s;
    Exam e(s, Mode::kByType);
    e.HoldCodes(e.AddSchedule(), c.free_in_bank);
    if (!c.free_in_schedule.empty()) e.HoldCodes(e.jadwal_id, c.free_in_schedule);
    ASSERT_EQ(Body(e.Delta())["code"], "00");
    EXPECT_EQ(e.PaperCode(e.peserta_id), c.want);
  }
}

TEST(AnswerSheet, PaperCodesOfOneBankStayDistinctUnderParallelBuildsOnTwoServers) {
  REQUIRE_DB();
  qvtest::Server a;
  qvtest::Server b(std::map<std::string, std::string>{{"DB_NAME", a.Database()}});
  Exam e(a, Mode::kByType);
  // Four codes left in the bank; four pupils of two schedules build at once.
  const std::vector<std::string> free = {"1;2;3;4", "5;6;7;8", "9;10;11;12", "13;14;15;16"};
  e.HoldCodes(e.AddSchedule(), free);
  const std::string second = e.AddSchedule();
  std::vector<std::string> pupils = {e.peserta_id};
  for (int i = 1; i < 4; ++i) {
    pupils.push_back(e.AddPeserta("P-par-" + std::to_string(i)));
    e.AddSession(pupils.back(), 10, i % 2 ? second : "");
  }
  std::vector<std::future<qvtest::HttpResponse>> calls;
  for (std::size_t i = 0; i < pupils.size(); ++i)
    calls.push_back(std::async(std::launch::async, [&, i] {
      return (i % 2 ? b : a).Get("/api/v1/ujian-peserta/delta", e.Auth(pupils[i]));
    }));
  for (auto& call : calls) {
    auto r = call.get();
    EXPECT_EQ(r.status, 200) << r.body;
  }
  std::set<std::string> got;
  for (const auto& p : pupils) got.insert(e.PaperCode(p));
  EXPECT_EQ(got, std::set<std::string>(free.begin(), free.end()));
}

// A server keeps what a bank's papers are built from between papers: an edit
// of the bank's questions, options, blueprint or order, made by either server
// or straight in the database, reaches the next paper built on both.
TEST(AnswerSheet, BankEditsReachTheNextPaperOnEveryServer) {
  REQUIRE_DB();
  struct Case {
    const char* name;
    Mode mode;
    std::vector<std::string> before;  // SQL run before the first papers
    std::vector<std::string> edit;    // SQL run between the papers ("": the other server deletes "t6-q")
    std::string probe;                // SQL of one pupil's paper; "$P" is the pupil
    std::string was, now;             // what it gives before and after the edit
  };
  const std::string rows = "SELECT count(*) FROM jawaban_pesertas WHERE peserta_id = '$P'";
  const std::vector<Case> cases = {
      {"a question deleted by the other server", Mode::kByType, {}, {""}, rows, "16", "15"},
      {"a question deleted", Mode::kManual, {}, {"DELETE FROM soals WHERE id = 't6-q'"}, rows, "16", "15"},
      {"a question's options deleted", Mode::kByType, {},
       {"DELETE FROM jawaban_soals WHERE soal_id = 't11-q'"}, rows, "16", "15"},
      {"a question's options added", Mode::kByType, {"DELETE FROM jawaban_soals WHERE soal_id = 't11-q'"},
       {"INSERT INTO jawaban_soals (id, soal_id, text_jawaban, created_at) SELECT 'again', 't11-q', "
        "text_jawaban, now() FROM jawaban_soals WHERE soal_id = 't12-q'"},
       rows, "15", "16"},
      {"an essay no longer answered on paper", Mode::kByType, {},
       {"UPDATE soals SET paper_answer = false WHERE id = 't2-q'"},
       "SELECT count(paper_code) FROM jawaban_pesertas WHERE peserta_id = '$P'", "1", "0"},
      {"a blueprint item emptied", Mode::kCompetence, {},
       {"UPDATE competence_items SET total_soal = 0 WHERE tipe_soal = 6"}, rows, "16", "15"},
      {"a blueprint edited while the bank pointed elsewhere", Mode::kCompetence, {},
       {"UPDATE banksoals SET competence_id = 'x' || competence_id",
        "UPDATE competence_items SET total_soal = 0 WHERE tipe_soal = 6",
        "UPDATE banksoals SET competence_id = substr(competence_id, 2)"},
       rows, "16", "15"},
      {"the bank's order changed", Mode::kByType, {}, {"UPDATE banksoals SET sequence_type = 1"},
       "SELECT soal_id FROM jawaban_pesertas WHERE peserta_id = '$P' ORDER BY created_at LIMIT 1", "t1-q", "t16-q"},
      // A school's database set up before the counters: papers are built from what is read for each.
      {"a database without the counters", Mode::kManual,
       {"DROP FUNCTION soals_paper_inputs, jawaban_soals_paper_inputs, competence_items_paper_inputs, "
        "banksoals_paper_inputs CASCADE",
        "DROP FUNCTION paper_inputs_bump", "DROP TABLE paper_input_versions"},
       {"DELETE FROM soals WHERE id = 't6-q'"}, rows, "16", "15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::Server a;
    qvtest::Server b(std::map<std::string, std::string>{{"DB_NAME", a.Database()}});
    Exam e(a, c.mode);
    for (const auto& sql : c.before) e.Q(sql);
    auto probe = [&](const std::string& pupil) {
      return e.Q(std::regex_replace(c.probe, std::regex(R"(\$P)"), pupil));
    };
    // A paper built on each server, then the edit, then one more on each.
    auto paper = [&](const qvtest::Server& on, const std::string& no) {
      std::string pupil = e.AddPeserta(no);
      e.AddSession(pupil, 10);
      auto r = on.Get("/api/v1/ujian-peserta/delta", e.Auth(pupil));
      EXPECT_EQ(r.status, 200) << r.body;
      return probe(pupil);
    };
    EXPECT_EQ(paper(a, "P-a1"), c.was);
    EXPECT_EQ(paper(b, "P-b1"), c.was);
    for (const auto& sql : c.edit) {
      if (!sql.empty()) {
        e.Q(sql);
        continue;
      }
      auto admin = qvtest::CreateAdmin(a.Database());
      auto h = admin.Auth();
      h.emplace_back("Content-Type", "application/json");
      auto r = b.Request("POST", "/api/v1/soals/delete", json{{"id", {"t6-q"}}}.dump(), h);
      ASSERT_EQ(r.status, 200) << r.body;
    }
    EXPECT_EQ(paper(a, "P-a2"), c.now);
    EXPECT_EQ(paper(b, "P-b2"), c.now);
  }
}

TEST(AnswerSheet, DeliveryWithoutRunningSessionAndAfterTheTimeLimit) {
  REQUIRE_DB();
  qvtest::Server s;
  Exam e(s, Mode::kByType, R"({"acak_opsi":false,"acak_soal":false,"token":false,"allow_void":false})", 600);
  auto nobody = s.Get("/api/v1/ujian-peserta/delta", e.Auth(e.AddPeserta("P-none")));
  EXPECT_EQ(nobody.status, 400);
  EXPECT_EQ(Body(nobody)["code"], "17");
  EXPECT_EQ(Body(nobody)["message"], "ujian tidak ditemukan, silakan kembali ke halaman sebelumnya");

  ASSERT_EQ(Body(e.Delta())["code"], "00");
  std::string row = RowOf(Body(e.Delta()), 6);
  ASSERT_EQ(e.Post("submit", {{"id", row}, {"jawab", "kept"}}).status, 200);
  e.MoveStart(605);
  auto late = Body(e.Delta());
  ASSERT_EQ(late["code"], "00") << late;
  EXPECT_EQ(late["data"]["finished"], true);
  EXPECT_EQ(e.Q("SELECT status_ujian FROM siswa_ujians WHERE id = " + Lit(e.session_id)), "3");
  EXPECT_EQ(e.Col(row, "jawab"), "kept");
  auto after = e.Delta();
  EXPECT_EQ(after.status, 400);
  EXPECT_EQ(Body(after)["code"], "17");
}

TEST(AnswerSheet, EssayPhotos) {
  REQUIRE_DB();
  qvtest::Server s;
  Exam e(s, Mode::kByType);
  auto delta = Body(e.Delta());
  std::string essay = RowOf(delta, 2), choice = RowOf(delta, 1);
  ASSERT_EQ(e.Post("submit", {{"id", essay}, {"jawab", R"({"text":"typed","images":[]})"}}).status, 200);
  const std::string png = Image("png", 2, 2), jpeg = Image("jpeg", 3, 2);
  auto count_files = [&] { return StoredPhotos(s); };

  auto one = Body(e.Post("upload", {{"id", essay}, {"base64", png}}));
  ASSERT_EQ(one["code"], "00") << one;
  auto two = Body(e.Post("upload", {{"id", essay}, {"base64", jpeg}}));
  ASSERT_EQ(two["code"], "00") << two;
  for (const auto& r : {one, two}) {
    std::string path = r["data"]["image"]["text"];
    EXPECT_TRUE(std::regex_match(path, std::regex(R"(student-answers/[0-9a-f-]{36}\.png)"))) << path;
    EXPECT_EQ(r["data"]["url"], "http://127.0.0.1:" + std::to_string(s.Port()) + "/wormhole/" + path);
    EXPECT_EQ(r["data"]["image"]["id"].get<std::string>().size(), 26u);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(s.StoragePath()) / path));
  }
  auto stored = json::parse(e.Col(essay, "jawab"));
  EXPECT_EQ(stored["text"], "typed");
  ASSERT_EQ(stored["images"].size(), 2u);
  EXPECT_EQ(stored["images"][0]["id"], one["data"]["image"]["id"]);
  EXPECT_EQ(stored["images"][1]["id"], two["data"]["image"]["id"]);
  EXPECT_EQ(count_files(), 2);

  // Refusals store no file: not an essay, another pupil's row, not an image,
  // too many pixels, after the time limit.
  std::string other = e.AddPeserta("P-other");
  e.AddSession(other, 10);
  const std::string big = Image("png", 4097, 1);
  struct Refusal {
    std::string row, base64, peserta, message;
  };
  const std::string not_found = "ujian tidak ditemukan, silakan kembali ke halaman sebelumnya";
  for (const auto& c : std::vector<Refusal>{{choice, png, "", not_found},
                                            {essay, png, other, not_found},
                                            {essay, "data:image/gif;base64,R0lGODlhAQABAAAAACw=", "", "invalid image, extension not support"},
                                            {essay, big, "", "invalid image, dimensions too large"}}) {
    auto r = e.Post("upload", {{"id", c.row}, {"base64", c.base64}}, c.peserta);
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(Body(r)["message"], c.message);
  }
  e.MoveStart(3600 + 20);
  EXPECT_EQ(Body(e.Post("upload", {{"id", essay}, {"base64", png}}))["message"],
            "ujian tidak valid, atau ujian telah selesai dilaksanakan");
  EXPECT_EQ(count_files(), 2);
  EXPECT_EQ(json::parse(e.Col(essay, "jawab"))["images"].size(), 2u);
}

// Whatever a pupil sends, its photos stay bounded: one decode at a time per
// pupil (uploads sent together are refused with the plea to try again) and at
// most ten photos on one essay answer. No refusal leaves a file behind.
TEST(AnswerSheet, EssayPhotoLimits) {
  REQUIRE_DB();
  qvtest::Server s;
  Exam e(s, Mode::kByType);
  std::string essay = RowOf(Body(e.Delta()), 2);
  const std::string png = Image("png", 2, 2);
  const std::string busy =
      "Terjadi kondisi race, permintaan Anda sebelumnya belum selesai, harap tunggu sebentar dan coba lagi";
  const std::string full = "jumlah foto untuk jawaban ini sudah mencapai batas";
  auto upload = [&] { return e.Post("upload", {{"id", essay}, {"base64", png}}); };

  std::vector<std::future<qvtest::HttpResponse>> together;
  for (int i = 0; i < 16; ++i) together.push_back(std::async(std::launch::async, upload));
  int stored = 0;
  for (auto& f : together) {
    auto r = f.get();
    if (Body(r)["code"] == "00") {
      ++stored;
      continue;
    }
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_TRUE(Body(r)["message"] == busy || Body(r)["message"] == full) << r.body;
  }
  EXPECT_GE(stored, 1);
  EXPECT_LE(stored, 10);
  EXPECT_EQ(json::parse(e.Col(essay, "jawab"))["images"].size(), static_cast<std::size_t>(stored));
  EXPECT_EQ(StoredPhotos(s), stored);

  for (; stored < 10; ++stored) ASSERT_EQ(Body(upload())["code"], "00");
  auto over = upload();
  EXPECT_EQ(over.status, 500);
  EXPECT_EQ(Body(over)["message"], full);
  EXPECT_EQ(json::parse(e.Col(essay, "jawab"))["images"].size(), 10u);
  EXPECT_EQ(StoredPhotos(s), 10);
}

// A photo costs what its rows do, not its frame: a 16-bit 4096 x 4096 PNG of
// zeros (174 KB of body; decoded whole it took 128 MiB at 16 bits and 64 MiB
// again at 8) and a real 4096 x 4096 photo (9 MB of body; 48 MiB decoded)
// are stored as 8-bit PNGs of their size while the server's peak memory
// rises by the handling of the bodies, not by their frames.
TEST(AnswerSheet, EssayPhotosCostTheirRowsNotTheirFrames) {
  REQUIRE_DB();
  qvtest::Server s;
  Exam e(s, Mode::kByType);
  std::string essay = RowOf(Body(e.Delta()), 2);
  ASSERT_EQ(Body(e.Post("upload", {{"id", essay}, {"base64", Image("png", 2, 2)}}))["code"], "00");
  namespace pics = qvtest::pictures;
  struct Case {
    const char* name;
    std::string data_url;
    long most_mib;  // the server's peak memory rise once it is stored
  } cases[] = {
      {"16-bit RGBA zeros",
       "data:image/png;base64," + util::Base64Encode(pics::Png({"", 4096, 4096, 6, 16, false, false, true})), 16},
      {"photo", "data:image/jpeg;base64," + util::Base64Encode(pics::Jpeg({"", 4096, 4096, 3})), 64},
  };
  const long before = qvtest::PeakMemoryMiB(s.Pid());
  ASSERT_GT(before, 0);
  for (const auto& c : cases) {
    auto r = Body(e.Post("upload", {{"id", essay}, {"base64", c.data_url}}));
    ASSERT_EQ(r["code"], "00") << c.name << ": " << r;
    const std::string stored = qvtest::ReadFile(s.StoragePath() + "/" + r["data"]["image"]["text"].get<std::string>());
    int w = 0, h = 0, n = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(stored.data());
    ASSERT_TRUE(stbi_info_from_memory(data, static_cast<int>(stored.size()), &w, &h, &n)) << c.name;
    EXPECT_EQ(w, 4096) << c.name;
    EXPECT_EQ(h, 4096) << c.name;
    EXPECT_FALSE(stbi_is_16_bit_from_memory(data, static_cast<int>(stored.size()))) << c.name;
    EXPECT_LT(qvtest::PeakMemoryMiB(s.Pid()) - before, c.most_mib) << c.name << ": decoded whole";
  }
}

// A server whose decodes share 32 MiB and two places, so that pictures past
// the costly kind's bound (a quarter: 8 MiB) and a class's photos waiting
// their turn are cheap to make.
std::map<std::string, std::string> SmallDecodeBudget() {
  return {{"STORAGE_IMAGE_DECODE_MEMORY", std::to_string(32 << 20)}, {"STORAGE_IMAGE_DECODE_PLACES", "2"}};
}

// `n` more pupils of the exam, each with a running session, and the essay row
// of each one's paper.
std::vector<std::pair<std::string, std::string>> PupilsWithEssays(Exam& e, const std::string& prefix, int n) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < n; ++i) {
    std::string p = e.AddPeserta(prefix + std::to_string(i));
    e.AddSession(p, 10);
    auto delta = e.s.Get("/api/v1/ujian-peserta/delta", e.Auth(p));
    out.emplace_back(p, RowOf(Body(delta), 2));
  }
  return out;
}

std::string DataUrl(const std::string& media, const std::string& bytes) {
  return "data:image/" + media + ";base64," + util::Base64Encode(bytes);
}

// Pictures held whole (progressive JPEG, interlaced PNG) and CMYK ones cost
// more than a photo: one of them may hold a quarter of the decode memory,
// and one past it is refused at once, leaving no file; within it they are
// stored like any photo.
TEST(AnswerSheet, CostlyPicturesHaveASmallerBound) {
  REQUIRE_DB();
  qvtest::Server s(SmallDecodeBudget());
  Exam e(s, Mode::kByType);
  std::string essay = RowOf(Body(e.Delta()), 2);
  namespace pics = qvtest::pictures;
  const std::string refused = "invalid image, a progressive, interlaced or CMYK image is decoded whole and this one takes ";
  struct Case {
    const char* name;
    std::string data_url;
    bool stored;
  } cases[] = {
      {"progressive CMYK, 9.7 MB held whole", DataUrl("jpeg", pics::Jpeg({"", 1100, 1100, 4, true})), false},
      {"progressive colour, 12.6 MB held whole", DataUrl("jpeg", pics::Jpeg({"", 2048, 2048, 3, true})), false},
      {"interlaced PNG, 8.7 MB held whole", DataUrl("png", pics::Png({"", 1700, 1700, 2, 8, true, false, true})), false},
      {"progressive colour, 3 MB held whole", DataUrl("jpeg", pics::Jpeg({"", 1000, 1000, 3, true})), true},
      {"baseline CMYK, read by rows", DataUrl("jpeg", pics::Jpeg({"", 2048, 2048, 4})), true},
  };
  int stored = 0;
  for (const auto& c : cases) {
    auto r = e.Post("upload", {{"id", essay}, {"base64", c.data_url}});
    if (c.stored) {
      EXPECT_EQ(Body(r)["code"], "00") << c.name << ": " << r.body;
      ++stored;
    } else {
      EXPECT_EQ(r.status, 500) << c.name << ": " << r.body;
      const std::string message = Body(r)["message"];
      EXPECT_EQ(message.rfind(refused, 0), 0u) << c.name << ": " << message;
      EXPECT_NE(message.find("more than the 8388608 bytes the server gives one such image"), std::string::npos)
          << c.name << ": " << message;
    }
    EXPECT_EQ(StoredPhotos(s), stored) << c.name;
  }
  EXPECT_EQ(json::parse(e.Col(essay, "jawab"))["images"].size(), static_cast<std::size_t>(stored));
}

// Photos wait for their turn instead of being refused by a line of fixed
// length: pupils looping the costliest pictures within the bound take at
// most half the decode places, so an honest pupil's photos are all stored
// beside them, and theirs are stored too; a class's photos sent at the same
// moment, more than the decode places and any short line, are all stored.
TEST(AnswerSheet, PhotosTakeTheirTurn) {
  REQUIRE_DB();
  qvtest::Server s(SmallDecodeBudget());
  Exam e(s, Mode::kByType);
  const std::string honest_essay = RowOf(Body(e.Delta()), 2);
  namespace pics = qvtest::pictures;
  const auto hostile = PupilsWithEssays(e, "P-hostile-", 10);
  // 5.1 MB held whole, with the decoder's own share near the bound.
  const std::string costly = DataUrl("jpeg", pics::Jpeg({"", 800, 800, 4, true}));
  const std::string photo = DataUrl("jpeg", pics::Jpeg({"", 1600, 1200, 3}));

  const std::string full = "jumlah foto untuk jawaban ini sudah mencapai batas";
  const std::string busy = "server sedang memproses banyak foto, silakan coba lagi sebentar lagi";
  std::atomic<bool> stop{false};
  std::vector<std::future<std::map<std::string, int>>> loops;  // outcome -> count
  for (const auto& [pupil, essay] : hostile)
    loops.push_back(std::async(std::launch::async, [&, pupil = pupil, essay = essay] {
      // Until the honest pupil is done and this one has stored a picture,
      // or its answer holds all it may.
      std::map<std::string, int> seen;
      for (int sent = 0; sent < 200 && !(stop && seen.count("stored")) && !seen.count(full); ++sent) {
        auto r = e.Post("upload", {{"id", essay}, {"base64", costly}}, pupil);
        ++seen[Body(r)["code"] == "00" ? "stored" : Body(r)["message"].get<std::string>()];
      }
      return seen;
    }));
  for (int i = 0; i < 4; ++i) {
    auto r = e.Post("upload", {{"id", honest_essay}, {"base64", photo}});
    EXPECT_EQ(Body(r)["code"], "00") << "honest photo " << i << ": " << r.body;
  }
  stop = true;
  const std::set<std::string> allowed = {"stored", full, busy};
  for (auto& loop : loops) {
    auto seen = loop.get();
    EXPECT_GE(seen["stored"], 1) << "a costly picture never had its turn";
    for (const auto& [what, n] : seen) EXPECT_TRUE(allowed.count(what)) << what;
  }

  // Twenty-four pupils send a photo at the same moment.
  const auto together = PupilsWithEssays(e, "P-class-", 24);
  const std::string large = DataUrl("jpeg", pics::Jpeg({"", 2048, 1536, 3}));
  std::vector<std::future<qvtest::HttpResponse>> sent;
  for (const auto& [pupil, essay] : together)
    sent.push_back(std::async(std::launch::async, [&, pupil = pupil, essay = essay] {
      return e.Post("upload", {{"id", essay}, {"base64", large}}, pupil);
    }));
  for (auto& f : sent) {
    auto r = f.get();
    EXPECT_EQ(Body(r)["code"], "00") << r.body;
  }
}

}  // namespace

}  // namespace integration_answer_sheet
