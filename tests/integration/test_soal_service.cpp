// The question editor's routes over HTTP: forms of several types stored and
// reopened, updates that keep the order and touch only their own options,
// delete, next and sequence, the change log of answered questions, refusals
// and menu rights.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/harness.hpp"

namespace integration_soal_service {

namespace {

using Json = nlohmann::json;
using qvtest::Headers;
namespace fs = std::filesystem;

// One HTTP reply in two forms: `raw` is the text as received, `body` the parsed JSON. A reply that
// is not JSON leaves `body` null, so a bare status answer such as "Bad Request" has to be checked
// through `raw`.
struct Answer {
  int status = 0;
  Json body;
  std::string raw;
};

// One server, an all-rights administrator and one bank made with SQL.
struct Editor {
  // The order of these three members matters: C++ initialises them as declared, `evil` needs the
  // server's database, and NewBank writes `evil.id` as the author. Moving `s` or `evil` down would
  // use them before they exist.
  qvtest::Server s;
  qvtest::Admin evil = qvtest::CreateAdmin(s.Database());
  std::string bank = NewBank("b0000000-0000-4000-8000-000000000001");

  // Returns the id it was given, so the call can serve as an initialiser. The code is cut from the
  // id's first four characters, "b0000000-..." giving "K-b000", so a second bank should differ
  // there, as the one starting with "c000" does. Values are pasted into the SQL and must hold no
  // quotes.
  std::string NewBank(const std::string& id, bool locked = false) {
    qvtest::Sql(s.Database(), "INSERT INTO banksoals (id, kode_banksoal, is_locked, author, created_at) VALUES ('" + id +
                                  "', 'K-" + id.substr(0, 4) + "', " + (locked ? "true" : "false") + ", '" + evil.id +
                                  "', now())");
    qvtest::Sql(s.Database(), "INSERT INTO medias (id, name, is_directory, parent_id, created_at) VALUES ('m-" + id +
                                  "', 'directory-media-" + id + "', true, '" + id + "', now())");
    return id;
  }

  // Sends the request as `who`, or as the all-rights administrator when `who` is null. It checks
  // nothing itself, so refusals can be examined and worker threads can use it without making
  // assertions.
  Answer Call(const std::string& method, const std::string& path, const std::string& body = "",
              const qvtest::Admin* who = nullptr) const {
    Headers h = (who ? *who : evil).Auth();
    h.emplace_back("Content-Type", "application/json");
    auto r = s.Request(method, path, body, h);
    // With exceptions switched off, unparsable text gives a discarded value instead of a throw.
    // The return below turns that into a plain null, on which a lookup such as `body["code"]`
    // simply fails its comparison.
    Json j = Json::parse(r.body, nullptr, false);
    return {r.status, j.is_discarded() ? Json() : j, r.body};
  }
  // A successful answer's data.
  Json Data(const std::string& method, const std::string& path, const std::string& body = "") const {
    // The checks are EXPECT because GoogleTest's ASSERT macros need a function returning void.
    // After a failure the caller therefore goes on with whatever data there was, possibly null.
    auto a = Call(method, path, body);
    EXPECT_EQ(a.status, 200) << method << " " << path << ": " << a.raw;
    EXPECT_EQ(a.body["code"], "00");
    return a.body["data"];
  }
  // Creates a question and gives its id (the newest of the bank).
  std::string Create(const Json& form, const std::string& bank_id = "") {
    // The create answer is not used for the id; the newest row of the whole table is looked up
    // instead. Calls must therefore run one after another, and a form that stores nothing would
    // yield an earlier question's id.
    Data("POST", "/api/v1/soals?banksoal_id=" + (bank_id.empty() ? bank : bank_id), form.dump());
    return Q("SELECT id FROM soals ORDER BY created_at DESC LIMIT 1");
  }
  Json Reverse(const std::string& id) const { return Data("GET", "/api/v1/soals/" + id + "/reverse"); }
  std::string Q(const std::string& sql) const { return qvtest::Sql(s.Database(), sql); }
};

// An empty id leaves the key out of the form altogether, which is how a new option is sent. With
// an id the option claims to be one already stored.
Json Option(const std::string& literal, bool right, const std::string& id = "") {
  Json o{{"literal", literal}, {"is_correct", right}};
  if (!id.empty()) o["id"] = id;
  return o;
}

// `block` has to belong to `type`, for example 1 with "tipe_soal_1". The layout of 2 is a fixed
// value that the round-trip test expects to get back.
Json Form(int type, const std::string& block, Json content) {
  Json f{{"tipe_soal", type}, {"layout", 2}, {"absolute_eval", true}};
  f[block] = std::move(content);
  return f;
}

// Ids made by the server differ per save; everything else must come back.
Json WithoutIds(Json j) {
  // Works on its own copy and goes down through objects and arrays, so ids nested in pairs or
  // items disappear too: {"id":"x","literal":"A"} becomes {"literal":"A"}. Erasing an absent key
  // does nothing, so one key list serves the different question types.
  if (j.is_object()) {
    for (const char* k : {"id", "answer_id", "left_id", "right_id", "pair_id"}) j.erase(k);
    for (const char* k : {"answer_pair_ids", "answer_wd_ids"}) j.erase(k);
    for (auto& [k, v] : j.items()) v = WithoutIds(v);
  } else if (j.is_array()) {
    for (auto& v : j) v = WithoutIds(v);
  }
  return j;
}

// Entries of the change log: header and entity of each line.
}  // namespace

// Each form is created, reopened, saved again unchanged and reopened once more. The same eight
// questions then serve the paging, filter and display checks, so the second half depends on what
// the first half stored.
TEST(SoalService, EditorFormsComeBackAsSentAndList) {
  REQUIRE_DB();
  Editor e;
  const std::string base = "http://127.0.0.1:" + std::to_string(e.s.Port());
  // The port differs per run, so the address is built from the running server. The image is sent
  // with the full address, is stored with a placeholder, and must come back exactly as sent.
  const std::string img = "<p><img src=\"" + base + "/wormhole/directory-media-x/a.png\"></p>";

  struct Case {
    const char* name;
    int type;
    const char* block;
    Json content;
  };
  // The order is relied on below: ids[0] is the multiple choice, ids[1] the essay, ids[4] the
  // short answer and ids[7] the listening question. A case added or moved changes those indexes as
  // well as the total of 8 and the page sizes.
  const std::vector<Case> cases = {
      {"multiple choice with an image", 1, "tipe_soal_1",
       {{"question", img}, {"options", {Option("<p>A &amp; B</p>", false), Option(img, true), Option("<p>c</p>", false)}}}},
      {"essay", 2, "tipe_soal_2", {{"question", "<p>why?</p>"}, {"reference", "because"}, {"paper_answer", true}}},
      {"complex choice", 4, "tipe_soal_4",
       {{"question", "<p>pick</p>"}, {"options", {Option("<p>x</p>", true), Option("<p>y</p>", true)}}}},
      {"matching", 5, "tipe_soal_5",
       {{"question", "<p>match</p>"},
        {"pairs", {{{"left", "<p>1</p>"}, {"right", "<p>one</p>"}}, {{"left", "<p>2</p>"}, {"right", "<p>two</p>"}}}}}},
      {"short answer", 6, "tipe_soal_6",
       {{"question", "<p>capital?</p>"}, {"case_sensitive", true}, {"answers", {"Jakarta", "DKI"}}}},
      {"ordering", 7, "tipe_soal_7",
       {{"question", "<p>order</p>"},
        {"items", {{{"text", "<p>a</p>"}}, {{"text", "<p>b</p>"}}, {{"text", "<p>c</p>"}}}}}},
      {"true or false", 8, "tipe_soal_8",
       {{"question", "<p>t/f</p>"}, {"items", {{{"text", "<p>sky is blue</p>"}, {"right", "benar"}}}}}},
      {"listening", 3, "tipe_soal_3",
       {{"question", "<p>listen</p>"},
        {"direction", "play once"},
        {"audio", base + "/wormhole/directory-media-x/a.mp3"},
        {"options", {Option("<p>yes</p>", true), Option("<p>no</p>", false)}}}},
  };

  std::vector<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = e.Create(Form(c.type, c.block, c.content));
    ids.push_back(id);
    Json r = e.Reverse(id);
    EXPECT_EQ(r["tipe_soal"], c.type);
    EXPECT_EQ(r["layout"], 2);
    EXPECT_EQ(r["used"], false);
    EXPECT_EQ(WithoutIds(r[c.block]), WithoutIds(c.content)) << r[c.block].dump();

    // Saving the reopened form unchanged keeps the question as it was.
    e.Data("PUT", "/api/v1/soals/" + id, r.dump());
    // Unlike the comparison above, this one includes the ids. A save that replaced options or
    // pairs by new rows with the same text would fail here.
    EXPECT_EQ(e.Reverse(id), r);
  }
  // Stored with the placeholder, sent out with the configured address.
  EXPECT_NE(e.Q("SELECT pertanyaan FROM soals WHERE id = '" + ids[0] + "'").find("{{.BaseURL}}/wormhole/"),
            std::string::npos);

  // The essay serves a blueprint line; the list shows it without its place.
  e.Q("INSERT INTO competence_items (id, competence_id, code, name, \"part\", \"index\") VALUES "
      "('ci-1', 'c-1', 'KD1', 'Reading', 2, 5)");
  // The link is set by SQL after the essay was saved. Its line was stored with part 2 and index 5,
  // both non-zero, so the zeros expected in the list prove that the place is left out rather than
  // copied.
  e.Q("UPDATE soals SET competence_item_id = 'ci-1' WHERE id = '" + ids[1] + "'");

  // The list: creation order, options in one list per question, placeholders
  // expanded, supports an object, the display time.
  Json page = e.Data("GET", "/api/v1/soals?banksoal_id=" + e.bank + "&perPage=5");
  // Eight questions at five per page make two pages, the second holding three. No page was asked
  // for, so the first is given.
  EXPECT_EQ(page["per_page"], 5);
  EXPECT_EQ(page["current_page"], 1);
  EXPECT_EQ(page["last_page"], 2);
  EXPECT_EQ(page["total"], 8);
  ASSERT_EQ(page["data"].size(), 5u);
  // Creation order is the order of `ids`. The size is asserted first because the loop would
  // otherwise index past the end of a short page.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(page["data"][i]["id"], ids[i]);
  const Json& mc = page["data"][0];
  EXPECT_EQ(mc["pertanyaan"], img);
  ASSERT_EQ(mc["jawabans"].size(), 3u);
  EXPECT_EQ(mc["jawabans"][1]["text_jawaban"], img);
  EXPECT_EQ(mc["jawabans"][1]["correct"], true);
  // Labels follow the position within the question: the third option, index 2, gets "C" although
  // the form sent no label.
  EXPECT_EQ(mc["jawabans"][2]["label_mark"], "C");
  EXPECT_EQ(mc["supports"], Json::object());
  // A question without a blueprint line still carries the object, with empty strings instead of
  // null, so a reader of the list needs no separate case for it.
  EXPECT_EQ(mc["competence_item_id"], "");
  EXPECT_EQ(mc["competence_item"]["id"], "");
  // Day, short month name, two-digit year, time and numeric offset, as in "17 Dec 26 09:05 +0700".
  // Only the shape is checked since the moment varies.
  EXPECT_TRUE(std::regex_match(mc["created_at"].get<std::string>(),
                               std::regex(R"(\d\d [A-Z][a-z]{2} \d\d \d\d:\d\d [+-]\d{4})")))
      << mc["created_at"];
  const Json& essay = page["data"][1];
  // A question without options gives null here, not an empty array, whereas missing supports give
  // an empty object.
  EXPECT_TRUE(essay["jawabans"].is_null());
  EXPECT_EQ(essay["supports"], (Json{{"REF_ESAY", "because"}}));
  EXPECT_EQ(essay["competence_item_id"], "ci-1");
  EXPECT_EQ(essay["competence_item"]["code"], "KD1");
  EXPECT_EQ(essay["competence_item"]["description"], "");
  EXPECT_EQ(essay["competence_item"]["part"], 0);
  EXPECT_EQ(essay["competence_item"]["index"], 0);

  // Second page, one type only, and defaults for values that are no number.
  page = e.Data("GET", "/api/v1/soals?banksoal_id=" + e.bank + "&perPage=5&page=2");
  ASSERT_EQ(page["data"].size(), 3u);
  // The first row number of page 2 is (2 - 1) * 5 + 1 = 6. The page holds ids[5] to ids[7], so
  // index 2 below is the listening question.
  EXPECT_EQ(page["from"], 6);
  EXPECT_EQ(page["data"][2]["supports"],
            (Json{{"DIRECTION_AUDIO", "play once"}, {"LISTENING_AUDIO", base + "/wormhole/directory-media-x/a.mp3"}}));
  // The audio is stored as a bare path, without the address and without "/wormhole/"; the list
  // puts both back. This differs from question text, where a placeholder stands in for the
  // address.
  EXPECT_EQ(e.Q("SELECT supports FROM soals WHERE id = '" + ids[7] + "'"),
            R"({"DIRECTION_AUDIO":"play once","LISTENING_AUDIO":"directory-media-x/a.mp3"})");
  page = e.Data("GET", "/api/v1/soals?banksoal_id=" + e.bank + "&tipeSoal=6");
  ASSERT_EQ(page["data"].size(), 1u);
  EXPECT_EQ(page["data"][0]["id"], ids[4]);
  // An unreadable type counts as no filter, so the total is 8 again. The page size of 35 is the
  // default used when perPage is not sent.
  page = e.Data("GET", "/api/v1/soals?banksoal_id=" + e.bank + "&tipeSoal=x&page=y");
  EXPECT_EQ(page["total"], 8);
  EXPECT_EQ(page["per_page"], 35);
}

// Two questions are edited side by side so that damage to the neighbour shows. B's options are
// recorded before A is saved and compared afterwards, then B itself is used for changes of type.
TEST(SoalService, UpdateKeepsOrderAndTouchesOnlyItsOwnOptions) {
  REQUIRE_DB();
  Editor e;
  std::string a = e.Create(Form(1, "tipe_soal_1",
                                {{"question", "<p>A</p>"},
                                 {"options", {Option("<p>a1</p>", true), Option("<p>a2</p>", false),
                                              Option("<p>a3</p>", false)}}}));
  std::string b = e.Create(
      Form(1, "tipe_soal_1", {{"question", "<p>B</p>"}, {"options", {Option("<p>b1</p>", true), Option("<p>b2</p>", false)}}}));
  Json ra = e.Reverse(a), rb = e.Reverse(b);
  // One string holds id, owner, text and creation time of B's options. An option that is moved,
  // rewritten, deleted or recreated changes it, so a single comparison covers those cases.
  const std::string b_opts_before =
      e.Q("SELECT string_agg(id || soal_id || text_jawaban || created_at::text, ',' ORDER BY created_at) "
          "FROM jawaban_soals WHERE soal_id = '" + b + "'");
  const std::string a_created = e.Q("SELECT created_at::text FROM soals WHERE id = '" + a + "'");
  const std::string a2_created =
      e.Q("SELECT created_at::text FROM jawaban_soals WHERE id = '" + ra["tipe_soal_1"]["options"][1]["id"].get<std::string>() + "'");

  // The sequence route sets the number alone.
  e.Data("PUT", "/api/v1/soals/update/sequence", Json{{"soal_id", a}, {"sequence", 7}}.dump());
  // The number is set after `ra` was fetched, so the form saved below knows nothing of it. A save
  // that also wrote the sequence would replace the 7 and fail the later check.
  EXPECT_EQ(e.Q("SELECT sequence FROM soals WHERE id = '" + a + "'"), "7");

  // Keep a1 and a2, drop a3, add a new option, one with B's option id, and
  // a2's id a second time.
  const std::string a1 = ra["tipe_soal_1"]["options"][0]["id"], a2 = ra["tipe_soal_1"]["options"][1]["id"];
  const std::string b1 = rb["tipe_soal_1"]["options"][0]["id"];
  Json form = ra;
  form["tipe_soal_1"]["question"] = "<p>A edited</p>";
  // Five cases in one save: a changed text under a known id, an unchanged option, one without an
  // id, one with an id owned by another question, and an id already used in this form. Leaving a3
  // out is what deletes it.
  form["tipe_soal_1"]["options"] = {Option("<p>a1 edited</p>", true, a1), Option("<p>a2</p>", false, a2),
                                    Option("<p>new</p>", false), Option("<p>stolen</p>", false, b1),
                                    Option("<p>twice</p>", false, a2)};
  e.Data("PUT", "/api/v1/soals/" + a, form.dump());

  // The question keeps its bank, creation time and sequence.
  EXPECT_EQ(e.Q("SELECT sequence FROM soals WHERE id = '" + a + "'"), "7");
  // The update sends no bank in its address, so the stored one has to be carried over; losing it
  // would take the question out of its bank.
  EXPECT_EQ(e.Q("SELECT banksoal_id FROM soals WHERE id = '" + a + "'"), e.bank);
  EXPECT_EQ(e.Q("SELECT created_at::text FROM soals WHERE id = '" + a + "'"), a_created);

  // Five options of A in the order sent; a1 and a2 keep their ids and
  // a2 its creation time; the others are new rows.
  Json opts = e.Reverse(a)["tipe_soal_1"]["options"];
  ASSERT_EQ(opts.size(), 5u) << opts.dump();
  std::vector<std::string> literals;
  for (const auto& o : opts) literals.push_back(o["literal"]);
  EXPECT_EQ(literals, (std::vector<std::string>{"<p>a1 edited</p>", "<p>a2</p>", "<p>new</p>", "<p>stolen</p>",
                                                "<p>twice</p>"}));
  EXPECT_EQ(opts[0]["id"], a1);
  EXPECT_EQ(opts[1]["id"], a2);
  // A foreign id must not be honoured, or the save would take the option away from B. The repeated
  // a2 likewise gets a fresh id, because the first use has already claimed that row.
  EXPECT_NE(opts[3]["id"], b1);
  EXPECT_NE(opts[4]["id"], a2);
  EXPECT_EQ(e.Q("SELECT created_at::text FROM jawaban_soals WHERE id = '" + a2 + "'"), a2_created);
  // Counted in the table as well as through the form: three options, less a3, plus three new ones
  // make five. A leftover a3 row would give six.
  EXPECT_EQ(e.Q("SELECT COUNT(*) FROM jawaban_soals WHERE soal_id = '" + a + "'"), "5");

  // B's options are exactly as they were.
  EXPECT_EQ(e.Q("SELECT string_agg(id || soal_id || text_jawaban || created_at::text, ',' ORDER BY created_at) "
                "FROM jawaban_soals WHERE soal_id = '" + b + "'"),
            b_opts_before);

  // A change to an essay leaves the stored options; the update route makes
  // no right-option check.
  e.Data("PUT", "/api/v1/soals/" + b, Form(2, "tipe_soal_2", {{"question", "<p>now essay</p>"}}).dump());
  // The type changes while the two option rows stay. They are replaced only by the next save,
  // which sends options again.
  EXPECT_EQ(e.Q("SELECT tipe_soal FROM soals WHERE id = '" + b + "'"), "2");
  EXPECT_EQ(e.Q("SELECT COUNT(*) FROM jawaban_soals WHERE soal_id = '" + b + "'"), "2");
  e.Data("PUT", "/api/v1/soals/" + b,
         Form(1, "tipe_soal_1", {{"question", "<p>B</p>"}, {"options", {Option("<p>all wrong</p>", false)}}}).dump());
  // The single option came without an id, so both older rows are gone and one new row remains. The
  // create route would refuse this form because no option is right.
  EXPECT_EQ(e.Q("SELECT string_agg(text_jawaban, ',') FROM jawaban_soals WHERE soal_id = '" + b + "'"),
            "<p>all wrong</p>");

  // An id that matches no question.
  auto missing = e.Call("PUT", "/api/v1/soals/nope", ra.dump());
  // An unknown question on update answers 500 with the message about a missing bank, while create
  // answers 400 with the same text for an unknown bank.
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body["message"], "banksoal tidak ditemukan");
}

// A pupil's answer "0" to a single choice means nothing chosen: no option is
// stored under that id, on create nor on an update of a question that holds
// one from before.
TEST(SoalService, NoSingleChoiceOptionIsStoredWithTheIdThatMeansNothingChosen) {
  REQUIRE_DB();
  Editor e;
  // Generated ids are random, so one shaped like a version 4 UUID is shown as "new" and others as
  // they are. Sorting by `correct` descending puts the right option first and gives a stable text
  // such as "new:true,1:false".
  auto options = [&](const std::string& soal) {
    return e.Q("SELECT string_agg(CASE WHEN id ~ '^[0-9a-f]{8}-[0-9a-f]{4}-4' THEN 'new' ELSE id END || ':' || "
               "correct, ',' ORDER BY correct DESC) FROM jawaban_soals WHERE soal_id = '" + soal + "'");
  };
  // The right option carries "0", so dropping it instead of renaming it would be noticed. The
  // second option has no is_correct and must be stored as false.
  const Json sent = {{"question", "q"},
                     {"options", {Json{{"id", "0"}, {"is_correct", true}}, Json{{"id", "1"}}}}};
  const std::string created = e.Create(Form(1, "tipe_soal_1", sent));
  // Only the reserved "0" is replaced; the id "1" sent by the client is kept.
  EXPECT_EQ(options(created), "new:true,1:false");

  e.Q("INSERT INTO soals (id, banksoal_id, tipe_soal, pertanyaan, created_at) VALUES ('old', '" + e.bank +
      "', 1, 'q', now()); INSERT INTO jawaban_soals (id, soal_id, text_jawaban, correct, created_at) VALUES "
      "('0', 'old', 'a', true, now()), ('x', 'old', 'b', false, now())");
  // The question was written by SQL because create does not store an option under "0". Here the
  // stored id matches the sent one, and it still has to be renamed while "x" stays.
  e.Data("PUT", "/api/v1/soals/old",
         Form(1, "tipe_soal_1", {{"question", "q"}, {"options", {Option("a", true, "0"), Option("b", false, "x")}}})
             .dump());
  EXPECT_EQ(options("old"), "new:true,x:false");
}

TEST(SoalService, NextSequenceDeleteAndChangeLog) {
  REQUIRE_DB();
  Editor e;
  std::vector<std::string> ids;
  // Three essays and then a multiple choice give the creation order ids[0], ids[1], ids[2], opt_q,
  // on which the next and delete checks rest.
  for (int i = 0; i < 3; ++i)
    ids.push_back(e.Create(Form(2, "tipe_soal_2", {{"question", "<p>q" + std::to_string(i) + "</p>"}})));
  std::string opt_q =
      e.Create(Form(1, "tipe_soal_1", {{"question", "<p>mc</p>"}, {"options", {Option("<p>x</p>", true)}}}));

  // Next follows creation order; the newest has none.
  EXPECT_EQ(e.Data("GET", "/api/v1/soals/" + ids[0] + "/next"), ids[1]);
  EXPECT_EQ(e.Data("GET", "/api/v1/soals/" + ids[2] + "/next"), opt_q);
  auto last = e.Call("GET", "/api/v1/soals/" + opt_q + "/next");
  EXPECT_EQ(last.status, 500);
  EXPECT_EQ(last.body["message"], "Data yang diminta tidak ditemukan");
  auto seq_missing = e.Call("PUT", "/api/v1/soals/update/sequence", R"({"soal_id":"nope","sequence":1})");
  EXPECT_EQ(seq_missing.status, 500);
  EXPECT_EQ(seq_missing.body["message"], "Data yang diminta tidak ditemukan");

  // No participant answers: an update logs nothing.
  e.Data("PUT", "/api/v1/soals/" + ids[0], Form(2, "tipe_soal_2", {{"question", "<p>q0 v2</p>"}}).dump());
  EXPECT_TRUE(qvtest::ReadChangeLog(e.s, 0).empty());

  // Answered questions: the reverse says so, and an update logs the old
  // question and its old options under one correlation id.
  for (const auto& id : {opt_q, ids[1]})
    e.Q("INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id) VALUES ('jp-" + id + "', '" +
        e.bank + "', '" + id + "', 'p1', 'j1')");
  // One row of participant answers is enough to mark a question as used; the pupil and schedule it
  // names have no rows in this test. ids[0] has no such row and stays unused.
  EXPECT_EQ(e.Reverse(opt_q)["used"], true);
  EXPECT_EQ(e.Reverse(ids[0])["used"], false);
  e.Data("PUT", "/api/v1/soals/" + opt_q,
         Form(1, "tipe_soal_1", {{"question", "<p>mc v2</p>"}, {"options", {Option("<p>y</p>", true)}}}).dump());
  auto log = qvtest::ReadChangeLog(e.s, 2);
  ASSERT_EQ(log.size(), 2u);
  for (const auto& en : log) {
    EXPECT_EQ(en.header["Id"], "UPDATE_QUESTION");
    // The correlation id differs per update, so its length is checked and then its equality with
    // the first entry's.
    EXPECT_EQ(en.header["Cor"].get<std::string>().size(), 26u);
    EXPECT_EQ(en.header["Cor"], log[0].header["Cor"]);
  }
  EXPECT_EQ(log[0].entity["Id"], opt_q);
  // The logged text is the one before the save, "<p>mc</p>" and not "<p>mc v2</p>". An entry built
  // after the write would lose the old state.
  EXPECT_EQ(log[0].entity["Pertanyaan"], "<p>mc</p>");
  ASSERT_TRUE(log[1].entity.is_array());
  EXPECT_EQ(log[1].entity[0]["TextJawaban"]["String"], "<p>x</p>");

  // Delete: unknown ids are ignored; only the answered question is logged.
  e.Data("POST", "/api/v1/soals/delete", Json{{"id", {ids[0], ids[1], "nope"}}}.dump());
  // Both known ids are deleted although the list also holds an unknown one. ids[0] had no answers,
  // so the log grows by one entry, from two to three.
  EXPECT_EQ(e.Q("SELECT string_agg(id, ',' ORDER BY created_at) FROM soals"), ids[2] + "," + opt_q);
  log = qvtest::ReadChangeLog(e.s, 3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].header["Id"], "DELETE_QUESTION");
  EXPECT_EQ(log[2].entity["Id"], ids[1]);
  EXPECT_EQ(e.Call("GET", "/api/v1/soals/" + ids[1] + "/reverse").status, 500);

  // Concurrent updates of answered questions: every entry is a whole line,
  // and each update's two entries share their correlation id.
  std::vector<std::string> used;
  for (int i = 0; i < 6; ++i) {
    // Questions are created one by one before the threads start, because Create finds its id by
    // looking for the newest row.
    used.push_back(e.Create(Form(1, "tipe_soal_1", {{"question", "<p>u</p>"}, {"options", {Option("<p>o</p>", true)}}})));
    e.Q("INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id) VALUES ('jp-" + used.back() +
        "', '" + e.bank + "', '" + used.back() + "', 'p1', 'j1')");
  }
  std::vector<std::thread> workers;
  // Sized in advance so that each thread writes its own element: there is no growth, no shared
  // slot and no need for a lock. The values are read after the joins.
  std::vector<int> statuses(used.size());
  for (std::size_t i = 0; i < used.size(); ++i)
    workers.emplace_back([&, i] {
      // `i` is captured by value because the loop variable changes while the threads run. The
      // status is stored and compared later, on the main thread.
      statuses[i] = e.Call("PUT", "/api/v1/soals/" + used[i],
                           Form(1, "tipe_soal_1", {{"question", "<p>v" + std::to_string(i) + "</p>"},
                                                   {"options", {Option("<p>p</p>", true)}}})
                               .dump())
                        .status;
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(statuses, std::vector<int>(used.size(), 200));
  log = qvtest::ReadChangeLog(e.s, 3 + 2 * used.size());
  ASSERT_EQ(log.size(), 3 + 2 * used.size());
  // Entries of different updates may interleave, so neighbouring lines need not belong together.
  // Grouping by correlation id, from index 3 on to skip the earlier entries, finds the pairs: six
  // groups of two.
  std::map<std::string, std::vector<Json>> by_cor;
  for (std::size_t i = 3; i < log.size(); ++i) {
    // A line torn by another writer would not parse, which shows up as a discarded value.
    ASSERT_FALSE(log[i].header.is_discarded());
    ASSERT_FALSE(log[i].entity.is_discarded());
    by_cor[log[i].header["Cor"]].push_back(log[i].entity);
  }
  ASSERT_EQ(by_cor.size(), used.size());
  for (const auto& [cor, entities] : by_cor) {
    ASSERT_EQ(entities.size(), 2u) << cor;
    // Within a group the log order is kept: the old question first, then its old options. The next
    // check ties the two together by the question's id.
    EXPECT_EQ(entities[0]["Pertanyaan"], "<p>u</p>");
    EXPECT_EQ(entities[1][0]["SoalId"], entities[0]["Id"]);
  }
}

TEST(SoalService, RefusalsAndMenuRights) {
  REQUIRE_DB();
  Editor e;
  std::string locked = e.NewBank("c0000000-0000-4000-8000-000000000002", true);
  const std::string q = "?banksoal_id=" + e.bank;
  const std::string mc_wrong =
      Form(1, "tipe_soal_1", {{"question", "q"}, {"options", {Option("a", false), Option("b", false)}}}).dump();
  const std::string mcx_wrong = Form(4, "tipe_soal_4", {{"question", "q"}, {"options", {Option("a", false)}}}).dump();

  struct Case {
    const char* method;
    std::string path, body;
    int status;
    std::string message;  // "" for a bare status answer
  };
  // Status and message differ by route even for one cause: an unknown bank gives 400 on create and
  // 500 on the list. None of these requests may store anything, which the count further down
  // confirms.
  const std::vector<Case> cases = {
      {"GET", "/api/v1/soals", "", 400, "banksoal_id required"},
      {"POST", "/api/v1/soals", "{}", 400, "banksoal_id required"},
      {"POST", "/api/v1/soals?banksoal_id=nope", R"({"tipe_soal":2})", 400, "banksoal tidak ditemukan"},
      {"POST", "/api/v1/soals" + q, mc_wrong, 400, "soal pilihan ganda wajib memiliki 1 opsi yang benar"},
      {"POST", "/api/v1/soals" + q, mcx_wrong, 400,
       "soal pilihan ganda kompleks wajib memiliki 1 atau lebih opsi yang benar"},
      {"POST", "/api/v1/soals/delete", "{", 400, ""},
      {"POST", "/api/v1/soals/delete", R"({"id":[]})", 400, "soal id required"},
      {"GET", "/api/v1/soals?banksoal_id=nope", "", 500, "Data yang diminta tidak ditemukan"},
      {"GET", "/api/v1/soals?banksoal_id=" + locked, "", 500,
       "banksoal dalam keadaan terkunci, tidak bisa melihat soal"},
      {"GET", "/api/v1/soals/nope/reverse", "", 500, "Data yang diminta tidak ditemukan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    auto a = e.Call(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    // An unreadable delete body is answered with plain text instead of the JSON envelope, so there
    // is no code or message to compare.
    if (c.message.empty()) {
      EXPECT_EQ(a.raw, "Bad Request");
    } else {
      EXPECT_EQ(a.body["code"], "01");
      EXPECT_EQ(a.body["message"], c.message);
      EXPECT_EQ(a.body["data"], "");
    }
  }
  // Unreadable bodies of create, update and sequence: an envelope with the reason.
  for (auto [method, path] : std::vector<std::pair<const char*, std::string>>{
           {"POST", "/api/v1/soals" + q}, {"PUT", "/api/v1/soals/x"}, {"PUT", "/api/v1/soals/update/sequence"}}) {
    // Both fields hold text where a number belongs, so one body breaks all three routes. The
    // question "x" does not exist, yet the answer is 400: the body is read before the question is
    // looked up.
    auto a = e.Call(method, path, R"({"tipe_soal":"one","sequence":"one"})");
    EXPECT_EQ(a.status, 400) << path;
    EXPECT_EQ(a.body["code"], "01") << path;
    EXPECT_NE(a.body["message"], "") << path;
  }
  // A type without a mapping answers success and writes nothing.
  e.Data("POST", "/api/v1/soals" + q, R"({"tipe_soal":15})");
  e.Data("POST", "/api/v1/soals" + q, R"({"tipe_soal":0})");
  // Covers the refused creates above too, as no question has been stored up to this point.
  EXPECT_EQ(e.Q("SELECT COUNT(*) FROM soals"), "0");

  // Menu rights: a role that may only look at questions.
  e.Data("POST", "/api/v1/role-menus", R"({"code":"GURU","menus":["0010E"]})");
  auto guru = qvtest::CreateAdmin(e.s.Database(), "GURU");
  // Created by the administrator, since the limited role may not create. It is the one question in
  // the table, which the expectations below rely on.
  std::string id =
      e.Create(Form(2, "tipe_soal_2", {{"question", "<p>q</p>"}}));
  struct Right {
    const char* method;
    std::string path, body;
    int status;
  };
  // The 500 for "next" means the role was let through: the question has no successor. A missing
  // right would give 403, as it does for the four writing routes.
  const std::vector<Right> rights = {
      {"GET", "/api/v1/soals" + q, "", 200},
      {"GET", "/api/v1/soals/" + id + "/reverse", "", 200},
      {"GET", "/api/v1/soals/" + id + "/next", "", 500},
      {"POST", "/api/v1/soals" + q, R"({"tipe_soal":2})", 403},
      {"PUT", "/api/v1/soals/" + id, R"({"tipe_soal":2})", 403},
      {"POST", "/api/v1/soals/delete", Json{{"id", {id}}}.dump(), 403},
      {"PUT", "/api/v1/soals/update/sequence", Json{{"soal_id", id}, {"sequence", 3}}.dump(), 403},
  };
  for (const auto& r : rights) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    EXPECT_EQ(e.Call(r.method, r.path, r.body, &guru).status, r.status);
    // The same request without a login gives 401, also on routes where the role gets 403, so the
    // login is checked before the menu rights.
    EXPECT_EQ(e.s.Request(r.method, r.path, r.body).status, 401);
  }
  EXPECT_EQ(e.Q("SELECT COUNT(*) FROM soals"), "1");
  // The refused sequence call asked for 3; the stored 0 shows that the refusal came before the
  // write.
  EXPECT_EQ(e.Q("SELECT sequence FROM soals"), "0");
}

}  // namespace integration_soal_service
