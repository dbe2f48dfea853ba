// The correction desk and the result routes over HTTP against the real
// binary, with the fake chat-completion vendor: correction lists with the
// similarity figure and the agree/disagree reference, manual correction in
// percent and competence mode (repeated and raced), the model's opinion,
// paper scans with their crops and codes, result lists, previews and
// regeneration.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "support/ai_server.hpp"
#include "support/harness.hpp"
#include "support/site.hpp"
#include "support/uploads.hpp"

namespace integration_evaluation {

namespace {

using nlohmann::json;

// The three refusals are compared word for word with the message in the response, so rewording one
// on the server breaks these tests. They all arrive with status 500, also the missing permission
// and the validation error. A body that is not JSON at all is the exception and gives 400.
const char* kPermission = "Anda tidak diperbolehkan untuk melakukan aksi ini";
const char* kChecked = "jawaban peserta telah dicheck";
const char* kValidation = "beberapa data yang dikirim tidak valid, pastikan semua field terisi";

// One finished exam of bank "b" (subject "m", whose corrector is `admin`):
// an essay "a1" (reference "<p>abc</p>", answer "abd", paper code "PC1") and
// an agree/disagree answer "a9", both unchecked; result "h" with 50 automatic
// points of 100 and a duration of 10m0s.
class Desk : public qvtest::AiServerTest {
 protected:
  // The key the server must send on to the vendor. AiCheckScenarios looks for this same text in
  // the recorded Authorization header, so the two have to change together.
  Settings Own() const override { return {{"OPEN_AI_ACCESS_KEY", "sk-desk-key"}}; }

  // Rows go in with fixed ids because the tests address them directly in SQL and in URLs. Several
  // expectations rest on figures set here, above all the weights and maxima of the bank and the 50
  // automatic points, so a change in the seed shifts results in more than one test.
  void Seed() override {
    // A second admin who is not among the subject's correctors. The corrector routes must show
    // this admin an empty list or refuse with kPermission.
    stranger = qvtest::CreateAdmin(server->Database());
    Sql("INSERT INTO jurusans (id, kode, nama) VALUES ('J1', 'IPA', 'Ilmu Alam')");
    Sql("INSERT INTO pesertas (id, no_ujian, nama, jurusan_id) VALUES ('p1', 'N-1', 'Siswa Satu', 'J1'), "
        "('p2', 'N-2', 'Siswa Dua', '')");
    // The correctors column holds a JSON array of admin ids as text. Membership of this array is
    // what separates `admin` from `stranger`.
    Sql("INSERT INTO matpels (id, nama, correctors) VALUES ('m', 'Biologi', '[\"" + admin.id + "\"]')");
    // The weights and maxima give the value of one question in percent mode: essays carry 30 over
    // 4 questions, so 30 / 4 = 7.5 points apiece, and agree/disagree carries 20 over 1 question,
    // so 20 points.
    Sql("INSERT INTO banksoals (id, kode_banksoal, matpel_id, persen, code02_max, code09_max) VALUES ('b', 'B-01', "
        "'m', '{\"esay\":30,\"setuju_tidak\":20,\"pilihan_ganda\":50}', 4, 1)");
    Sql("INSERT INTO jadwals (id, banksoal_id, alias, tanggal, mulai, lama, status_ujian, view_result, participant, "
        "created_at) VALUES ('j', '[\"b\"]', 'Ujian Akhir', '2026-01-01', '07:00', 3600, 1, true, 'CP', now())");
    // Both rows are written by one statement, where now() is the same instant, so the extra
    // millisecond gives the second question a later created_at and the order by creation is fixed.
    // The same trick is used for the answers further down.
    Sql("INSERT INTO soals (id, banksoal_id, tipe_soal, pertanyaan, supports, created_at) VALUES "
        "('q1', 'b', 2, 'Jelaskan?', '{\"REF_ESAY\":\"<p>abc</p>\"}', now()), "
        "('q9', 'b', 9, 'Setuju?', NULL, now() + interval '1 ms')");
    // The options are stored with s2 before s1 on purpose: the reference is expected as
    // {"s1":"A","s2":"B"}, keyed by option id and independent of the stored order.
    Sql("INSERT INTO jawaban_soals (id, soal_id, text_jawaban, created_at) VALUES ('o9', 'q9', "
        "'[{\"id\":\"s2\",\"text\":\"B\"},{\"id\":\"s1\",\"text\":\"A\"}]', now())");
    // Finished (status 3) after ten of the sixty minutes: 07:00 to 07:10 leaves 3600 - 600 = 3000
    // seconds. Regeneration has to leave these values as they are.
    Sql("INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, status_ujian, mulai_ujian, "
        "mulai_ujian_shadow, selesai_ujian, sisa_waktu, last_part, created_at, updated_at) VALUES ('su', 'p1', 'j', "
        "'b', 3, '2026-01-01 07:00:00', '2026-01-01 07:00:00', '2026-01-01 07:10:00', 3000, 1, now(), now())");
    // check_point equals check_point_auto, 50 of 100, so whatever a correction adds can be read
    // straight off check_point.
    Sql("INSERT INTO hasil_ujians (id, ujian_id, banksoal_id, peserta_id, jadwal_id, check_point_max, check_point, "
        "check_point_auto, code15_correct, code16_point, duration, created_at, updated_at) VALUES ('h', 'su', 'b', "
        "'p1', 'j', 100, 50, 50, 2, 1.5, '10m0s', now(), now())");
    Sql("INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id, jawab, answered, paper_code, "
        "created_at) VALUES ('a1', 'b', 'q1', 'p1', 'j', '{\"text\":\"abd\",\"images\":[]}', true, 'PC1', now()), "
        "('a9', 'b', 'q9', 'p1', 'j', '{\"s1\":\"1\"}', true, NULL, now() + interval '1 ms')");
  }

  // Sends as `admin` unless `who` is given. A null `body`, the default, means an empty request
  // body without a Content-Type, which is why GET calls that need another admin pass nullptr in
  // its place. The text is always produced by dump(), so malformed JSON has to go through
  // server->Request directly.
  qvtest::HttpResponse Call(const std::string& method, const std::string& target, const json& body = nullptr,
                            const qvtest::Admin* who = nullptr) const {
    auto h = (who ? *who : admin).Auth();
    if (!body.is_null()) h.emplace_back("Content-Type", "application/json");
    return server->Request(method, target, body.is_null() ? "" : body.dump(), h);
  }

  // Posts the archive as the multipart field "master" to bank "b" and returns the raw response, so
  // a test can read either the crops or the refusal from it.
  qvtest::HttpResponse UploadScans(const std::string& zip) const {
    return qvtest::PostFile(*server, "/api/v1/evaluations/b/answer-paper", admin.Auth(), "master", "scans.zip", zip, {},
                            "application/zip");
  }

  qvtest::Admin stranger;
};

// Write callback for stb, with the target string passed as `ctx`. The encoder may hand over its
// output in several pieces, so the bytes are appended and not assigned.
void AppendBytes(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// A JPEG (or PNG) of w x h pixels with a gradient.
std::string Picture(int w, int h, bool png = false) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
  // The remainder by 251 keeps each value within 0..250, so the cast to a byte loses nothing. The
  // content depends on the index alone, so equal sizes give equal pictures.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 7 % 251);
  std::string out;
  if (png)
    stbi_write_png_to_func(&AppendBytes, &out, w, h, 3, px.data(), w * 3);
  else
    stbi_write_jpg_to_func(&AppendBytes, &out, w, h, 3, px.data(), 80);
  return out;
}

// Checks what a corrector sees before grading: the list of banks, then the answers of one bank by
// question type. The same requests from `stranger` show the two ways of withholding: the bank list
// is merely empty, while opening the bank is refused.
TEST_F(Desk, CorrectionListsShowCorrectableBanksWithSimilarityAndReference) {
  auto banks = qvtest::Data(Call("GET", "/api/v1/evaluations"));
  // The total is 1 although two answers of the bank wait for correction, so it is not a count of
  // unchecked answers.
  EXPECT_EQ(banks, json::parse(R"([{"id":"b","banksoal_code":"B-01","total":1}])"));
  EXPECT_EQ(qvtest::Data(Call("GET", "/api/v1/evaluations?ts=9")), banks);
  EXPECT_EQ(qvtest::Data(Call("GET", "/api/v1/evaluations", nullptr, &stranger)), json::array());

  // qt picks the question type, here 2 for essays. The response is kept whole because the number
  // format can be checked in the raw text alone; once parsed, 33.33333333333333 and an exponent
  // form of it would be equal.
  auto essays = Call("GET", "/api/v1/evaluations/b?qt=2");
  // The figure as the client reads it: shortest round trip, no exponent.
  EXPECT_NE(essays.body.find("\"similar\":33.33333333333333,"), std::string::npos) << essays.body;
  auto page = qvtest::Data(essays);
  EXPECT_EQ(page["total"], 1);
  ASSERT_EQ(page["data"].size(), 1u);
  const auto& e = page["data"][0];
  EXPECT_EQ(e["id"], "a1");
  EXPECT_EQ(e["reference"], "<p>abc</p>");
  // The answer travels as a string that itself holds JSON. Both sides are parsed before comparing,
  // so key order and spacing do not matter.
  EXPECT_EQ(json::parse(e["jawab"].get<std::string>()), json::parse(R"({"text":"abd","images":[]})"));
  EXPECT_EQ(e["paper_code"], "PC1");
  EXPECT_EQ(e["ai_opinion"], "");

  auto agree = qvtest::Data(Call("GET", "/api/v1/evaluations/b?qt=9"));
  ASSERT_EQ(agree["data"].size(), 1u);
  // The reference is a string too, compared as text, so here the key order does count.
  EXPECT_EQ(agree["data"][0]["reference"], R"({"s1":"A","s2":"B"})");
  EXPECT_EQ(agree["data"][0]["similar"], 0);
  EXPECT_EQ(qvtest::Data(Call("GET", "/api/v1/evaluations/b"))["data"], json::array());  // no "qt": type 0

  qvtest::ExpectFail(Call("GET", "/api/v1/evaluations/b?qt=2", nullptr, &stranger), 500, kPermission);
}

// Two more essays of the same exam: three in all, two to a page. The second
// page says how many rows it holds in "to", not where its last row stands.
TEST_F(Desk, CorrectionListPagesCountTheirOwnRows) {
  Sql("INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id, jawab, answered, created_at) "
      "VALUES ('a2', 'b', 'q1', 'p1', 'j', '{\"text\":\"x\"}', true, now() + interval '2 ms'), "
      "('a3', 'b', 'q1', 'p1', 'j', '{\"text\":\"y\"}', true, now() + interval '3 ms')");
  // With perPage = 2, "from" is (page - 1) * 2 + 1 even past the end: page 3 holds nothing and
  // still says 5, with "to" at 0. Page 2 starts at row 3 and holds one row, hence 3 and 1.
  struct Case {
    int page;
    std::vector<std::string> ids;
    int from, to;
  } cases[] = {{1, {"a1", "a2"}, 1, 2}, {2, {"a3"}, 3, 1}, {3, {}, 5, 0}};
  for (const Case& c : cases) {
    auto page = qvtest::Data(Call("GET", "/api/v1/evaluations/b?qt=2&perPage=2&page=" + std::to_string(c.page)));
    std::vector<std::string> ids;
    for (const auto& e : page["data"]) ids.push_back(e["id"].get<std::string>());
    EXPECT_EQ(ids, c.ids) << "page " << c.page;
    EXPECT_EQ(page["from"], c.from) << "page " << c.page;
    EXPECT_EQ(page["to"], c.to) << "page " << c.page;
    EXPECT_EQ(page["last_page"], 2) << "page " << c.page;
    EXPECT_EQ(page["total"], 3) << "page " << c.page;
  }
}

// Follows one correction through the three places it writes: the answer row, the totals of the
// result and the correction log. The client sends a fraction of full marks, and the server turns
// it into points, from the bank's weight and maximum in percent mode or from the competence item's
// own points.
TEST_F(Desk, ManualCorrectionInPercentAndCompetenceMode) {
  struct Case {
    const char* name;
    std::string setup;  // SQL run first
    const char* answer;
    double fraction;
    const char* answer_row;  // point:checked:iscorrect after
    const char* result;      // manual, code02 point/correct, code09 point/correct, check_point
  };
  // Half marks on an essay give 0.5 * 7.5 = 3.75, and (50 + 3.75) of 100 makes 53.75. An answer
  // counts as correct at fraction 1, not at 0.5. Full marks give 57.5 / 100 * 100, which in
  // doubles is 57.49999999999999, so the order of the arithmetic matters. A maximum of 0 yields 0
  // points but still counts the answer as correct, and a result with nothing to attain gets 0
  // instead of a division by zero. In competence mode the item's 5 points replace the weight: 5 *
  // 0.5 = 2.5.
  const Case cases[] = {
      {"essay, half marks", "", "a1", 0.5, "3.75:true:false", "3.75 3.75 0 0 0 53.75"},
      {"essay, full marks", "", "a1", 1, "7.5:true:true", "7.5 7.5 1 0 0 57.49999999999999"},
      {"agree/disagree, full marks", "", "a9", 1, "20:true:true", "20 0 0 20 1 70"},
      {"essay, no maximum", "UPDATE banksoals SET code02_max = 0", "a1", 1, "0:true:true", "0 0 1 0 0 50"},
      {"essay, competence item", "INSERT INTO competence_items (id, competence_id, point) VALUES ('ci', 'c', 5);"
       "UPDATE banksoals SET competence_id = 'c'; UPDATE soals SET competence_item_id = 'ci'", "a1", 0.5,
       "2.5:true:false", "2.5 2.5 0 0 0 52.5"},
      {"result with nothing to attain", "UPDATE hasil_ujians SET check_point_max = 0", "a1", 1, "7.5:true:true",
       "7.5 7.5 1 0 0 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database and mostly the same answer. Without this reset the second case
    // would be refused with kChecked, and points, counters and log rows would add up from case to
    // case.
    Sql("UPDATE jawaban_pesertas SET checked = false, point = 0, iscorrect = false; DELETE FROM check_answers;"
        "UPDATE hasil_ujians SET check_point_max = 100, check_point = 50, check_point_manual = 0, code02_point = 0, "
        "code02_correct = 0, code09_point = 0, code09_correct = 0; UPDATE banksoals SET code02_max = 4, "
        "competence_id = NULL; UPDATE soals SET competence_item_id = NULL; DELETE FROM competence_items");
    // Has to follow the reset, which would otherwise put back the very columns the case changes.
    if (!c.setup.empty()) Sql(c.setup);
    auto r = Call("POST", "/api/v1/evaluations", {{"id", c.answer}, {"point", c.fraction}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Sql(std::string("SELECT point || ':' || checked || ':' || iscorrect FROM jawaban_pesertas WHERE id = '") +
                  c.answer + "'"),
              c.answer_row);
    EXPECT_EQ(Sql("SELECT check_point_manual || ' ' || code02_point || ' ' || code02_correct || ' ' || code09_point || "
                  "' ' || code09_correct || ' ' || check_point FROM hasil_ujians"),
              c.result);
    // With a single log row max() and bool_and() simply return its values, while the leading count
    // proves that there is just one. The opinion is null because no AI check ran before the
    // correction.
    EXPECT_EQ(Sql("SELECT count(*) || ' ' || max(corrected_by) || ' ' || max(jawab_id) || ' ' || "
                  "bool_and(ai_opinion IS NULL) FROM check_answers"),
              "1 " + admin.id + " " + c.answer + " true");
  }
}

// Covers the ways a correction is turned down, first by its input and its sender, then because the
// answer was graded in the meantime. The order matters: the refusals must leave "a1" unchecked, or
// the race below would have no winner.
TEST_F(Desk, ManualCorrectionRefusals) {
  // Outside 0..1, not a corrector: nothing written.
  for (double bad : {1.5, -1.0}) qvtest::ExpectFail(Call("POST", "/api/v1/evaluations", {{"id", "a1"}, {"point", bad}}), 500, kValidation);
  qvtest::ExpectFail(Call("POST", "/api/v1/evaluations", {{"id", "a1"}, {"point", 1}}, &stranger), 500, kPermission);
  EXPECT_EQ(Sql("SELECT count(*) FROM check_answers"), "0");
  // A boolean column read on its own comes back as "f", while one joined into text with || reads
  // "false", as in the other checks of this test file.
  EXPECT_EQ(Sql("SELECT checked FROM jawaban_pesertas WHERE id = 'a1'"), "f");
  auto bad = server->Request("POST", "/api/v1/evaluations", "{not json", admin.Auth());
  EXPECT_EQ(bad.status, 400);

  // Raced: one correction wins, the other finds the answer checked.
  auto a = std::async(std::launch::async, [&] { return Call("POST", "/api/v1/evaluations", {{"id", "a1"}, {"point", 1}}); });
  // std::launch::async runs each request on its own thread, so the two can overlap. Either may
  // win, which is why the loop below counts successes and does not expect a certain one.
  auto b = std::async(std::launch::async, [&] { return Call("POST", "/api/v1/evaluations", {{"id", "a1"}, {"point", 1}}); });
  int ok = 0;
  for (auto r : {a.get(), b.get()}) {
    if (r.status == 200) {
      ++ok;
    } else {
      qvtest::ExpectFail(r, 500, kChecked);
    }
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(Sql("SELECT count(*) FROM check_answers"), "1");
  // One correction's worth: 7.5 points and one correct answer. Had both gone through, the sums
  // would be 15 and 2.
  EXPECT_EQ(Sql("SELECT check_point_manual || ' ' || code02_correct FROM hasil_ujians"), "7.5 1");
  qvtest::ExpectFail(Call("POST", "/api/v1/evaluations", {{"id", "a1"}, {"point", 1}}), 500, kChecked);
}

// Each case scripts the vendor's replies, asks for an opinion on "a1" and checks three things:
// what the corrector gets, how many calls went out and what was stored. The second half follows
// the stored opinion into the correction log and then shows that a graded answer is no longer sent
// to the vendor.
TEST_F(Desk, AiCheckScenarios) {
  struct Case {
    const char* name;
    json steps;
    int status;
    json data;            // the answer's data, or the failure message
    std::size_t calls;    // vendor calls made
    const char* stored;   // ai_opinion afterwards ("NULL" for none)
  };
  // The reply the server can read: "penjelasan" becomes ai_opinion and "nilai_akhir" becomes
  // point, both passed on unchanged.
  const json kGood = {{"json", {{"penjelasan", "jawaban cukup"}, {"nilai_akhir", 0.75}}}};
  // A reply that cannot be used is still a success with an empty opinion and 0 points. The stored
  // value tells two of these apart: a fenced answer stores an empty string, a reply without
  // choices leaves NULL. A 500 is tried again, so two calls are made, while a 401 ends the check
  // after one.
  const Case cases[] = {
      {"a JSON answer", json::array({kGood}), 200, {{"id", "a1"}, {"ai_opinion", "jawaban cukup"}, {"point", 0.75}}, 1,
       "jawaban cukup"},
      {"a fenced answer", json::array({{{"content", "```json\n{\"penjelasan\":\"x\",\"nilai_akhir\":1}\n```"}}}), 200,
       {{"id", "a1"}, {"ai_opinion", ""}, {"point", 0}}, 1, ""},
      {"no choices", json::array({{{"no_choices", true}}}), 200, {{"id", "a1"}, {"ai_opinion", ""}, {"point", 0}}, 1,
       "NULL"},
      {"500 then 200", json::array({{{"status", 500}, {"body", {{"error", {{"message", "busy"}}}}}}, kGood}), 200,
       {{"id", "a1"}, {"ai_opinion", "jawaban cukup"}, {"point", 0.75}}, 2, "jawaban cukup"},
      {"401", json::array({{{"status", 401}, {"body", {{"error", {{"message", "bad key"}}}}}}}), 500,
       "oops terjadi kesalahan [AI:]", 1, "NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vendor->Reset();
    // The previous case may have left an opinion behind, which would hide that a later one, such
    // as "no choices", stores nothing.
    Sql("UPDATE jawaban_pesertas SET ai_opinion = NULL");
    vendor->Play(c.steps);
    auto r = Call("GET", "/api/v1/evaluations/a1/ai-check");
    if (c.status == 200) {
      EXPECT_EQ(qvtest::Data(r), c.data);
    } else {
      qvtest::ExpectFail(r, c.status, c.data.get<std::string>());
    }
    auto calls = vendor->Requests();
    ASSERT_EQ(calls.size(), c.calls);
    EXPECT_EQ(Sql("SELECT coalesce(ai_opinion, 'NULL') FROM jawaban_pesertas WHERE id = 'a1'"), c.stored);
    const auto& first = calls[0];
    EXPECT_EQ(first["headers"]["authorization"], "Bearer sk-desk-key") << first["headers"].dump();
    // The recorded body may be a string or already parsed JSON, so both forms are brought to one
    // before the fields are read.
    auto body = first["body"].is_string() ? json::parse(first["body"].get<std::string>()) : first["body"];
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][1]["role"], "user");
    // Question and answer go out as a single text part, the answer as its stored JSON and not just
    // the pupil's words.
    EXPECT_EQ(body["messages"][1]["content"],
              json::parse(R"([{"type":"text","text":"Soal: Jelaskan? \n Jawaban siswa: {\"text\":\"abd\",\"images\":[]}"}])"));
    EXPECT_FALSE(body.contains("stream"));
  }
  // An opinion stored is copied into the correction log.
  vendor->Reset();
  vendor->Play(json::array({kGood}));
  // This check leaves its opinion on the answer row, where the correction in the next line picks
  // it up. Swapping the two would get the check refused, since the answer would be graded by then.
  ASSERT_EQ(Call("GET", "/api/v1/evaluations/a1/ai-check").status, 200);
  ASSERT_EQ(Call("POST", "/api/v1/evaluations", {{"id", "a1"}, {"point", 1}}).status, 200);
  EXPECT_EQ(Sql("SELECT ai_opinion FROM check_answers"), "jawaban cukup");
  // Graded: refused before any call.
  vendor->Reset();
  qvtest::ExpectFail(Call("GET", "/api/v1/evaluations/a1/ai-check"), 500, kChecked);
  EXPECT_TRUE(vendor->Requests().empty());
}

// With the AI switched off the check answers an empty opinion at once, for
// any id, and stores nothing.
TEST_F(Desk, AiCheckWithTheAiSwitchedOff) {
  // Starts the server with the AI off. The answer's id comes back empty even for "a1", unlike an
  // unreadable vendor reply, which still names the answer.
  Start({{"OPEN_AI_ACTIVE", "false"}});
  for (const char* id : {"a1", "no-such-answer"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(qvtest::Data(Call("GET", std::string("/api/v1/evaluations/") + id + "/ai-check")),
              json({{"id", ""}, {"ai_opinion", ""}, {"point", 0}}));
  }
  EXPECT_EQ(Sql("SELECT coalesce(ai_opinion, 'NULL') FROM jawaban_pesertas WHERE id = 'a1'"), "NULL");
  EXPECT_TRUE(vendor->Requests().empty());
}

// A vendor that never answers: each attempt of the check ends at the plain
// call's total time, and after the retries the corrector hears that the AI failed.
TEST_F(Desk, AiCheckGivesUpOnASilentVendor) {
  Start({{"OPEN_AI_TIMEOUT_SECOND", "1"}});
  // One stall for each expected attempt. With the limit of one second, three attempts are made
  // before the check gives up, and no opinion is stored.
  vendor->Play(json::array({{{"stall", true}}, {{"stall", true}}, {{"stall", true}}}));
  qvtest::ExpectFail(Call("GET", "/api/v1/evaluations/a1/ai-check"), 500, "oops terjadi kesalahan [AI:]");
  EXPECT_EQ(vendor->Requests().size(), 3u);
  EXPECT_EQ(Sql("SELECT coalesce(ai_opinion, 'NULL') FROM jawaban_pesertas WHERE id = 'a1'"), "NULL");
}

// Takes scans from the upload to the pupil's answer: the archive yields crops with ids, and a crop
// id together with the code on the paper attaches an image to the answer holding that code. The
// crop from the first upload is used to the end, so the failed uploads in between must not
// invalidate it.
TEST_F(Desk, PaperScansAreCroppedAndAttachedByCode) {
  // Two of the five entries are worked: scan1.jpg and pages/flat.jpeg, the latter showing that
  // subfolders are read. The upper-case extension, the PNG and the __MACOSX entry are passed over
  // without an error. The flat picture gives no crop, so one crop is left.
  auto zip = qvtest::Zip({{"scan1.jpg", Picture(800, 600)},
                          {"UPPER.JPG", Picture(800, 600)},
                          {"photo.png", Picture(800, 600, true)},
                          {"__MACOSX/._scan1.jpg", Picture(800, 600)},
                          {"pages/flat.jpeg", Picture(2600, 500)}});
  auto crops = qvtest::Data(UploadScans(zip));
  ASSERT_EQ(crops.size(), 1u) << crops.dump();
  const std::string crop_id = crops[0]["id"];
  const std::string url = crops[0]["image"];
  const auto at = url.find("/wormhole/");
  ASSERT_NE(at, std::string::npos) << url;
  // "/wormhole/" is 10 characters long, so what follows at + 10 is the path below the storage
  // folder. This ties the URL given to the client to a real file on disk.
  const std::string crop_file = server->StoragePath() + "/" + url.substr(at + 10);
  int w = 0, h = 0, n = 0;
  ASSERT_EQ(stbi_info(crop_file.c_str(), &w, &h, &n), 1) << crop_file;
  // Half of the 800 x 600 scan in each direction.
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);
  EXPECT_EQ(n, 1);  // greyscale
  // Both scans that were worked are stored, also the one too flat for a crop.
  std::size_t scans = 0;
  // The iterator does not descend into subfolders, so just the files directly in paper-answers are
  // counted.
  for (const auto& e : std::filesystem::directory_iterator(server->StoragePath() + "/paper-answers")) scans += e.is_regular_file();
  EXPECT_EQ(scans, 2u);

  // A PNG named .jpg and a picture wider than 10,000 pixels end the upload.
  qvtest::ExpectFail(UploadScans(qvtest::Zip({{"fake.jpg", Picture(40, 30, true)}})), 500,
                     "invalid JPEG format: missing SOI marker");
  auto wide = UploadScans(qvtest::Zip({{"wide.jpg", Picture(12000, 8)}}));
  EXPECT_EQ(wide.status, 500);
  EXPECT_NE(qvtest::Body(wide)["message"].get<std::string>().find("12000x8"), std::string::npos) << wide.body;

  // Attaching by code, twice: two images of the same scan.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(Call("POST", "/api/v1/evaluations/" + crop_id + "/code-paper", {{"code", "PC1"}}).status, 200);
  auto jawab = json::parse(Sql("SELECT jawab FROM jawaban_pesertas WHERE id = 'a1'"));
  EXPECT_EQ(jawab["text"], "abd");
  ASSERT_EQ(jawab["images"].size(), 2u);
  // Attaching again adds an entry instead of replacing the first: the ids differ while the stored
  // path is the same. The path is kept relative, and the asset URL is put in front when the answer
  // is listed.
  EXPECT_NE(jawab["images"][0]["id"], jawab["images"][1]["id"]);
  EXPECT_EQ(jawab["images"][0]["text"], jawab["images"][1]["text"]);
  EXPECT_EQ(jawab["images"][0]["text"].get<std::string>().rfind("paper-answers/", 0), 0u);
  // The answer list shows the images with their asset URLs.
  auto listed = json::parse(qvtest::Data(Call("GET", "/api/v1/evaluations/b?qt=2"))["data"][0]["jawab"].get<std::string>());
  EXPECT_NE(listed["images"][0]["text"].get<std::string>().find("/wormhole/paper-answers/"), std::string::npos);

  qvtest::ExpectFail(Call("POST", "/api/v1/evaluations/" + crop_id + "/code-paper", {{"code", "NOPE"}}), 500,
                     "kode yang anda kirimkan tidak ditemukan, pastikan paper merupakan ujian yang sedang dikoreksi");
  // A crop id the server does not know gets the message about expired time, so the client cannot
  // tell a wrong id from an old one.
  qvtest::ExpectFail(Call("POST", "/api/v1/evaluations/never-issued/code-paper", {{"code", "PC1"}}), 500,
                     "batas waktu pengecekan telah berakhir, lakukan upload ulang untuk code yang belum dicek");
  // A code on the papers of two pupils is refused, nothing attached.
  Sql("UPDATE jawaban_pesertas SET paper_code = 'PC2' WHERE id = 'a9';"
      "INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id, paper_code, created_at) VALUES "
      "('x1', 'b', 'q1', 'p2', 'j', 'PC2', now())");
  qvtest::ExpectFail(Call("POST", "/api/v1/evaluations/" + crop_id + "/code-paper", {{"code", "PC2"}}), 500,
                     "kode yang anda kirimkan dimiliki oleh lebih dari satu peserta, periksa kembali kode pada paper");
  // The one row is "a1" from the successful attachments; neither "a9" nor "x1" received an image.
  EXPECT_EQ(Sql("SELECT count(*) FROM jawaban_pesertas WHERE jawab LIKE '%paper-answers%'"), "1");
}

// Reads the result as list and preview, then corrects and regenerates it twice: once with the
// schedule in place and once after deleting it. Each regeneration needs a fresh correction before
// it, so that there are manual points to drop or to keep.
TEST_F(Desk, ResultListPreviewAndRegeneration) {
  Sql("INSERT INTO group_members (id, group_id, student_id) VALUES ('gm1', 'g1', 'p1'), ('gm2', 'g2', 'p1')");
  auto list = Call("GET", "/api/v1/hasil-ujians?jadwal_id=j&group_ids=g1,g2");
  auto page = qvtest::Data(list);
  EXPECT_EQ(page["total"], 1);  // a pupil in two listed groups counts once
  EXPECT_EQ(page["last_page"], 1);
  ASSERT_EQ(page["data"].size(), 1u);
  // The item's keys in their order: 4 + 4 points + 64 per-type keys + duration.
  auto item = nlohmann::ordered_json::parse(list.body)["data"]["data"][0];
  std::vector<std::string> keys;
  for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
  std::vector<std::string> want = {"id", "peserta", "jurusan", "banksoal", "check_point_max", "check_point",
                                   "check_point_auto", "check_point_manual"};
  // Types 1 to 9 need the padding zero, as in code09, and 10 to 16 do not. Sixteen types with four
  // keys apiece make the 64, and with the eight before and the duration after there are 73 keys.
  for (int t = 1; t <= 16; ++t) {
    const std::string n = (t < 10 ? "code0" : "code") + std::to_string(t);
    for (const char* k : {"_correct", "_wrong", "_point", "_void"}) want.push_back(n + k);
  }
  want.push_back("duration");
  EXPECT_EQ(keys, want);
  EXPECT_EQ(item["peserta"].dump(), R"({"id":"p1","name":"Siswa Satu","no_ujian":"N-1","ava":"","status":0})");
  EXPECT_EQ(item["jurusan"].dump(), R"({"id":"J1","kode":"IPA","nama":"Ilmu Alam"})");
  EXPECT_EQ(item["code15_correct"], 2);
  // Looked up in the raw text to show that whole numbers are written as 100 and 50, without a
  // decimal part.
  EXPECT_NE(list.body.find("\"check_point_max\":100,\"check_point\":50,"), std::string::npos) << list.body;

  auto preview = qvtest::Data(Call("GET", "/api/v1/hasil-ujians/h"));
  EXPECT_EQ(preview["resume"]["banksoal"], json::parse(R"({"id":"b","kode_banksoal":"B-01","matpel_name":""})"));
  ASSERT_EQ(preview["answers"].size(), 2u);
  EXPECT_EQ(preview["answers"][0]["id"], "a1");
  qvtest::ExpectFail(Call("GET", "/api/v1/hasil-ujians/nothing"), 500, "Data yang diminta tidak ditemukan");

  // Regeneration drops the manual points and the log, keeps the time taken.
  ASSERT_EQ(Call("POST", "/api/v1/evaluations", {{"id", "a1"}, {"point", 1}}).status, 200);
  auto regen = Call("POST", "/api/v1/hasil-ujians/j/regenerate");
  ASSERT_EQ(regen.status, 200) << regen.body;
  // The changed id shows that the result row was replaced and not updated in place, so a result id
  // does not survive regeneration.
  EXPECT_EQ(Sql("SELECT (id <> 'h') || ' ' || check_point_manual || ' ' || code02_point || ' ' || duration FROM "
                "hasil_ujians"),
            "true 0 0 10m0s");
  EXPECT_EQ(Sql("SELECT count(*) FROM check_answers"), "0");
  EXPECT_EQ(Sql("SELECT string_agg(id || ':' || checked || ':' || point, ',' ORDER BY id) FROM jawaban_pesertas"),
            "a1:false:0,a9:false:0");
  // The session row is not touched: still finished, with the same remaining and closing time,
  // which is what the duration of 10m0s belongs to.
  EXPECT_EQ(Sql("SELECT status_ujian || ' ' || sisa_waktu || ' ' || selesai_ujian FROM siswa_ujians"),
            "3 3000 2026-01-01 07:10:00");

  // A failing re-finish (the schedule is gone) keeps the result and the
  // corrections; it is logged, not answered, so a repeat changes nothing.
  ASSERT_EQ(Call("POST", "/api/v1/evaluations", {{"id", "a1"}, {"point", 1}}).status, 200);
  // The id is part of the snapshot, so a result that was deleted and built again with equal points
  // would be noticed. It is no longer 'h' after the first regeneration.
  const std::string before = Sql("SELECT id || ' ' || check_point_manual FROM hasil_ujians");
  Sql("DELETE FROM jadwals");
  EXPECT_EQ(Call("POST", "/api/v1/hasil-ujians/j/regenerate").status, 200);
  EXPECT_EQ(Sql("SELECT id || ' ' || check_point_manual FROM hasil_ujians"), before);
  // The join follows the log entry to its answer: one entry is left and its answer is still
  // checked, so log and answer remain in step.
  EXPECT_EQ(Sql("SELECT count(*) || ' ' || bool_and(checked) FROM check_answers JOIN jawaban_pesertas ON "
                "jawaban_pesertas.id = jawab_id"),
            "1 true");
  // A schedule without results: success.
  EXPECT_EQ(Call("POST", "/api/v1/hasil-ujians/none/regenerate").status, 200);
}

// Three results of one schedule, in three states, go through the same request: without a session,
// finished, and running again. The first is dated an hour back so that it comes up first and a
// stop at it would leave the other two undone.
TEST_F(Desk, RegenerationSkipsAResultWithoutSessionAndFinishesAnUnfinishedOne) {
  // p2's result whose session row is gone, listed before the others.
  Sql("INSERT INTO hasil_ujians (id, ujian_id, banksoal_id, peserta_id, jadwal_id, duration, created_at, updated_at) "
      "VALUES ('h-gone', 'su-gone', 'b', 'p2', 'j', '5m0s', now() - interval '1 hour', now())");
  // p3's session has a result but is running again, begun long ago.
  Sql("INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, status_ujian, mulai_ujian, "
      "mulai_ujian_shadow, sisa_waktu, last_part, created_at, updated_at) VALUES ('su3', 'p3', 'j', 'b', 1, "
      "'2026-01-01 07:00:00', '2026-01-01 07:00:00', 3600, 1, now(), now())");
  Sql("INSERT INTO hasil_ujians (id, ujian_id, banksoal_id, peserta_id, jadwal_id, duration, created_at, updated_at) "
      "VALUES ('h3', 'su3', 'b', 'p3', 'j', '1m0s', now(), now())");
  // Starts out checked with 7 points, so that grading afresh has something visible to undo.
  Sql("INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id, jawab, answered, checked, "
      "point, created_at) VALUES ('a39', 'b', 'q9', 'p3', 'j', '{\"s1\":\"1\"}', true, true, 7, now())");

  // The second round begins where the first ended, with the session of p3 now finished. The same
  // expectations hold both times, so repeating the request does no harm to results already
  // rebuilt.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto regen = Call("POST", "/api/v1/hasil-ujians/j/regenerate");
    EXPECT_EQ(regen.status, 200) << regen.body;
    // Untouched, with its log line.
    EXPECT_EQ(Sql("SELECT id || ' ' || duration FROM hasil_ujians WHERE ujian_id = 'su-gone'"), "h-gone 5m0s");
    EXPECT_NE(server->Stderr().find("[ID:1714639553]h-gone"), std::string::npos);
    // The finished one rescored as before.
    EXPECT_EQ(Sql("SELECT (id <> 'h') || ' ' || duration FROM hasil_ujians WHERE ujian_id = 'su'"), "true 10m0s");
    // The running one finished now: closed with no time left, a new result
    // whose time taken runs to now, its answers graded afresh.
    EXPECT_EQ(Sql("SELECT status_ujian || ' ' || sisa_waktu || ' ' || (selesai_ujian IS NOT NULL) FROM siswa_ujians "
                  "WHERE id = 'su3'"),
              "3 0 true");
    // Exactly one result remains for the session, under a new id, so the old one was replaced and
    // not joined by a second.
    EXPECT_EQ(Sql("SELECT count(*) || ' ' || bool_and(id <> 'h3') || ' ' || bool_and(duration <> '1m0s') FROM "
                  "hasil_ujians WHERE ujian_id = 'su3'"),
              "1 true true");
    EXPECT_EQ(Sql("SELECT checked || ' ' || point FROM jawaban_pesertas WHERE id = 'a39'"), "false 0");
  }
}

}  // namespace

}  // namespace integration_evaluation
