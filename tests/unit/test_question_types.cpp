/*
 * Checks the mapping between the question form of the editor and the stored question with its
 * option rows, in both directions. AlphaCollection turns a form into a question and rows,
 * AlphaReverseCollection turns these back into a form, and the main test runs a form of each
 * mapped type through save, reopen and save again. Other tests cover ids, flags, missing blocks
 * and damaged documents. Everything stays in memory, and documents are mostly compared as exact
 * text, so key order and escaping count. The last test sorts newly made ids to see that they do
 * not reveal the answer key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <tuple>

#include "collection/alpha.hpp"
#include "collection/alpha_reverse.hpp"
#include "domain/soal_form.hpp"
#include "domain/tipe_soal.hpp"
#include "dto/soal_editor.hpp"
#include "util/ids.hpp"
#include "util/json_record.hpp"

namespace unit_question_types {

namespace {

// Stored texts hold {{.BaseURL}} in place of this address, so they survive a move to another host;
// reading puts the configured address back.
const std::string kBase = "http://cbt.local:8080";

// Reads a form as the editor sends it. The forms here carry no id or banksoal_id of their own, so
// fixed ones are set after parsing. The parse check is an EXPECT because an ASSERT can't be used
// in a function that returns a value.
dto::CreateSoalReq Form(const std::string& json) {
  dto::CreateSoalReq req;
  EXPECT_TRUE(util::FromJsonText(json, req)) << json;
  req.id = "q-1";
  req.banksoal_id = "b-1";
  return req;
}

// Gives forms a text to compare by. id and banksoal_id are not part of it, so a test that cares
// about them has to check them apart.
std::string FormJson(const dto::CreateSoalReq& r) { return util::Dump(util::ToJson(r)); }

// Generated UUIDs replaced by "U", so that stored documents compare exactly.
std::string MaskUUIDs(const std::string& s) {
  // Matches version 4 only, by the 4 and the 8, 9, a or b at fixed places. Another kind of id
  // stays unmasked and so fails the comparison.
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_replace(s, uuid, "U");
}

// One form with what must be stored for it. row_ids, correct and labels are read by the index of a
// stored row, so each needs as many entries as rows has.
struct RoundTrip {
  const char* name;
  std::string form;                    // what the editor sends
  std::string pertanyaan;              // stored question text
  // nullopt means that nothing is stored, which is not the same as an empty document.
  std::optional<std::string> supports;  // stored supports
  // The flags as stored; some types override what the form sends, as the test of the flags further
  // down shows.
  bool case_sensitive, absolute_eval, paper_answer;
  std::vector<std::string> row_ids;    // stored option rows ...
  std::vector<std::string> rows;       // ... and their text (UUIDs masked)
  std::vector<bool> correct;
  std::vector<std::string> labels;
  // What comes back differs from what was sent only where the mapping makes
  // new ids; this edits the sent form into the expected one.
  std::function<void(dto::CreateSoalReq&)> back = nullptr;
};

TEST(QuestionTypes, RoundTripPerType) {
  const RoundTrip cases[] = {
      {"1 multiple choice",
       R"({"tipe_soal":1,"competence_item_id":"ci-1","case_sensitive":true,"absolute_eval":true,"layout":2,
           "tipe_soal_1":{"question":"<p>Q <img src=\"http://cbt.local:8080/wormhole/m/a.png\"></p>",
           "options":[{"id":"o-1","is_correct":true,"literal":"<p>A</p>"},
                      {"id":"o-2","is_correct":false,"literal":"<p>B &amp; C</p>"}]}})",
       R"(<p>Q <img src="{{.BaseURL}}/wormhole/m/a.png"></p>)", std::nullopt, true, true, false,
       {"o-1", "o-2"}, {"<p>A</p>", "<p>B &amp; C</p>"}, {true, false}, {"A", "B"}},
      {"2 essay",
       R"({"tipe_soal":2,"case_sensitive":true,"tipe_soal_2":{"question":"<p>Essay</p>",
           "reference":"Jawab <b>x</b>","paper_answer":true}})",
       "<p>Essay</p>", R"({"REF_ESAY":"Jawab \u003cb\u003ex\u003c/b\u003e"})", true, false, true, {}, {}, {}, {}},
      {"3 listening",
       R"({"tipe_soal":3,"case_sensitive":true,"absolute_eval":true,"tipe_soal_3":{"question":"<p>Listen</p>",
           "direction":"Dengarkan <i>baik</i>","audio":"http://cbt.local:8080/wormhole/audio/l.mp3",
           "options":[{"id":"o-1","is_correct":false,"literal":"<p>A</p>"},
                      {"id":"o-2","is_correct":true,"literal":"<p>B</p>"}]}})",
       "<p>Listen</p>",
       R"({"DIRECTION_AUDIO":"Dengarkan \u003ci\u003ebaik\u003c/i\u003e","LISTENING_AUDIO":"audio/l.mp3"})", true,
       true, false, {"o-1", "o-2"}, {"<p>A</p>", "<p>B</p>"}, {false, true}, {"A", "B"}},
      {"4 complex multiple choice",
       R"({"tipe_soal":4,"case_sensitive":true,"absolute_eval":false,"tipe_soal_4":{"question":"<p>PGX</p>",
           "options":[{"id":"o-1","is_correct":true,"literal":"a"},{"id":"o-2","is_correct":false,"literal":"b"},
                      {"id":"o-3","is_correct":true,"literal":"c"}]}})",
       "<p>PGX</p>", std::nullopt, true, false, false, {"o-1", "o-2", "o-3"}, {"a", "b", "c"},
       {true, false, true}, {"A", "B", "C"}},
      {"5 matching",
       R"({"tipe_soal":5,"case_sensitive":true,"absolute_eval":true,"tipe_soal_5":{"question":"<p>JD</p>",
           "pairs":[{"id":"p-1","left_id":"L1","left":"<p>Kiri</p>","right_id":"R1",
                     "right":"<img src=\"http://cbt.local:8080/wormhole/m/a.png\">"},
                    {"id":"p-2","left_id":"L2","left":"x","right_id":"R2","right":"y"}]}})",
       "<p>JD</p>", std::nullopt, true, true, false, {"p-1", "p-2"},
       {R"([["L1","\u003cp\u003eKiri\u003c/p\u003e"],["R1","\u003cimg src=\"{{.BaseURL}}/wormhole/m/a.png\"\u003e"]])",
        R"([["L2","x"],["R2","y"]])"},
       {true, true}, {"", ""}},
      {"6 short answer",
       R"({"tipe_soal":6,"case_sensitive":false,"absolute_eval":true,"tipe_soal_6":{"answer_id":"a-6",
           "question":"<p>Ibu kota?</p>","case_sensitive":false,"answers":["Jakarta","DKI & Jakarta"]}})",
       "<p>Ibu kota?</p>", std::nullopt, false, true, false, {"a-6"}, {R"(["Jakarta","DKI \u0026 Jakarta"])"},
       {true}, {""}},
      {"7 ordering",
       R"({"tipe_soal":7,"case_sensitive":true,"absolute_eval":false,"tipe_soal_7":{"answer_id":"a-7",
           "question":"<p>Urutkan</p>","items":[{"id":"i1","text":"<b>Satu</b>"},{"id":"i2","text":"Dua"}]}})",
       "<p>Urutkan</p>", std::nullopt, true, false, false, {"a-7"},
       {R"({"0":{"id":"i1","text":"\u003cb\u003eSatu\u003c/b\u003e"},"1":{"id":"i2","text":"Dua"}})"}, {true}, {""}},
      {"8 true/false",
       R"({"tipe_soal":8,"case_sensitive":true,"absolute_eval":true,"tipe_soal_8":{"answer_id":"a-8",
           "question":"<p>B/S</p>","items":[{"id":"s1","right":"B",
           "text":"2 < 3 & <img src=\"http://cbt.local:8080/wormhole/m/a.png\">"},
           {"id":"s2","right":"S","text":"1 > 2"}]}})",
       "<p>B/S</p>", std::nullopt, true, true, false, {"a-8"},
       {R"([{"id":"s1","text":"2 \u003c 3 \u0026 \u003cimg src=\"{{.BaseURL}}/wormhole/m/a.png\"\u003e","right":"B"},)"
        R"({"id":"s2","text":"1 \u003e 2","right":"S"}])"},
       {true}, {""}},
      {"9 agree/disagree",
       R"({"tipe_soal":9,"case_sensitive":true,"absolute_eval":false,"tipe_soal_9":{"answer_id":"a-9",
           "question":"<p>Pendapat</p>","items":[{"id":"t1","text":"Setuju <b>?</b>"}]}})",
       "<p>Pendapat</p>", std::nullopt, true, false, false, {"a-9"},
       {R"([{"id":"t1","text":"Setuju \u003cb\u003e?\u003c/b\u003e"}])"}, {true}, {""}},
      {"10 matching with distractors",
       R"({"tipe_soal":10,"case_sensitive":true,"absolute_eval":true,"tipe_soal_10":{"question":"<p>JDX</p>",
           "answer_pair_ids":["p-1","p-2"],"answer_wd_ids":["w-1"],
           "pairs":[{"id":"p-1","left_id":"L1","left":"a","right_id":"R1","right":"b"},
                    {"id":"p-2","left_id":"L2","left":"c","right_id":"R2","right":"d & e"}],
           "codomainsNoDomains":[{"id":"D1","text":"<p>x</p>"}]}})",
       "<p>JDX</p>", std::nullopt, true, true, false, {"p-1", "p-2", "w-1"},
       {R"([["L1","a"],["R1","b"]])", R"([["L2","c"],["R2","d \u0026 e"]])",
        R"([["D1","\u003cp\u003ex\u003c/p\u003e"]])"},
       {true, true, true}, {"", "", ""}},
      {"11 matrix text",
       R"({"tipe_soal":11,"case_sensitive":true,"absolute_eval":true,"tipe_soal_11":{"answer_id":"a-11",
           "question":"Isi <b>tabel</b>",
           "header":[{"id":"h0","text":""},{"id":"h1","text":"Ya"},{"id":"h2","text":"Tidak"}],
           "matrix":[[{"id":"","text":"Baris 1"},{"id":"c11","text":""},{"id":"c12","text":""}],
                     [{"id":"r2","text":"Baris 2"},{"id":"c21","text":"x"},{"id":"c22","text":""}]]}})",
       "Isi <b>tabel</b>", std::nullopt, true, true, false, {"a-11"},
       {R"({"x_size":3,"y_size":3,"data":{)"
        R"("0_0":{"id":"h0","text":"","fillable":false},"0_1":{"id":"h1","text":"Ya","fillable":false},)"
        R"("0_2":{"id":"h2","text":"Tidak","fillable":false},"1_0":{"id":"","text":"Baris 1","fillable":false},)"
        R"("1_1":{"id":"c11","text":"","fillable":true},"1_2":{"id":"c12","text":"","fillable":true},)"
        R"("2_0":{"id":"r2","text":"Baris 2","fillable":false},"2_1":{"id":"c21","text":"x","fillable":true},)"
        R"("2_2":{"id":"c22","text":"","fillable":true}}})"},
       {true}, {""}},
      {"12 matrix checkbox",
       R"({"tipe_soal":12,"case_sensitive":true,"absolute_eval":false,"tipe_soal_12":{"answer_id":"a-12",
           "question":"Centang","header":[{"id":"h0","text":""},{"id":"h1","text":"A"}],
           "matrix":[[{"id":"r1","text":"1"},{"id":"c1","text":""}]]}})",
       "Centang", std::nullopt, true, false, false, {"a-12"},
       {R"({"x_size":2,"y_size":2,"data":{"0_0":{"id":"h0","text":"","fillable":false},)"
        R"("0_1":{"id":"h1","text":"A","fillable":false},"1_0":{"id":"r1","text":"1","fillable":false},)"
        R"("1_1":{"id":"c1","text":"","fillable":true}}})"},
       {true}, {""}},
      {"13 grouping",
       R"({"tipe_soal":13,"case_sensitive":true,"absolute_eval":true,"tipe_soal_13":{"answer_id":"a-13",
           "question":"Kelompokkan","header":[{"id":"","text":"Buah"},{"id":"","text":"Sayur"}],
           "matrix":[[{"id":"g1","text":"Apel"},{"id":"g2","text":"Mangga"}],[{"id":"g3","text":"Bayam"}]]}})",
       "Kelompokkan", std::nullopt, true, true, false, {"a-13"},
       {R"({"header":{"0":"Buah","1":"Sayur"},"groups":{"0":{"g1":"Apel","g2":"Mangga"},"1":{"g3":"Bayam"}}})"},
       {true}, {""}},
      {"14 blanks",
       R"({"tipe_soal":14,"case_sensitive":true,"absolute_eval":true,"tipe_soal_14":{"answer_id":"a-14",
           "question":"Lengkapi","places":[{"id":"","text":"Ibu kota ","fillable":false},
                                            {"id":"","text":"Jakarta","fillable":true}]}})",
       "Lengkapi", std::nullopt, true, true, false, {"a-14"},
       {R"({"0":{"id":"U","text":"Ibu kota ","fillable":false},"1":{"id":"U","text":"Jakarta","fillable":true}})"},
       {true}, {""}},
      {"16 image labelling",
       R"({"tipe_soal":16,"case_sensitive":true,"absolute_eval":true,"tipe_soal_16":{
           "image":"http://cbt.local:8080/wormhole/m/a.png","question":"Label <b>it</b>",
           "pointers":[{"x":12,"y":30.5,"pair_id":"pp1","id":"pt1","content":"Kepala"},
                       {"x":40,"y":7,"pair_id":"pp2","id":"pt2","content":"Ekor"}]}})",
       R"({"text":"Label \u003cb\u003eit\u003c/b\u003e","image":"{{.BaseURL}}/wormhole/m/a.png"})", std::nullopt,
       true, true, false, {"pt1", "pt2"},
       {R"({"x":12,"y":30.5,"pair_id":"pp1","id":"pt1","content":"Kepala"})",
        R"({"x":40,"y":7,"pair_id":"pp2","id":"pt2","content":"Ekor"})"},
       {true, true}, {"", ""}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const dto::CreateSoalReq sent = Form(c.form);
    auto [soal, rows] = collection::AlphaCollection(sent, kBase).Get();

    EXPECT_EQ(soal.id, "q-1");
    EXPECT_EQ(soal.banksoal_id, "b-1");
    EXPECT_EQ(soal.tipe_soal, sent.tipe_soal);
    // An empty competence id is stored as null and comes back as an empty string.
    EXPECT_EQ(soal.competence_item_id, sent.competence_item_id.empty()
                                           ? std::nullopt
                                           : std::optional<std::string>(sent.competence_item_id));
    EXPECT_EQ(soal.layout, sent.layout);
    EXPECT_EQ(soal.sequence, 0);
    EXPECT_TRUE(soal.created_at && soal.updated_at);
    EXPECT_EQ(soal.pertanyaan, c.pertanyaan);
    EXPECT_EQ(soal.supports, c.supports);
    EXPECT_EQ(soal.case_sensitive, c.case_sensitive);
    EXPECT_EQ(soal.absolute_eval, c.absolute_eval);
    EXPECT_EQ(soal.paper_answer, c.paper_answer);

    // A wrong row count stops the test here, before the loop would read past the end of the
    // expected lists.
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].id, c.row_ids[i]);
      EXPECT_EQ(rows[i].soal_id, "q-1");
      ASSERT_TRUE(rows[i].text_jawaban);
      EXPECT_EQ(MaskUUIDs(*rows[i].text_jawaban), c.rows[i]);
      EXPECT_EQ(rows[i].correct, c.correct[i]);
      EXPECT_EQ(rows[i].label_mark, c.labels[i]);
      ASSERT_TRUE(rows[i].created_at && rows[i].updated_at);
      // Rows are stamped at least 10 microseconds apart, so sorting by created_at gives the option
      // order back even at microsecond precision.
      if (i > 0) {
        EXPECT_GE(*rows[i].created_at - *rows[i - 1].created_at, std::chrono::microseconds(10));
      }
    }

    dto::CreateSoalReq expected = sent;
    if (c.back) c.back(expected);
    // The reverse mapping gets just the stored question, its rows and the base address, so
    // whatever else the form needs has to be in them.
    auto back = collection::AlphaReverseCollection(soal, rows, kBase).Get();
    EXPECT_EQ(back.id, "q-1");
    EXPECT_EQ(back.banksoal_id, "b-1");
    EXPECT_EQ(FormJson(back), FormJson(expected));

    // Saving the reopened form again stores the same documents.
    back.id = "q-1";
    auto [soal2, rows2] = collection::AlphaCollection(back, kBase).Get();
    EXPECT_EQ(soal2.pertanyaan, soal.pertanyaan);
    EXPECT_EQ(soal2.supports, soal.supports);
    ASSERT_EQ(rows2.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows2[i].id, rows[i].id);
      // Both sides are masked because blank places get new ids on every save.
      EXPECT_EQ(MaskUUIDs(*rows2[i].text_jawaban), MaskUUIDs(*rows[i].text_jawaban));
    }
  }
}

TEST(QuestionTypes, CodeTable) {
  // Codes match exactly: lower case and a leading space give 0, the answer for an unknown code.
  const std::pair<const char*, int> codes[] = {
      {"PG", 1},  {"ESY", 2},  {"PGX", 4},  {"JD", 5},  {"SKT", 6},  {"URT", 7}, {"BNR", 8}, {"STJ", 9},
      {"JDX", 10}, {"MFT", 11}, {"MCK", 12}, {"GRP", 13}, {"BNG", 14}, {"PGC", 15}, {"pgx", 0}, {" PG", 0},
      {"", 0},    {"LST", 0},
  };
  for (auto [code, n] : codes) EXPECT_EQ(domain::TipeSoalFromCode(code), n) << code;
  // Types 3 and 16 have no code, though 16 can still be found by its name.
  EXPECT_EQ(domain::TipeSoalCode(3), "");
  EXPECT_EQ(domain::TipeSoalCode(16), "");
  EXPECT_EQ(domain::TipeSoalCode(10), "JDX");
  EXPECT_EQ(domain::TipeSoalName(13), "groupping");
  EXPECT_EQ(domain::TipeSoalName(17), "");
  EXPECT_EQ(domain::TipeSoalFromName("image_labeling"), 16);
}

TEST(QuestionTypes, IdsAndFlagsOfTheQuestionRow) {
  auto req = Form(R"({"tipe_soal":1,"case_sensitive":false,"absolute_eval":false,"tipe_soal_1":{"question":"q",
      "options":[{"id":"keep","is_correct":true,"literal":"a"},{"id":"","is_correct":false,"literal":"b"}]}})");
  // An empty question id gets a new UUID, which the option rows must carry too, since it ties them
  // to the question.
  req.id = "";
  auto [soal, rows] = collection::AlphaCollection(req, kBase).Get();
  EXPECT_TRUE(util::IsUUID4(soal.id)) << soal.id;
  // For type 1 both flags are sent as false and stored as true: the type fixes them, not the form.
  EXPECT_TRUE(soal.case_sensitive);
  EXPECT_TRUE(soal.absolute_eval);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "keep");
  EXPECT_TRUE(util::IsUUID4(rows[1].id)) << rows[1].id;
  EXPECT_EQ(rows[1].soal_id, soal.id);

  // Types 2 and 9 store absolute_eval as false even when true was sent, types 1 and 3 store true
  // even when false was sent, and 4 and 16 keep what was sent.
  struct Flags {
    int tipe;
    bool sent_ae, stored_ae;
  };
  for (auto f : {Flags{2, true, false}, Flags{9, true, false}, Flags{1, false, true}, Flags{3, false, true},
                 Flags{4, true, true}, Flags{16, false, false}}) {
    dto::CreateSoalReq r;
    r.tipe_soal = f.tipe;
    r.absolute_eval = f.sent_ae;
    EXPECT_EQ(collection::AlphaCollection(r, "").Get().soal.absolute_eval, f.stored_ae) << f.tipe;
  }
}

// To types 1 and 3 the answer "0" means nothing chosen: an option sent with
// that id gets a new one, as an empty id does. Type 4 answers with a list of
// ids, where "0" is an id like any other.
TEST(QuestionTypes, NoSingleChoiceOptionKeepsTheIdThatMeansNothingChosen) {
  // kept says whether an option id of "0" survives the save.
  for (auto [tipe, block, kept] : {std::tuple{1, "tipe_soal_1", false}, std::tuple{3, "tipe_soal_3", false},
                                   std::tuple{4, "tipe_soal_4", true}}) {
    SCOPED_TRACE(tipe);
    // For type 1 this builds a form with "tipe_soal":1 and its options under "tipe_soal_1". The
    // second option leaves out is_correct and literal, which the reader must accept.
    auto req = Form(R"({"tipe_soal":)" + std::to_string(tipe) + R"(,")" + block +
                    R"(":{"question":"q","options":[{"id":"0","is_correct":true,"literal":"a"},{"id":"1"}]}})");
    auto rows = collection::AlphaCollection(req, kBase).Get().jawabans;
    ASSERT_EQ(rows.size(), 2u);
    if (kept) EXPECT_EQ(rows[0].id, "0");
    else EXPECT_TRUE(util::IsUUID4(rows[0].id)) << rows[0].id;
    // Changing the id must not cost the option its correct flag.
    EXPECT_TRUE(rows[0].correct);
    EXPECT_EQ(rows[1].id, "1");
  }
}

TEST(QuestionTypes, UnmappedTypesGiveNothing) {
  // 15 has a code but no mapping; the others lie outside the range of types.
  for (int tipe : {0, 15, 17, -1}) {
    dto::CreateSoalReq r;
    r.id = "q-1";
    r.tipe_soal = tipe;
    // A filled block of another type must not leak into the result.
    r.tipe_soal_1.question = "x";
    auto res = collection::AlphaCollection(r, kBase).Get();
    EXPECT_TRUE(res.soal.id.empty()) << tipe;
    EXPECT_FALSE(res.soal.created_at) << tipe;
    EXPECT_TRUE(res.jawabans.empty()) << tipe;

    domain::Soal s;
    s.id = "q-1";
    s.tipe_soal = tipe;
    s.pertanyaan = "x";
    // The reverse direction gives an untouched form in the same case, so the stored text "x" is
    // dropped.
    EXPECT_EQ(FormJson(collection::AlphaReverseCollection(s, {}, kBase).Get()), FormJson(dto::CreateSoalReq{}));
  }
}

// The types in this table keep their whole key in one row, so a row is stored even when the block
// is missing. Absent lists become null and maps {}. The matrix types count the header as a row,
// which gives y_size 1 with no cells.
TEST(QuestionTypes, AbsentBlockStoresEmptyDocuments) {
  const std::pair<int, const char*> cases[] = {
      {6, "null"},
      {7, "{}"},
      {8, "null"},
      {9, "null"},
      {11, R"({"x_size":0,"y_size":1,"data":{}})"},
      {12, R"({"x_size":0,"y_size":1,"data":{}})"},
      {13, R"({"header":{},"groups":{}})"},
      {14, "{}"},
  };
  for (auto [tipe, doc] : cases) {
    dto::CreateSoalReq r;
    r.tipe_soal = tipe;
    auto [soal, rows] = collection::AlphaCollection(r, kBase).Get();
    EXPECT_EQ(soal.pertanyaan, "") << tipe;
    ASSERT_EQ(rows.size(), 1u) << tipe;
    EXPECT_EQ(rows[0].text_jawaban, doc) << tipe;
    EXPECT_EQ(rows[0].label_mark, "") << tipe;
    EXPECT_TRUE(rows[0].correct) << tipe;
  }
  // These types store one row per option, pair, distractor or pointer, so without a block there
  // are no rows.
  for (int tipe : {1, 3, 4, 5, 10, 16}) {
    dto::CreateSoalReq r;
    r.tipe_soal = tipe;
    EXPECT_TRUE(collection::AlphaCollection(r, kBase).Get().jawabans.empty()) << tipe;
  }
  // Type 16 packs text and image into the question text as JSON, so even an empty one is a
  // document.
  dto::CreateSoalReq r16;
  r16.tipe_soal = 16;
  EXPECT_EQ(collection::AlphaCollection(r16, kBase).Get().soal.pertanyaan, R"({"text":"","image":""})");
  // Type 3 writes its supports with both keys even when direction and audio are empty.
  dto::CreateSoalReq r3;
  r3.tipe_soal = 3;
  EXPECT_EQ(collection::AlphaCollection(r3, kBase).Get().soal.supports,
            R"({"DIRECTION_AUDIO":"","LISTENING_AUDIO":""})");
}

TEST(QuestionTypes, BaseURLReplacement) {
  auto req = Form(R"({"tipe_soal":4,"tipe_soal_4":{"question":"<td>q</td>","options":[{"id":"o","literal":
      "<img src=\"http://cbt.local:8080/wormhole/a.png\"><img src=\"http://cbt.local:8080/wormhole/b.png\">"}]}})");
  auto [soal, rows] = collection::AlphaCollection(req, kBase).Get();
  // Both addresses in the text are replaced, not just the first.
  EXPECT_EQ(*rows[0].text_jawaban,
            R"(<img src="{{.BaseURL}}/wormhole/a.png"><img src="{{.BaseURL}}/wormhole/b.png">)");
  // Table cells get this class when saved, so the stored question differs here from what was sent.
  EXPECT_EQ(soal.pertanyaan, R"(<td class="px-1 border border-gray-400">q</td>)");

  // With an empty base address there is nothing to look for, so the texts are stored with their
  // full addresses.
  auto [soal2, rows2] = collection::AlphaCollection(req, "").Get();
  EXPECT_EQ(*rows2[0].text_jawaban,
            R"(<img src="http://cbt.local:8080/wormhole/a.png"><img src="http://cbt.local:8080/wormhole/b.png">)");
}

TEST(QuestionTypes, OrderingKeysSortAsTextAndReadBackInPositionOrder) {
  dto::CreateSoalReq r;
  r.tipe_soal = 7;
  r.tipe_soal_7.answer_id = "a";
  // items is optional, and without this step there is no list to append to.
  r.tipe_soal_7.items.emplace();
  for (int i = 0; i < 12; ++i) r.tipe_soal_7.items->push_back({"i" + std::to_string(i), "t" + std::to_string(i)});
  auto [soal, rows] = collection::AlphaCollection(r, kBase).Get();
  std::string expected = "{";
  // Keys in text order, with "10" and "11" before "2", as a map sorted by string writes them.
  for (const char* k : {"0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"})
    expected += std::string(expected.size() > 1 ? "," : "") + "\"" + k + "\":{\"id\":\"i" + k + "\",\"text\":\"t" +
                k + "\"}";
  expected += "}";
  EXPECT_EQ(*rows[0].text_jawaban, expected);

  auto back = collection::AlphaReverseCollection(soal, rows, kBase).Get();
  ASSERT_TRUE(back.tipe_soal_7.items);
  ASSERT_EQ(back.tipe_soal_7.items->size(), 12u);
  // Taking the keys in stored order would put i10 third; reading must order them by number.
  for (int i = 0; i < 12; ++i) EXPECT_EQ((*back.tipe_soal_7.items)[i].id, "i" + std::to_string(i));
}

TEST(QuestionTypes, AnswerListAbsentIsStoredAsNull) {
  auto req = Form(R"({"tipe_soal":6,"tipe_soal_6":{"answer_id":"a","question":"q","case_sensitive":true}})");
  auto [soal, rows] = collection::AlphaCollection(req, kBase).Get();
  // The word null is stored as the document, so the row exists and still holds the answer_id.
  // Reading gives an absent list again, not an empty one.
  EXPECT_EQ(rows[0].text_jawaban, "null");
  EXPECT_TRUE(soal.case_sensitive);
  auto back = collection::AlphaReverseCollection(soal, rows, kBase).Get();
  EXPECT_FALSE(back.tipe_soal_6.answers);
  EXPECT_EQ(back.tipe_soal_6.answer_id, "a");
}

TEST(QuestionTypes, MatchingWithDistractorsIds) {
  // Three pairs with two pair ids: row 0 takes "p-1", row 1 finds an empty entry and row 2 finds
  // none, so both get new ids. The distractor has no entry in answer_wd_ids and gets a new one as
  // well.
  auto req = Form(R"({"tipe_soal":10,"tipe_soal_10":{"answer_pair_ids":["p-1",""],
      "pairs":[{"left":"a","right":"b"},{"left":"c","right":"d"},{"left":"e","right":"f"}],
      "codomainsNoDomains":[{"text":"x"}]}})");
  auto [soal, rows] = collection::AlphaCollection(req, kBase).Get();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].id, "p-1");
  EXPECT_TRUE(util::IsUUID4(rows[1].id)) << "an empty id entry gets a new id";
  EXPECT_TRUE(util::IsUUID4(rows[2].id));
  EXPECT_TRUE(util::IsUUID4(rows[3].id));
  // Missing item ids are ULIDs.
  auto pair = domain::ReadMatchEntries(*rows[0].text_jawaban);
  // The size is checked before the entries are read: a pair document holds its left and its right
  // side.
  ASSERT_TRUE(pair && pair->size() == 2);
  EXPECT_EQ((*pair)[0].id.size(), 26u);
  EXPECT_NE((*pair)[0].id, (*pair)[1].id);

  auto back = collection::AlphaReverseCollection(soal, rows, kBase).Get();
  const auto& b = back.tipe_soal_10;
  ASSERT_TRUE(b.pairs && b.answer_pair_ids && b.answer_wd_ids && b.codomains_no_domains);
  EXPECT_EQ(b.pairs->size(), 3u);
  // New ids go back to the form with the pair rows, so the next save can keep them.
  EXPECT_EQ(*b.answer_pair_ids, (std::vector<std::string>{rows[0].id, rows[1].id, rows[2].id}));
  EXPECT_EQ(*b.answer_wd_ids, std::vector<std::string>{rows[3].id});
  EXPECT_EQ((*b.codomains_no_domains)[0].text, "x");

  // With no rows at all the id lists are [] and the pairs null.
  domain::Soal s = soal;
  auto empty = collection::AlphaReverseCollection(s, {}, kBase).Get();
  auto j = util::ToJson(empty.tipe_soal_10);
  EXPECT_EQ(util::Dump(j),
            R"({"question":"","answer_pair_ids":[],"answer_wd_ids":[],"pairs":null,"codomainsNoDomains":[]})");
}

TEST(QuestionTypes, BlankPlacesGetNewIdsOnEverySave) {
  // The id sent with a place is dropped, so two saves of one form give different ids and a place
  // id does not last beyond the next save.
  auto req = Form(R"({"tipe_soal":14,"tipe_soal_14":{"places":[{"id":"keep-not","text":"a","fillable":true}]}})");
  auto first = collection::AlphaCollection(req, kBase).Get();
  auto second = collection::AlphaCollection(req, kBase).Get();
  auto p1 = domain::ReadBlanks(*first.jawabans[0].text_jawaban);
  auto p2 = domain::ReadBlanks(*second.jawabans[0].text_jawaban);
  ASSERT_TRUE(p1 && p2);
  EXPECT_TRUE(util::IsUUID4((*p1)[0].id));
  EXPECT_NE((*p1)[0].id, "keep-not");
  EXPECT_NE((*p1)[0].id, (*p2)[0].id);
}

TEST(QuestionTypes, MatrixRowsLongerThanTheHeaderKeepTheirCells) {
  // The header has one cell and the row two. x_size follows the header and stays 1, yet the second
  // cell is stored as "1_1", outside that width. Reading must therefore not stop at x_size, or "X"
  // would be lost.
  auto req = Form(R"({"tipe_soal":11,"tipe_soal_11":{"answer_id":"a","header":[{"id":"h","text":"H"}],
      "matrix":[[{"id":"r","text":"R"},{"id":"x","text":"X"}]]}})");
  auto [soal, rows] = collection::AlphaCollection(req, kBase).Get();
  EXPECT_EQ(*rows[0].text_jawaban,
            R"({"x_size":1,"y_size":2,"data":{"0_0":{"id":"h","text":"H","fillable":false},)"
            R"("1_0":{"id":"r","text":"R","fillable":false},"1_1":{"id":"x","text":"X","fillable":true}}})");
  auto back = collection::AlphaReverseCollection(soal, rows, kBase).Get();
  // Compares whole blocks as text, so an extra empty header cell would fail too.
  EXPECT_EQ(util::Dump(util::ToJson(back.tipe_soal_11)), util::Dump(util::ToJson(req.tipe_soal_11)));
}

TEST(QuestionTypes, GroupingKeepsTheLastOfRepeatedIds) {
  // A group maps id to text, so the second "d" overwrites the first, and the item without an id
  // gets a new one. Three items leave two entries.
  auto req = Form(R"({"tipe_soal":13,"tipe_soal_13":{"header":[{"text":"G"}],
      "matrix":[[{"id":"d","text":"first"},{"id":"d","text":"second"},{"text":"new"}]]}})");
  auto [soal, rows] = collection::AlphaCollection(req, kBase).Get();
  auto g = domain::ReadGrouping(*rows[0].text_jawaban);
  ASSERT_TRUE(g);
  // Groups are keyed by header position written as text; at() throws if the group is missing.
  const auto& items = g->groups.at("0");
  EXPECT_EQ(items.size(), 2u);
  EXPECT_EQ(items.at("d"), "second");
}

TEST(QuestionTypes, LetteredOptionsPastZKeepTheirRows) {
  dto::CreateSoalReq r;
  r.tipe_soal = 1;
  // Builds 27 equal options without ids. The row at index 25 gets the last letter, Z, and none is
  // left for index 26, but that row must still be stored.
  r.tipe_soal_1.options.emplace(27, dto::TipeSoal1Option{"", true, "x"});
  auto rows = collection::AlphaCollection(r, kBase).Get().jawabans;
  ASSERT_EQ(rows.size(), 27u);
  EXPECT_EQ(rows[25].label_mark, "Z");
  EXPECT_EQ(rows[26].label_mark, "");
}

TEST(QuestionTypes, PointerRowsKeepTheirOrder) {
  dto::CreateSoalReq r;
  r.tipe_soal = 16;
  r.tipe_soal_16.pointers.emplace();
  // Empty id and pair_id make the mapping create both; with 50 rows a repeated id or timestamp is
  // likelier to show.
  for (int i = 0; i < 50; ++i) r.tipe_soal_16.pointers->push_back({double(i), 0.25, "", "", "c"});
  auto [soal, rows] = collection::AlphaCollection(r, kBase).Get();
  ASSERT_EQ(rows.size(), 50u);
  std::set<std::string> ids;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto p = domain::ReadPointer(*rows[i].text_jawaban);
    ASSERT_TRUE(p);
    // The pointer id is stored twice, in the document and as the row id, and the two must agree.
    EXPECT_EQ(p->id, rows[i].id);
    EXPECT_TRUE(util::IsUUID4(p->pair_id));
    ids.insert(p->id);
    if (i > 0) {
      // Strictly later, as equal times would leave the order of two rows open.
      EXPECT_GT(*rows[i].created_at, *rows[i - 1].created_at);
    }
  }
  EXPECT_EQ(ids.size(), 50u);
}

TEST(QuestionTypes, ReverseReadsStoredForms) {
  domain::Soal s;
  s.id = "q";
  s.banksoal_id = "b";
  s.layout = 3;

  // Expansion: the configured URL, or nothing when it is empty; an invalid
  // template comes back as stored.
  s.tipe_soal = 1;
  // The "{{" at the end has no closing part, so the whole text comes back unexpanded, its valid
  // placeholder included.
  s.pertanyaan = "{{.BaseURL}}/wormhole/a.png {{";
  domain::JawabanSoal o{"o", "q", "<img src=\"{{.BaseURL}}/wormhole/x.png\">", true, "A", std::nullopt, std::nullopt};
  auto r = collection::AlphaReverseCollection(s, {o}, kBase).Get();
  EXPECT_EQ(r.tipe_soal_1.question, "{{.BaseURL}}/wormhole/a.png {{");
  EXPECT_EQ((*r.tipe_soal_1.options)[0].literal, "<img src=\"" + kBase + "/wormhole/x.png\">");
  EXPECT_EQ(r.competence_item_id, "");
  EXPECT_EQ(r.layout, 3);
  r = collection::AlphaReverseCollection(s, {o}, "").Get();
  EXPECT_EQ((*r.tipe_soal_1.options)[0].literal, "<img src=\"/wormhole/x.png\">");

  // Ordering keys in any order come back by position.
  s.tipe_soal = 7;
  domain::JawabanSoal seven{"a", "q", R"({"2":{"id":"c","text":"C"},"0":{"id":"a","text":"A"},"1":{"id":"b","text":"B"}})",
                            true, "", std::nullopt, std::nullopt};
  r = collection::AlphaReverseCollection(s, {seven}, kBase).Get();
  ASSERT_TRUE(r.tipe_soal_7.items);
  EXPECT_EQ(util::Dump(util::ToJson(*r.tipe_soal_7.items)),
            R"([{"id":"a","text":"A"},{"id":"b","text":"B"},{"id":"c","text":"C"}])");

  // Types 11 to 14 without an option row send an empty block; 6 to 9 their question.
  s.pertanyaan = "Q";
  for (int tipe : {11, 12, 13, 14}) {
    s.tipe_soal = tipe;
    r = collection::AlphaReverseCollection(s, {}, kBase).Get();
    // The four questions are joined, so a question that turns up in any of these blocks fails the
    // check.
    EXPECT_EQ(r.tipe_soal_11.question + r.tipe_soal_12.question + r.tipe_soal_13.question + r.tipe_soal_14.question,
              "")
        << tipe;
  }
  s.tipe_soal = 8;
  EXPECT_EQ(collection::AlphaReverseCollection(s, {}, kBase).Get().tipe_soal_8.question, "Q");

  // Type 16 without pointer rows: [] and its text and image.
  s.tipe_soal = 16;
  s.pertanyaan = R"({"text":"T {{.BaseURL}}","image":"{{.BaseURL}}/wormhole/i.png"})";
  r = collection::AlphaReverseCollection(s, {}, kBase).Get();
  // Only the image is expanded; the text of this type keeps its placeholder.
  EXPECT_EQ(r.tipe_soal_16.question, "T {{.BaseURL}}");
  EXPECT_EQ(r.tipe_soal_16.image, kBase + "/wormhole/i.png");
  ASSERT_TRUE(r.tipe_soal_16.pointers);
  EXPECT_TRUE(r.tipe_soal_16.pointers->empty());

  // Documents that do not parse leave their values empty.
  s.tipe_soal = 5;
  s.pertanyaan = "Q";
  domain::JawabanSoal bad{"p", "q", "not json", true, "", std::nullopt, std::nullopt};
  r = collection::AlphaReverseCollection(s, {bad}, kBase).Get();
  ASSERT_TRUE(r.tipe_soal_5.pairs);
  // The pair stays in the list with its row id, and only its sides are empty.
  EXPECT_EQ((*r.tipe_soal_5.pairs)[0].id, "p");
  EXPECT_EQ((*r.tipe_soal_5.pairs)[0].left, "");
  s.tipe_soal = 11;
  // By its own sizes this matrix has ten billion cells. Building that grid from the stored numbers
  // could use up the memory, so the header must stay unset, while the answer id is still read.
  domain::JawabanSoal huge{"m", "q", R"({"x_size":100000,"y_size":100000,"data":{}})", true, "", std::nullopt,
                           std::nullopt};
  r = collection::AlphaReverseCollection(s, {huge}, kBase).Get();
  EXPECT_EQ(r.tipe_soal_11.answer_id, "m");
  EXPECT_FALSE(r.tipe_soal_11.header);
}

TEST(QuestionTypes, EditorJsonKeys) {
  dto::CreateSoalReq r;
  EXPECT_TRUE(util::FromJsonText(R"({"tipe_soal":10,"layout":1,"used":true,
      "tipe_soal_10":{"codomainsNoDomains":[{"id":"d","text":"t"}]}})", r));
  // In JSON this field is called codomainsNoDomains, so the two names have to be mapped to each
  // other.
  ASSERT_TRUE(r.tipe_soal_10.codomains_no_domains);
  EXPECT_EQ((*r.tipe_soal_10.codomains_no_domains)[0].id, "d");
  auto j = util::ToJson(r);
  EXPECT_FALSE(j.contains("id"));
  EXPECT_FALSE(j.contains("banksoal_id"));
  EXPECT_FALSE(j.contains("tipe_soal_15"));
  EXPECT_TRUE(j.contains("tipe_soal_16"));
  // A number sent as text is refused, not converted.
  EXPECT_FALSE(util::FromJsonText(R"({"tipe_soal":"1"})", r));
}

}  // namespace

namespace {

// The item ids of the stored key in units, in the key's own order: one unit
// per ordering position, per pair (left and right), per distractor, per group.
std::vector<std::vector<std::string>> KeyUnits(int type, const std::vector<domain::JawabanSoal>& rows) {
  std::vector<std::vector<std::string>> units;
  if (type == domain::kMengurutkan) {
    // value() throws on a document that can't be read, which fails the test at once.
    auto items = domain::ReadOrdering(*rows[0].text_jawaban).value();
    for (const auto& it : items) units.push_back({it.id});
  } else if (type == domain::kGroupping) {
    auto g = domain::ReadGrouping(*rows[0].text_jawaban).value();
    // Walks by number and looks up "0", "1" and so on, so the units follow the header even where a
    // map sorts its keys as text.
    for (std::size_t i = 0; i < g.header.size(); ++i) {
      units.emplace_back();
      // The ids inside a group come in the order of the map, which does not matter here: only the
      // group number is compared later.
      for (const auto& [id, text] : g.groups.at(std::to_string(i))) units.back().push_back(id);
    }
  } else {
    for (const auto& row : rows) {
      auto entries = domain::ReadMatchEntries(*row.text_jawaban).value();
      // A pair row gives a unit of two ids, a distractor row a unit of one.
      units.emplace_back();
      for (const auto& e : entries) units.back().push_back(e.id);
    }
  }
  return units;
}

}  // namespace

// The participant gets the items shuffled but with their ids: ids that the
// server makes must not sort into the key's order, its pairs or its groups.
// With 40 ids a chance order like that is out of reach.
TEST(QuestionTypes, NewItemIdsDoNotGiveTheKeyAway) {
  util::Json items = util::Json::array(), pairs = util::Json::array(), distractors = util::Json::array(),
             header = util::Json::array(), groups = util::Json::array();
  // Empty ids make the mapping create them. The counts give 40 ids for types 5, 7 and 13, and 20 *
  // 2 + 10 = 50 for type 10.
  for (int i = 0; i < 40; ++i) items.push_back({{"id", ""}, {"text", "i" + std::to_string(i)}});
  for (int i = 0; i < 20; ++i)
    pairs.push_back({{"left_id", ""}, {"left", "l" + std::to_string(i)}, {"right_id", ""}, {"right", "r"}});
  for (int i = 0; i < 10; ++i) distractors.push_back({{"id", ""}, {"text", "d" + std::to_string(i)}});
  for (int g = 0; g < 4; ++g) {
    header.push_back({{"text", "G" + std::to_string(g)}});
    util::Json row = util::Json::array();
    for (int i = 0; i < 10; ++i) row.push_back({{"id", ""}, {"text", "t"}});
    groups.push_back(row);
  }
  struct Case {
    int type;
    std::string block;
    util::Json content;
  };
  const std::vector<Case> cases = {
      {5, "tipe_soal_5", {{"pairs", pairs}}},
      {7, "tipe_soal_7", {{"items", items}}},
      {10, "tipe_soal_10", {{"pairs", pairs}, {"codomainsNoDomains", distractors}}},
      {13, "tipe_soal_13", {{"header", header}, {"matrix", groups}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Goes through JSON text and Form, the same way as a form from the editor.
    util::Json form{{"tipe_soal", c.type}, {c.block, c.content}};
    auto rows = collection::AlphaCollection(Form(util::Dump(form)), kBase).Get().jawabans;
    // Every id with the position of its unit in the key, then sorted by id:
    // units that come out whole and in key order give the key away.
    std::vector<std::pair<std::string, std::size_t>> ids;
    auto units = KeyUnits(c.type, rows);
    for (std::size_t u = 0; u < units.size(); ++u)
      for (const auto& id : units[u]) ids.emplace_back(id, u);
    // Fewer ids would make an accidental order likelier, and an empty list would count as sorted.
    ASSERT_GE(ids.size(), 40u);
    // 26 characters is the length of a ULID, so an id left empty or made as a UUID fails.
    for (const auto& [id, u] : ids) EXPECT_EQ(id.size(), 26u) << id;
    // Sorting by id puts equal ids side by side, which unique needs to find them.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end(), [](auto& a, auto& b) { return a.first == b.first; }), ids.end());
    std::vector<std::size_t> order;
    for (const auto& [id, u] : ids) order.push_back(u);
    // If ids rose in the order they were made, type 5 would give 0, 0, 1, 1, 2, 2 and so on, which
    // is sorted and would show which items belong together. Only an order that falls back
    // somewhere passes.
    EXPECT_FALSE(std::is_sorted(order.begin(), order.end()));
  }
}

}  // namespace unit_question_types
