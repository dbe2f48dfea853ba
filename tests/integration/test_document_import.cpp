// Questions from documents over HTTP: a Word file, a zipped web page, an image
// archive and a Google Docs document (against a fake Google on loopback) each
// fill a bank with questions, options and pictures, all or nothing.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/admins.hpp"
#include "fakes/google_docs.hpp"
#include "support/docs.hpp"
#include "support/uploads.hpp"

namespace integration_document_import {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qvtest::Entries;
namespace dx = qvtest::docx;

// The bank that Upload and Google fill by default and that Questions reads. Tests pass
// "no-such-bank" instead where they need an id with no row.
const char* const kBank = "bank-doc-1";
// Name of the bank's media folder. Stored picture paths begin with it, and the pattern in
// LinkedPath relies on its "directory-media-" start, so the two must change together.
const char* const kFolder = "directory-media-01JDOCIMPORTTEST0000000000";

// Signs in an admin, seeds one bank with its competence and picture folder, and wraps the calls
// the tests make. It keeps a reference to the server, so the Server must be declared first and
// outlive it. The seeded ids are fixed, which is why tests that start several servers build a new
// Fixture for each.
struct Fixture {
  qvtest::Server& s;
  qvtest::Headers auth;

  explicit Fixture(qvtest::Server& server) : s(server) {
    qvtest::InsertUser(s, "doc@x.id", "rahasia1", "EVIL");
    auth = qvtest::Bearer(qvtest::AdminToken(s, "doc@x.id", "rahasia1"));
    // The rows go in parent first: the competence, then the item and the bank that point to it,
    // then the folder under the bank. The codes matter as well as the ids: a KD cell of "K1" has
    // to lead to item-k1, and MediaRows looks under folder-1.
    qvtest::Sql(s.Database(),
                "INSERT INTO competences (id, code, created_at) VALUES ('cmp-1', 'C1', now());"
                "INSERT INTO competence_items (id, competence_id, code, created_at) VALUES ('item-k1', 'cmp-1', 'K1', now());"
                "INSERT INTO banksoals (id, kode_banksoal, competence_id, created_at) VALUES ('" + std::string(kBank) +
                    "', 'DOC', 'cmp-1', now());"
                "INSERT INTO medias (id, name, is_directory, parent_id, created_at) VALUES ('folder-1', '" +
                    kFolder + "', true, '" + kBank + "', now())");
  }

  // Sends the bytes as the multipart part named "master". A form without a part of that name is
  // answered with a bare 400, as the end of RefusalsLeaveNothing shows.
  qvtest::HttpResponse Upload(const std::string& filename, const std::string& data, const std::string& bank = kBank) {
    return qvtest::PostFile(s, "/api/v1/banksoals/" + bank + "/upload", auth, "master", filename, data);
  }

  // The archive is written to one fixed path, overwritten by the next call, and read back as
  // bytes. The filename argument is what the server sees, and it picks the reader: ".docx" for
  // Word, ".zip" for a web page, and ".zip" with a leading "CITRA_" for an image archive.
  qvtest::HttpResponse UploadZip(const std::string& filename, const Entries& entries) {
    std::string path = s.Dir() + "/fixture.zip";
    qvtest::WriteZip(path, entries);
    return Upload(filename, qvtest::ReadFile(path));
  }

  // The content type goes on a copy of the headers; adding it to auth itself would send it along
  // with later file uploads and pile up from call to call.
  qvtest::HttpResponse Google(const std::string& doc_id, const std::string& bank = kBank) {
    auto h = auth;
    h.emplace_back("Content-Type", "application/json");
    return s.Request("POST", "/api/v1/banksoals-insert-google", json{{"banksoal_id", bank}, {"doc_id", doc_id}}.dump(),
                     h);
  }

  // The bank's questions oldest first, each with its options oldest first.
  json Questions() {
    // The database builds the whole result as one JSON text. json_agg over no rows is NULL, so
    // both levels fall back to '[]', and an empty bank parses as an empty array. Tests index the
    // result by position, which rests on created_at following the order of the document. The
    // supports and option texts are themselves JSON held as text in several question types, so
    // tests parse those a second time.
    return json::parse(qvtest::Sql(
        s.Database(),
        "SELECT coalesce(json_agg(json_build_object('type', s.tipe_soal, 'q', s.pertanyaan, 'abs', s.absolute_eval, "
        "'item', s.competence_item_id, 'supports', s.supports, 'cs', s.case_sensitive, 'layout', s.layout, 'ops', "
        "(SELECT coalesce(json_agg(json_build_object('t', j.text_jawaban, 'c', j.correct, 'l', j.label_mark) "
        "ORDER BY j.created_at), '[]') FROM jawaban_soals j WHERE j.soal_id = s.id)) ORDER BY s.created_at), '[]') "
        "FROM soals s WHERE s.banksoal_id = '" + std::string(kBank) + "'"));
  }

  // Stored picture paths of the bank's folder (media rows), and the files on disk.
  std::vector<std::string> MediaRows() {
    // A picture's name column holds its path relative to the storage folder, the same form Files
    // returns, and both lists are sorted. That lets a test compare the two directly to show that
    // no row lacks a file and no file lacks a row.
    auto j = json::parse(qvtest::Sql(s.Database(),
                                     "SELECT coalesce(json_agg(name ORDER BY name), '[]') FROM medias "
                                     "WHERE parent_id = 'folder-1' AND NOT is_directory"));
    return j.get<std::vector<std::string>>();
  }
  // With the error code passed in, a storage folder that does not exist gives an empty list
  // instead of an exception, so "nothing was stored" can be checked before a first picture has
  // created it.
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(s.StoragePath(), ec))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), s.StoragePath()).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The stored path behind the first picture link of an HTML text.
std::string LinkedPath(const std::string& html) {
  // The capture stops at either kind of quote, because Word and Google pictures are expected with
  // src='...' and web page pictures with src="...". From
  // src='{{.BaseURL}}/wormhole/directory-media-X/a.png' it returns directory-media-X/a.png. A
  // left-out web picture has nothing after /wormhole, so it does not match. No match gives "",
  // which callers assert against before they build an expected text from the result.
  std::smatch m;
  if (!std::regex_search(html, m, std::regex("\\{\\{\\.BaseURL\\}\\}/wormhole/(directory-media-[^'\"]+)"))) return "";
  return m[1];
}

// A NULL option text becomes "<null>", so the comparison fails with a readable list instead of get
// throwing on a null value.
std::vector<std::string> Texts(const json& ops) {
  std::vector<std::string> out;
  for (auto& o : ops) out.push_back(o["t"].is_string() ? o["t"].get<std::string>() : "<null>");
  return out;
}

// The form in which a Word paragraph is expected in stored text, with a no-break space before the
// closing tag. A paragraph whose content was dropped still appears, as Para("").
std::string Para(const std::string& text) { return "<p>" + text + "&nbsp;</p>"; }

}  // namespace

// One Word file holds eleven question tables, and its upload must succeed with nine questions.
// Indexes q[0] to q[8] below follow the order in which the tables are added to the body.
TEST(DocumentImport, WordDocumentEveryType) {
  REQUIRE_DB();
  qvtest::Server s;
  Fixture f(s);

  // Bookmark marks stand directly in the cell, beside the paragraphs. They must add nothing to the
  // stored text, unlike the foreign element in RefusalsLeaveNothing, which stops the whole upload.
  const std::string bookmark = "<w:bookmarkStart w:id=\"0\" w:name=\"_GoBack\"/><w:bookmarkEnd w:id=\"0\"/>";
  // Three paragraphs: text that needs escaping followed by a formatted run, a real picture, and a
  // picture whose bytes are HTML. The picture sizes given here do not show in the expected text.
  std::string pgQuestion = bookmark + dx::P(dx::Run("1 < 2 & <script>alert(1)</script>") + dx::Run("2", "<w:b w:val=\"0\"/><w:vertAlign w:val=\"superscript\"/>")) +
                           dx::P(dx::Picture("rIdImg1", 127000, 254000)) + dx::P(dx::Picture("rIdHtml", 1, 1));
  // The run sits inside a link, so a reader that looked just at the paragraph's direct runs would
  // store an empty option. The link itself is dropped and option B is expected as plain "bee".
  std::string hyperlinked = dx::P("<w:hyperlink r:id=\"rIdLink\">" + dx::Run("bee") + "</w:hyperlink>");
  // All four items share the numbering id 7, yet the plain paragraph in the middle splits them:
  // satu and dua get 1 and 2, then tiga and empat get 1 and 2 again in a second list. Id 3, used
  // further down, gives a bullet.
  std::string list = dx::ListItem("satu", "7") + dx::ListItem("dua", "7") + dx::Text("tengah") +
                     dx::ListItem("tiga", "7") + dx::ListItem("empat", "7");
  std::string nested = dx::Tbl({dx::Tr({dx::Tc(dx::Text("a")), dx::Tc(dx::Text("b")), dx::Tc(dx::Text("c"))}),
                                dx::Tr({dx::Tc(dx::Text("d")), dx::Tc(dx::Text("e")), dx::Tc(dx::Text("f"))})});
  std::string sdt = "<w:sdt><w:sdtPr/><w:sdtContent>" + dx::Text("setuju?") + "</w:sdtContent></w:sdt>";

  // Arguments after the type code are the KD, KJ and ABS cells, the question and the labelled
  // options. The odd values are deliberate inputs: blanks around " K1 ", a key piece "3C" without
  // a dash, a lower-case "n" as switch, a label "B " and empty labels. The first paragraph lies
  // outside a table and must leave no question.
  std::string body =
      dx::Text("Teks di luar tabel") +
      dx::Question("PG", " K1 ", "B", "", pgQuestion,
                   {{"A", dx::Text("a")}, {"B", hyperlinked}, {"C", dx::Text("c")}, {"D", dx::Text("d")}}) +
      dx::Question("ESY", "", " jawaban bebas ", "", list, {}) +
      dx::Question("PGX", "K1", "A, C", "N", nested + dx::ListItem("butir", "3"),
                   {{"A", dx::Text("x")}, {"B", dx::Text("y")}, {"C", dx::Text("z")}}) +
      dx::Question("JD", "", "1-A,2-B,3C", "", dx::Text("pasangkan"),
                   {{"1", dx::Text("kiri1")}, {"2", dx::Text("kiri2")}, {"A", dx::Text("kanan1")}, {"B", dx::Text("kanan2")}}) +
      dx::Question("SKT", "", "Jakarta, DKI Jakarta", "", dx::Text("ibu kota"), {}) +
      dx::Question("URT", "", "", "n", dx::Text("urutkan"), {{"1", dx::Text("u1")}, {"2", dx::Text("u2")}, {"3", dx::Text("u3")}}) +
      dx::Question("BNR", "", "", "N", dx::Text("benar salah"), {{"B ", dx::Text("s1")}, {"S", dx::Text("s2")}}) +
      dx::Question("STJ", "", "", "", dx::Text("setuju"), {{"", sdt}, {"", dx::Text("tidak")}}) +
      dx::Question("JDX", "K1", "1-A,2-B", "", dx::Text("banyak"),
                   {{"1", dx::Text("l1")}, {"2", dx::Text("l2")}, {"A", dx::Text("r1")}, {"B", dx::Text("r2")},
                    {"C", dx::Text("r3")}, {"", dx::Text("pengecoh")}}) +
      dx::Question("MFT", "", "", "", dx::Text("matrix"), {{"A", dx::Text("m")}}) +
      dx::Question("pg", "", "A", "", dx::Text("kode huruf kecil"), {{"A", dx::Text("m")}});

  // The thumbnail and image3.PNG are not among the relations passed here, and the thumbnail is
  // still expected in storage. Storing a picture therefore does not depend on a question showing
  // it.
  auto pkg = dx::Package(body, {{"rIdImg1", "media/image1.png"}, {"rIdHtml", "media/image2.png"}},
                         {{"word/media/image1.png", qvtest::TinyPng()},
                          {"word/media/image2.png", "<html><body>not a picture</body></html>"},
                          {"docProps/thumbnail.jpeg", qvtest::TinyJpeg()},
                          {"word/media/image3.PNG", qvtest::TinyPng()}});
  ExpectOk(f.UploadZip("soal.docx", pkg));

  auto q = f.Questions();
  // The table with the code MFT and the one with lower-case "pg" are passed over without failing
  // the upload, which takes eleven tables down to nine. ASSERT stops the test here, since later
  // lines index up to q[8].
  ASSERT_EQ(q.size(), 9u) << q.dump(1);
  std::vector<int> types;
  for (auto& x : q) types.push_back(x["type"].get<int>());
  // The codes map in document order: PG 1, ESY 2, PGX 4, JD 5, SKT 6, URT 7, BNR 8, STJ 9, JDX 10.
  EXPECT_EQ(types, (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9, 10}));

  // Type 1: text escaped, run markup kept, the picture linked, the HTML
  // "picture" dropped; the competence item found through the blanks.
  std::string stored = LinkedPath(q[0]["q"]);
  ASSERT_FALSE(stored.empty()) << q[0]["q"];
  // The path of the stored picture is not known beforehand, so it is taken from the answer and put
  // into the expected text. The trailing Para("") is what remains of the paragraph that held the
  // HTML "picture".
  EXPECT_EQ(q[0]["q"], Para("1 &lt; 2 &amp; &lt;script&gt;alert(1)&lt;/script&gt;<b><sup>2</b></sup>") +
                           Para("<img src='{{.BaseURL}}/wormhole/" + stored + "' alt='gambar'/>") + Para(""));
  EXPECT_EQ(q[0]["item"], "item-k1");
  EXPECT_EQ(q[0]["abs"], true);
  EXPECT_EQ(q[0]["cs"], true);
  EXPECT_EQ(q[0]["layout"], 1);
  ASSERT_EQ(q[0]["ops"].size(), 4u);
  EXPECT_EQ(q[0]["ops"][1]["t"], Para("bee"));
  // Labels come from the option rows, A to D, and the key "B" marks index 1 alone.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(q[0]["ops"][i]["c"], i == 1) << i;
    EXPECT_EQ(q[0]["ops"][i]["l"], std::string(1, static_cast<char>('A' + i)));
  }

  // Type 2: lists numbered per run of items; the key without the blanks around it.
  const std::string item = "<li class='flex items-center'><div class='w-4'>";
  EXPECT_EQ(q[1]["q"], "<ul class='space-y-1'>" + item + "1. </div><div>" + Para("satu") + "</li>" + item +
                           "2. </div><div>" + Para("dua") + "</li></ul>" + Para("tengah") + "<ul class='space-y-1'>" +
                           item + "1. </div><div>" + Para("tiga") + "</li>" + item + "2. </div><div>" + Para("empat") +
                           "</li></ul>");
  // The double braces make an object with one key, because the inner list is a pair that starts
  // with a string. The single braces used for type 6 make an array of two strings.
  EXPECT_EQ(json::parse(q[1]["supports"].get<std::string>()), json({{"REF_ESAY", "jawaban bebas"}}));
  // The ABS cell is blank here as it was for the first question, where the flag came out true, so
  // what a blank cell gives depends on the question type.
  EXPECT_EQ(q[1]["abs"], false);
  EXPECT_TRUE(q[1]["item"].is_null());
  EXPECT_TRUE(q[1]["ops"].empty());

  // Type 4: nested table of 2 rows of 3 cells, a bullet item; key "A, C"; ABS "N".
  std::string q4 = q[2]["q"];
  EXPECT_EQ(q4.find("<table><tr><td style='border: 0.5px solid'>" + Para("a") + "</td>"), 0u) << q4;
  EXPECT_NE(q4.find("&#x2022;"), std::string::npos);
  // Counts occurrences of a piece of text. The search for "<td " includes the blank because the
  // expected cells carry a style attribute; 2 rows of 3 cells give 2 and 6.
  auto count = [](const std::string& h, const std::string& what) {
    std::size_t n = 0;
    for (auto p = h.find(what); p != std::string::npos; p = h.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(q4, "<tr>"), 2u);
  EXPECT_EQ(count(q4, "<td "), 6u);
  EXPECT_EQ(q[2]["abs"], false);
  // "A, C" is split at the comma and the blank before C is ignored, so options x and z are right
  // and y is not. Type 6 below keeps such a blank, because there it belongs to an answer.
  std::vector<bool> correct;
  for (auto& o : q[2]["ops"]) correct.push_back(o["c"]);
  EXPECT_EQ(correct, (std::vector<bool>{true, false, true}));

  // Type 5: two usable pairs of the key "1-A,2-B,3C".
  ASSERT_EQ(q[3]["ops"].size(), 2u);
  // A pair is stored in one option row as JSON with two sides, the left one first, and the text of
  // a side is at index 1. Of the key "1-A,2-B,3C", 1-A joins kiri1 with kanan1, 2-B makes the
  // second row, and 3C has no dash and yields nothing.
  auto pair = json::parse(q[3]["ops"][0]["t"].get<std::string>());
  EXPECT_EQ(pair[0][1], Para("kiri1"));
  EXPECT_EQ(pair[1][1], Para("kanan1"));
  EXPECT_EQ(q[3]["ops"][0]["l"], "");
  EXPECT_EQ(q[3]["ops"][0]["c"], true);

  // Type 6: the answers split, not trimmed; no label.
  ASSERT_EQ(q[4]["ops"].size(), 1u);
  EXPECT_EQ(json::parse(q[4]["ops"][0]["t"].get<std::string>()), json({"Jakarta", " DKI Jakarta"}));
  EXPECT_TRUE(q[4]["ops"][0]["l"].is_null());

  // Type 7: the document's order; "n" is not the switch.
  auto order = json::parse(q[5]["ops"][0]["t"].get<std::string>());
  EXPECT_EQ(order["0"]["text"], Para("u1"));
  EXPECT_EQ(order["2"]["text"], Para("u3"));
  EXPECT_EQ(q[5]["abs"], true);

  // Type 8: labels trimmed as the right answers.
  auto statements = json::parse(q[6]["ops"][0]["t"].get<std::string>());
  EXPECT_EQ(statements[0]["right"], "B");
  EXPECT_EQ(statements[1]["right"], "S");
  EXPECT_EQ(q[6]["abs"], false);

  // Type 9: a content control read through.
  auto agree = json::parse(q[7]["ops"][0]["t"].get<std::string>());
  ASSERT_EQ(agree.size(), 2u);
  EXPECT_EQ(agree[0]["text"], Para("setuju?"));

  // Type 10: two pairs and one distractor, no competence item.
  ASSERT_EQ(q[8]["ops"].size(), 3u);
  EXPECT_EQ(json::parse(q[8]["ops"][2]["t"].get<std::string>()).size(), 1u);
  EXPECT_TRUE(q[8]["item"].is_null());

  // Pictures: the used PNG and the thumbnail; neither the HTML body nor the
  // capitalised extension is stored.
  auto rows = f.MediaRows();
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_NE(std::find(rows.begin(), rows.end(), stored), rows.end());
  // Equality covers both directions: a file without a row would fail here just as a row without a
  // file would.
  EXPECT_EQ(f.Files(), rows);
  for (auto& r : rows) {
    // Masking with perms::all leaves the nine permission bits, which must be 0644. A file kept at
    // the 0600 that mkstemp gives would fail, because group and others could not read it.
    auto perms = fs::status(fs::path(s.StoragePath()) / r).permissions();
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
  }
}

// Refused uploads of several kinds run against one server, and the emptiness checks near the end
// cover them together. The pictures and the good questions are there so that a partial import
// would have something to leave behind.
TEST(DocumentImport, RefusalsLeaveNothing) {
  REQUIRE_DB();
  qvtest::Server s;
  Fixture f(s);
  // A complete question with a picture. In the first case it stands before and after the broken
  // table, so a reader that stored questions as it went would already have kept one.
  std::string good = dx::Question("PG", "", "A", "", dx::P(dx::Picture("rIdImg1", 1, 1)), {{"A", dx::Text("a")}});
  // Four rows, ending at ABS, so there is no Soal row. In a Word file such a table refuses the
  // whole upload; the Google test below has a table of the same shape that is passed over.
  std::string shortTable = dx::Tbl({dx::Tr({dx::Tc(dx::Text("TS")), dx::Tc(dx::Text("PG"))}),
                                    dx::Tr({dx::Tc(dx::Text("KD")), dx::Tc(dx::Text(""))}),
                                    dx::Tr({dx::Tc(dx::Text("KJ")), dx::Tc(dx::Text("A"))}),
                                    dx::Tr({dx::Tc(dx::Text("ABS")), dx::Tc(dx::Text(""))})});
  Entries pic = {{"word/media/image1.png", qvtest::TinyPng()}};
  const std::string badDocx = "Format docx tidak sesuai dengan yang diminta, pastikan jumlah kolom sesuai dan memiliki "
                              "format yang benar di tiap tiap column";

  // The name goes into the trace, so a failure tells which case it was. The messages are compared
  // in full, including the refused element with its attributes. The last two cases show that file
  // extensions match by exact case: neither ".DOCX" nor "Soal.HTM" is recognised.
  struct Case {
    const char* name;
    std::string filename;
    Entries entries;
    std::string message;
  } cases[] = {
      {"a short table in the middle", "a.docx",
       dx::Package(good + shortTable + good, {{"rIdImg1", "media/image1.png"}}, pic), badDocx},
      {"a foreign element in a cell", "b.docx",
       dx::Package(dx::Question("PG", "", "A", "", "<w:altChunk r:id=\"x\"/>", {}), {}, pic),
       "unknown element: {w:altChunk [r:id=x]}"},
      {"capital extension", "c.DOCX", dx::Package(good, {}, pic),
       "file not supported, please refer to zub cbt template"},
      {"no page in the archive", "web.zip", {{"Soal.HTM", "<table></table>"}, {"img/a.png", qvtest::TinyPng()}},
       "file .html atau .htm tidak ditemukan pada file yang diupload"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFail(f.UploadZip(c.filename, c.entries), 500, c.message);
  }
  // The body is empty, which could not be read as a Word file either. Getting the not-found
  // message shows that the bank is looked up before the content is read.
  ExpectFail(f.Upload("x.docx", "", "no-such-bank"), 500, "Data yang diminta tidak ditemukan");

  // A database failure after the reading: the rows roll back and the stored
  // pictures go.
  qvtest::Sql(s.Database(), "ALTER TABLE jawaban_soals ADD CONSTRAINT no_boom CHECK (text_jawaban NOT LIKE '%BOOM%')");
  auto boom = f.UploadZip("d.docx", dx::Package(dx::Question("PG", "", "A", "", dx::P(dx::Picture("rIdImg1", 1, 1)),
                                                             {{"A", dx::Text("BOOM")}}),
                                                {{"rIdImg1", "media/image1.png"}}, pic));
  EXPECT_EQ(boom.status, 500) << boom.body;

  EXPECT_TRUE(f.Questions().empty());
  EXPECT_TRUE(f.MediaRows().empty());
  EXPECT_TRUE(f.Files().empty()) << f.Files().size();

  // No file part: a bare 400.
  auto h = f.auth;
  // The body below is written by hand, so its boundary lines must match the QvB named here. Its
  // one part is called "other", not "master".
  h.emplace_back("Content-Type", "multipart/form-data; boundary=QvB");
  auto none = s.Request("POST", std::string("/api/v1/banksoals/") + kBank + "/upload",
                        "--QvB\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n--QvB--\r\n", h);
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, "Bad Request");
}

// The page mixes what must be read with what must be passed over, and the expected text shows how
// tags are rewritten: attribute values get quotes, the paragraph's style is emptied, and a nested
// table gets classes of its own.
TEST(DocumentImport, ZippedWebPage) {
  REQUIRE_DB();
  qvtest::Server s;
  Fixture f(s);
  auto row = [](const std::string& a, const std::string& b) { return "<tr><td>" + a + "</td><td>" + b + "</td></tr>"; };
  // The first table is full, the second has no options, and the third stops after one row without
  // a closing tag and yields no question. In the key cell "<b>x</b>B" the x is not read, so option
  // B is the right one. The picture address has %20 where the archive entry has a blank, so it
  // must be decoded before the lookup. The table inside the Soal cell stays part of the question.
  std::string page =
      "<!DOCTYPE html><html><head><style>td{}</style></head><body><p>Judul</p>\n"
      "<table border=1>" + row("TS", "PG") + row("KD", "K1") + row("KJ", "<b>x</b>B") + row("ABS", "&nbsp;") +
      "<tr>\n <td>Soal</td><td style=\"width:5px\"><p style=\"color:red\" class=\"MsoNormal\">Ibu kota "
      "&lt;script&gt;alert(1)&lt;/script&gt; &amp; <img width=10 src=\"soal%20files/image001.png\"> "
      "<img src=\"https://example.org/x.png\"></p>"
      "<table><tr><td>n1</td></tr></table></td></tr>\n" +
      row("A", "Jakarta") + row("B", "Bandung") + "</table>\n"
      "<table>" + row("TS", "ESY") + row("KD", "") + row("KJ", "acuan") + row("ABS", "") + row("Soal", "Jelaskan") +
      "</table>\n<table>" + row("TS", "PG") + "</body></html>";
  // White-space-only text between tags is passed over, so the two pictures stand side by side.
  Entries entries = {{"~$soal.htm", "<table>" + row("TS", "ESY") + "</table>"},
                     {"soal files/image001.png", qvtest::TinyPng()},
                     {"__MACOSX/soal files/._image001.png", "\x00\x05\x16\x07 not a picture"},
                     {"soal.htm", page}};
  ExpectOk(f.UploadZip("soal.zip", entries));

  auto q = f.Questions();
  ASSERT_EQ(q.size(), 2u) << q.dump(1);
  EXPECT_EQ(q[0]["type"], 1);
  EXPECT_EQ(q[0]["item"], "item-k1");
  std::string stored = LinkedPath(q[0]["q"]);
  ASSERT_FALSE(stored.empty()) << q[0]["q"];
  // The linked picture points to the stored path. The one from another site keeps its tag, but its
  // address shrinks to the bare /wormhole path.
  EXPECT_EQ(q[0]["q"],
            "<p style=\"\" class=\"MsoNormal\">Ibu kota &lt;script&gt;alert(1)&lt;/script&gt; &amp; "
            "<img width=\"10\" src=\"{{.BaseURL}}/wormhole/" + stored + "\"><img src=\"{{.BaseURL}}/wormhole\"></p>"
            "<table class=\"w-full\"><tr><td class=\"border border-gray-400\">n1</td></tr></table>");
  EXPECT_EQ(Texts(q[0]["ops"]), (std::vector<std::string>{"Jakarta", "Bandung"}));
  EXPECT_EQ(q[0]["ops"][0]["c"], false);
  EXPECT_EQ(q[0]["ops"][1]["c"], true);
  EXPECT_EQ(q[1]["type"], 2);
  EXPECT_EQ(json::parse(q[1]["supports"].get<std::string>())["REF_ESAY"], "acuan");
  // Exactly one row, the linked picture: neither the macOS copy nor the picture from the other
  // site has been stored.
  EXPECT_EQ(f.MediaRows(), (std::vector<std::string>{stored}));
  EXPECT_EQ(f.Files(), f.MediaRows());
}

TEST(DocumentImport, ImageArchive) {
  REQUIRE_DB();
  qvtest::Server s;
  Fixture f(s);
  // A name reads as order, right answer and number of options: 02_C_4 is a question with 4 options
  // of which C is right. The folder part of an entry is ignored, whether "soal/" or "../". The
  // last four entries are skipped without failing the upload: a macOS copy, a name with a fourth
  // piece, an HTML body named .png, and a GIF.
  Entries entries = {{"soal/10_A_2.png", qvtest::TinyPng()},
                     {"02_C_4.jpg", qvtest::TinyJpeg()},
                     {"../01_B_30.png", qvtest::TinyPng()},
                     {"__MACOSX/._03_A_2.png", qvtest::TinyPng()},
                     {"04_A_2_x.png", qvtest::TinyPng()},
                     {"05_A_x.png", "<html>not a picture</html>"},
                     {"06_A_x.gif", "GIF89a"}};
  ExpectOk(f.UploadZip("CITRA_kelas7.zip", entries));
  auto q = f.Questions();
  ASSERT_EQ(q.size(), 3u) << q.dump(1);
  // Keys in text order: 01, 02, 10.
  std::vector<std::size_t> counts;
  for (auto& x : q) {
    EXPECT_EQ(x["type"], 15);
    // rfind with start 0 is a starts-with test. The question text is the picture's address itself,
    // without an img tag, and the remainder of the path is not compared.
    EXPECT_EQ(x["q"].get<std::string>().rfind("{{.BaseURL}}/wormhole/" + std::string(kFolder) + "/", 0), 0u);
    counts.push_back(x["ops"].size());
  }
  // The 30 asked for by 01_B_30 is cut to 26, as labels run from A to Z. The entries were added in
  // the order 10, 02, 01, so these counts also prove the sorting.
  EXPECT_EQ(counts, (std::vector<std::size_t>{26, 4, 2}));
  EXPECT_EQ(q[0]["ops"][25]["l"], "Z");
  EXPECT_EQ(q[0]["ops"][1]["c"], true);
  EXPECT_EQ(q[1]["ops"][2]["c"], true);
  EXPECT_EQ(q[1]["ops"][2]["t"], "C");
  // Every stored picture is in the bank's folder; nothing above the storage
  // folder was written.
  EXPECT_EQ(f.MediaRows().size(), 3u);
  EXPECT_EQ(f.Files(), f.MediaRows());
  EXPECT_FALSE(fs::exists(fs::path(s.StoragePath()).parent_path() / "01_B_30.png"));

  // The prefix is case-sensitive: a lower-case one goes to the web page reader.
  ExpectFail(f.UploadZip("citra_kelas7.zip", entries), 500,
             "file .html atau .htm tidak ditemukan pada file yang diupload");
}

namespace {

// Google Docs document pieces; lists are built with A(...) so that a list of
// one never reads as a copy.
template <class... T>
json A(T... items) {
  json a = json::array();
  (a.push_back(json(std::move(items))), ...);
  return a;
}
// One piece of text with its style. Without a style argument an empty object is sent, which stands
// for plain text.
json GRun(const std::string& text, json style = json::object()) {
  json r = json::object();
  r["textRun"] = json::object({{"content", text}, {"textStyle", style}});
  return r;
}
json GImage(const std::string& id) {
  json r = json::object();
  r["inlineObjectElement"] = json::object({{"inlineObjectId", id}});
  return r;
}
// The bullet key is left out altogether for a plain paragraph. A list item passes an object with
// the list id and the nesting level.
json GPara(json elements, json bullet = nullptr) {
  json p = json::object();
  p["elements"] = std::move(elements);
  if (!bullet.is_null()) p["bullet"] = bullet;
  json el = json::object();
  el["paragraph"] = p;
  return el;
}
// Spans default to 1. A merged cell gives larger ones, and the cells it covers must still be
// supplied with empty content, as the nested table in the next test does.
json GCell(json content, int rows = 1, int cols = 1) {
  json c = json::object();
  c["content"] = std::move(content);
  c["tableCellStyle"] = json::object({{"rowSpan", rows}, {"columnSpan", cols}});
  return c;
}
// A negative declared_rows means "count them". The column count is not taken from the rows, so a
// table that is not two columns wide has to pass it.
json GTable(const std::vector<std::vector<json>>& rows, int declared_rows = -1, int declared_cols = 2) {
  json t = json::object();
  t["rows"] = declared_rows < 0 ? static_cast<int>(rows.size()) : declared_rows;
  t["columns"] = declared_cols;
  t["tableRows"] = json::array();
  for (auto& r : rows) {
    json row = json::object();
    row["tableCells"] = json::array();
    for (auto& c : r) row["tableCells"].push_back(c);
    t["tableRows"].push_back(row);
  }
  json el = json::object();
  el["table"] = t;
  return el;
}
// The text ends in a line break, as paragraphs in a Google document do, so cell values such as
// "PG\n" must be trimmed by the reader.
json GTextCell(const std::string& text) { return GCell(A(GPara(A(GRun(text + "\n"))))); }
// Takes the key as a finished cell but the question and options as lists of paragraphs, which it
// wraps into cells itself. The five fixed rows come first and in this order, followed by the
// options.
json GQuestionTable(const std::string& ts, const std::string& kd, json kj_cell, json question,
                    std::vector<std::pair<std::string, json>> options) {
  std::vector<std::vector<json>> rows = {{GTextCell("TS"), GTextCell(ts)},
                                         {GTextCell("KD"), GTextCell(kd)},
                                         {GTextCell("KJ"), kj_cell},
                                         {GTextCell("ABS"), GTextCell("")},
                                         {GTextCell("Soal"), GCell(question)}};
  for (auto& [label, content] : options) rows.push_back({GTextCell(label), GCell(content)});
  return GTable(rows);
}
// Describes one picture as the document lists it. A size left out here is expected to come back as
// height='' and width=''.
json GInline(const std::string& uri, json size = nullptr) {
  json emb = json::object();
  emb["imageProperties"] = json::object({{"contentUri", uri}});
  if (!size.is_null()) emb["size"] = size;
  json props = json::object();
  props["embeddedObject"] = emb;
  json o = json::object();
  o["inlineObjectProperties"] = props;
  return o;
}

// A fresh folder the fake Google server serves pictures from, holding img/a.png.
std::string PictureFolder() {
  // mkdtemp replaces the X letters in place, so the buffer must be a writable array and not a
  // string literal. On failure the result is "", which the callers assert against. The picture
  // stream is a temporary and closes at the end of its statement, so the file is complete before
  // anything serves it.
  char tmpl[] = "/tmp/qv-google-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return "";
  const std::string dir = tmpl;
  fs::create_directories(dir + "/img");
  std::ofstream(dir + "/img/a.png", std::ios::binary) << qvtest::TinyPng();
  return dir;
}

}  // namespace

// Runs the import against a local fake four times with different settings: working, with a key
// that gets no token, switched off, and with a credential of the wrong kind. Each block starts its
// own server, because the settings are passed in when it is constructed.
TEST(DocumentImport, GoogleDocsThroughFakes) {
  REQUIRE_DB();
  const std::string dir = PictureFolder();
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir + "/img/b.jpg", std::ios::binary) << qvtest::TinyJpeg();
  std::ofstream(dir + "/img/c.png") << "<!DOCTYPE html><html><body>sign in</body></html>";
  // Has to exist before the document is put together, since the picture addresses in it are built
  // from the fake's Base().
  qvtest::FakeGoogle fake(dir);

  json bulleted = json::object({{"listId", "L1"}, {"nestingLevel", 0}});
  // x spans two rows and two columns, and the three empty cells are the ones it covers. They must
  // produce no td, so six cells come out as three: x and y in the first row, z in the second.
  json nested = GTable({{GCell(A(GPara(A(GRun("x\n")))), 2, 2), GCell(json::array()), GCell(A(GPara(A(GRun("y\n")))))},
                        {GCell(json::array()), GCell(json::array()), GCell(A(GPara(A(GRun("z\n")))))}},
                       2, 3);
  // A tab in a run is expected as &emsp; and a line break as <br />. The two list items have a
  // <ul> each in the expected text, and the number carries on from 1 to 2 between them.
  json question = A(GPara(A(GRun("Soal <script>\tA\n", json::object({{"bold", true}, {"italic", true}})))),
                    GPara(A(GImage("img1"), GRun("\n"))), GPara(A(GRun("satu\n")), bulleted),
                    GPara(A(GRun("dua\n")), bulleted), nested);
  // Of the four tables, two become questions. The one that ends at ABS and the one three columns
  // wide are passed over, and the import still succeeds. In the first key cell the bold "B" is
  // followed by a run "x", which must not become part of the key.
  json content = A(
      GPara(A(GRun("Judul\n"))),
      GQuestionTable(" PG ", "K1", GCell(A(GPara(A(GRun("B", json::object({{"bold", true}})), GRun("x\n"))))), question,
                     {{"A", A(GPara(A(GRun("satu\n")), bulleted))}, {"B", A(GPara(A(GRun("dua\n"), GImage("img2"))))}}),
      GTable({{GTextCell("TS"), GTextCell("PG")}, {GTextCell("KD"), GTextCell("")}, {GTextCell("KJ"), GTextCell("A")},
              {GTextCell("ABS"), GTextCell("")}}),
      GTable({{GTextCell("TS"), GTextCell("PG"), GTextCell("")}, {GTextCell("KD"), GTextCell(""), GTextCell("")},
              {GTextCell("KJ"), GTextCell("A"), GTextCell("")}, {GTextCell("ABS"), GTextCell(""), GTextCell("")},
              {GTextCell("Soal"), GTextCell("q"), GTextCell("")}},
             -1, 3),
      GQuestionTable("ESY", "", GTextCell("acuan"), A(GPara(A(GRun("Jelaskan\n")))), {}));
  json size = json::object();
  // Sizes are written with two decimals and their unit: 150 becomes 150.00PT and 200.5 becomes
  // 200.50PT.
  size["height"] = json::object({{"magnitude", 150}, {"unit", "PT"}});
  size["width"] = json::object({{"magnitude", 200.5}, {"unit", "PT"}});
  json objects = json::object();
  objects["img1"] = GInline(fake.Base() + "/img/a.png", size);
  objects["img2"] = GInline(fake.Base() + "/img/b.jpg");
  // img3 and img4 are listed as objects, but no paragraph shows them, so they have no effect on
  // the text, just on what may be stored.
  objects["img3"] = GInline(fake.Base() + "/img/c.png");
  objects["img4"] = GInline("http://192.0.2.1/elsewhere.png");
  // A DECIMAL glyph is what turns the items of list L1 into 1., 2. and so on.
  json level = json::object({{"glyphType", "DECIMAL"}});
  json listProps = json::object();
  listProps["nestingLevels"] = A(level);
  json list = json::object();
  list["listProperties"] = listProps;
  json doc = json::object();
  doc["documentId"] = "docA";
  doc["body"] = json::object();
  doc["body"]["content"] = content;
  doc["inlineObjects"] = objects;
  doc["lists"] = json::object();
  doc["lists"]["L1"] = list;
  std::ofstream(dir + "/docA.json") << doc.dump();

  // The last setting permits pictures from loopback, where the fake runs. A later test uses the
  // same fake without it and gets no pictures at all.
  std::map<std::string, std::string> env = {{"GOOGLE_DOC_ACTIVE", "true"},
                                            {"GOOGLE_CREDENTIAL", fake.WriteCredential(dir + "/key.json")},
                                            {"GOOGLE_DOC_BASE_URL", fake.Base()},
                                            {"GOOGLE_TOKEN_URL", fake.Base() + "/token"},
                                            {"GOOGLE_DOC_IMAGE_LOOPBACK", "true"}};
  {
    qvtest::Server s(env);
    Fixture f(s);
    ExpectOk(f.Google("https://docs.google.com/document/d/docA/edit"));

    auto q = f.Questions();
    ASSERT_EQ(q.size(), 2u) << q.dump(1);
    EXPECT_EQ(q[0]["type"], 1);
    EXPECT_EQ(q[0]["item"], "item-k1");
    std::string stored = LinkedPath(q[0]["q"]);
    ASSERT_FALSE(stored.empty());
    const std::string one = "<ul class='space-y-1'><li class='flex items-center'><div class='w-4'>";
    EXPECT_EQ(q[0]["q"],
              "<b><i>Soal &lt;script&gt;&emsp;A<br /></b></i>"
              "<img src='{{.BaseURL}}/wormhole/" + stored + "' height='150.00PT' width='200.50PT' alt='gambar'/><br />" +
              one + "1. </div><div>satu<br /></div></li></ul>" + one + "2. </div><div>dua<br /></div></li></ul>"
              "<table><tr><td style='border: 0.5px solid' rowspan='2' colspan='2'>x<br /></td>"
              "<td style='border: 0.5px solid' rowspan='1' colspan='1'>y<br /></td></tr>"
              "<tr><td style='border: 0.5px solid' rowspan='1' colspan='1'>z<br /></td></tr></table>");
    // Numbering starts again in the option cell; the key is the first piece.
    EXPECT_EQ(q[0]["ops"][0]["t"], one + "1. </div><div>satu<br /></div></li></ul>");
    EXPECT_EQ(q[0]["ops"][0]["c"], false);
    EXPECT_EQ(q[0]["ops"][1]["c"], true);
    // img2 was given no size, so both attributes are present but empty.
    EXPECT_NE(q[0]["ops"][1]["t"].get<std::string>().find("height='' width=''"), std::string::npos);
    EXPECT_EQ(q[1]["type"], 2);

    // PNG and JPEG are stored; the HTML body and the plain-http foreign host are not.
    auto rows = f.MediaRows();
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(f.Files(), rows);
    std::size_t jpg = 0;
    // The comparison adds 1 for a .jpg and 0 otherwise. With two rows in total, the other one is
    // the PNG.
    for (auto& r : rows) jpg += fs::path(r).extension() == ".jpg";
    EXPECT_EQ(jpg, 1u);

    // The bare id reads the same document.
    ExpectOk(f.Google("docA"));
    // The second import adds its two questions to the first two; it does not replace them.
    EXPECT_EQ(f.Questions().size(), 4u);

    ExpectFail(f.Google("https://docs.google.com/document"), 500, "document-id invalid, please insert valid one");
    auto missing = f.Google("nope");
    EXPECT_EQ(missing.status, 500);
    // Just the start of the message is compared, because what follows the comma comes from the
    // failed fetch.
    EXPECT_EQ(qvtest::Body(missing)["message"].get<std::string>().rfind("unable to retrieve data from document, ", 0), 0u)
        << missing.body;
    ExpectFail(f.Google("docA", "no-such-bank"), 500, "Data yang diminta tidak ditemukan");
  }

  // A key the token endpoint does not know: the document cannot be fetched.
  {
    // Start-up accepts this credential, since its form is right; the failure shows when the first
    // document is fetched. The last block has the opposite case, where the form itself is wrong.
    env["GOOGLE_CREDENTIAL"] = fake.WriteCredential(dir + "/other.json", true);
    qvtest::Server s(env);
    Fixture f(s);
    auto r = f.Google("docA");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(qvtest::Body(r)["message"].get<std::string>().rfind("unable to retrieve data from document, ", 0), 0u)
        << r.body;
    EXPECT_TRUE(f.Questions().empty());
    EXPECT_TRUE(f.Files().empty());
  }

  // Switched off: refused before anything else.
  {
    qvtest::Server s;
    Fixture f(s);
    // The bank does not exist either, and the answer is about the switch, so the switch is checked
    // before the bank.
    ExpectFail(f.Google("docA", "no-such-bank"), 500, "google insert not activated");
  }

  // A credential that cannot be used ends start-up.
  {
    std::ofstream(dir + "/user.json") << R"({"type":"authorized_user","client_id":"x"})";
    // The credential is of type authorized_user, so the process must end by itself with exit code
    // 1 and give the reason on stderr.
    qvtest::Server s({{"GOOGLE_DOC_ACTIVE", "true"}, {"GOOGLE_CREDENTIAL", dir + "/user.json"}}, false);
    EXPECT_EQ(s.WaitExit(20), 1);
    EXPECT_NE(s.Stderr().find("not a service-account key"), std::string::npos) << s.Stderr();
  }
  fs::remove_all(dir);
}

// An upload past 16 MiB waits on disk, not in memory: the reader still gets it whole.
TEST(DocumentImport, LargeUploadIsReadFromDisk) {
  REQUIRE_DB();
  qvtest::Server s;
  Fixture f(s);
  // 17 << 20 is 17,825,792 bytes, about 1 MiB above the 16,777,216 of 16 MiB.
  std::string filler(17 << 20, '\0');
  std::uint32_t x = 12345;
  for (auto& ch : filler) {  // incompressible, so the archive itself passes 16 MiB
    // A fixed start value gives the same bytes in each run. The unsigned product wraps round at 32
    // bits, which is well defined, and the top byte is used because the low bits of such a
    // generator repeat after a short period.
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }
  // filler.bin just adds bulk and must be passed over, which leaves one question from the picture.
  Entries entries = {{"01_B_3.png", qvtest::TinyPng()}, {"filler.bin", filler}};
  ExpectOk(f.UploadZip("CITRA_besar.zip", entries));
  EXPECT_EQ(f.Questions().size(), 1u);
}

namespace {

// The refusal shared by the Word, web page and Google readers; the Google one puts its own text in
// front. The 64 in it is the depth the tests must exceed.
const char* const kTooDeep = "Dokumen tidak dapat dibaca: tabel atau elemen di dalamnya bersarang lebih dari 64 tingkat";

// `open` n times, `inner`, `close` n times.
std::string Nest(int n, const std::string& open, const std::string& inner, const std::string& close) {
  // Reserving the final size avoids repeated copying: 100,000 nested Word tables take 41 bytes per
  // level, about 4.1 MB. A loop keeps the test itself from recursing. With an empty inner and
  // close it gives a bare run of opening tags, which is how the check of the ten-deep table uses
  // it.
  std::string out;
  out.reserve(n * (open.size() + close.size()) + inner.size());
  for (int i = 0; i < n; ++i) out += open;
  out += inner;
  for (int i = 0; i < n; ++i) out += close;
  return out;
}

std::string HtmlRow(const std::string& a, const std::string& b) { return "<tr><td>" + a + "</td><td>" + b + "</td></tr>"; }

// A question table of a web page as a word processor saves it.
std::string HtmlQuestion(const std::string& ts, const std::string& kd, const std::string& kj, const std::string& abs,
                         const std::string& question, const std::vector<std::pair<std::string, std::string>>& options) {
  // Attribute values are left unquoted here, so the page reader must cope with that form. The rows
  // stand in the same order as in the Word and Google tables.
  std::string t = "<table class=MsoTableGrid border=1>" + HtmlRow("TS", ts) + HtmlRow("KD", kd) + HtmlRow("KJ", kj) +
                  HtmlRow("ABS", abs) + HtmlRow("Soal", question);
  for (auto& [label, option] : options) t += HtmlRow(label, option);
  return t + "</table>";
}

std::string HtmlPage(const std::string& body) {
  return "<html><head><meta charset=utf-8></head><body lang=IN>" + body + "</body></html>";
}

std::vector<bool> CorrectFlags(const json& ops) {
  std::vector<bool> out;
  for (auto& o : ops) out.push_back(o["c"]);
  return out;
}

}  // namespace

// A document nested deeper than any editor writes is refused whole with a
// clear message, nothing of it is kept, and the server goes on answering.
TEST(DocumentImport, DeepNestingIsRefused) {
  REQUIRE_DB();
  qvtest::Server s;
  Fixture f(s);
  // The key, question and label cells can be set separately, so the depth can be placed in any of
  // the three; a limit applied in just one of them would let the others through.
  auto table = [](const std::string& key_cell, const std::string& question,
                  const std::string& label_cell = dx::Text("A")) {
    return dx::Tbl({dx::Tr({dx::Tc(dx::Text("TS")), dx::Tc(dx::Text("PG"))}),
                    dx::Tr({dx::Tc(dx::Text("KD")), dx::Tc(dx::Text(""))}), dx::Tr({dx::Tc(dx::Text("KJ")), dx::Tc(key_cell)}),
                    dx::Tr({dx::Tc(dx::Text("ABS")), dx::Tc(dx::Text(""))}),
                    dx::Tr({dx::Tc(dx::Text("Soal")), dx::Tc(question)}),
                    dx::Tr({dx::Tc(label_cell), dx::Tc(dx::Text("a"))})});
  };
  // Each document also holds a good question with a picture, which must go too.
  std::string good = dx::Question("PG", "", "A", "", dx::P(dx::Picture("rIdImg1", 1, 1)), {{"A", dx::Text("a")}});
  auto docx = [&](const std::string& body) {
    return dx::Package(good + body, {{"rIdImg1", "media/image1.png"}}, {{"word/media/image1.png", qvtest::TinyPng()}});
  };
  const std::string key = dx::Text("A");
  auto nestedTables = [](int n) { return Nest(n, "<w:tbl><w:tr><w:tc>", dx::Text("x"), "</w:tc></w:tr></w:tbl>"); };

  // The cases vary the nested element as well as its place: tables, custom XML and links in Word,
  // then tables in a web page. The depths of 100,000 and 300,000 lie far beyond 64, so following
  // them by plain recursion could exhaust the stack.
  struct Case {
    const char* name;
    std::string filename;
    Entries entries;
  } cases[] = {
      {"Word: tables 100,000 deep in the question cell", "tables.docx", docx(table(key, nestedTables(100000)))},
      {"Word: custom XML 100,000 deep around the key", "custom.docx",
       docx(table(Nest(100000, "<w:customXml w:element=\"k\">", key, "</w:customXml>"), dx::Text("q")))},
      {"Word: links 300,000 deep around a run", "links.docx",
       docx(table(key, dx::P(Nest(300000, "<w:hyperlink>", dx::Run("x"), "</w:hyperlink>"))))},
      {"Word: links 300,000 deep around an option label", "label.docx",
       docx(table(key, dx::Text("q"), dx::P(Nest(300000, "<w:hyperlink>", dx::Run("A"), "</w:hyperlink>"))))},
      {"web page: tables 100,000 deep in the question cell", "page.zip",
       {{"soal_files/image001.png", qvtest::TinyPng()},
        {"soal.htm", HtmlPage(HtmlQuestion("PG", "", "A", "", "<img src=\"soal_files/image001.png\">", {{"A", "a"}}) +
                              HtmlQuestion("PG", "", "A", "", Nest(100000, "<table><tr><td>", "x", "</td></tr></table>"),
                                           {{"A", "a"}}))}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFail(f.UploadZip(c.filename, c.entries), 500, kTooDeep);
    // Checked after each case and not once at the end, so that anything left behind is reported
    // under the case that left it.
    EXPECT_TRUE(f.Questions().empty());
    EXPECT_TRUE(f.MediaRows().empty());
    EXPECT_TRUE(f.Files().empty()) << f.Files().size();
  }

  // Still answering; nesting as an editor writes it is read.
  ExpectOk(f.UploadZip("ten.docx", docx(table(key, nestedTables(10)))));
  auto q = f.Questions();
  ASSERT_EQ(q.size(), 2u);
  std::string deep = q[1]["q"];
  // The stored text must begin with ten table openings in a row, which proves that no level was
  // flattened. q[0] is the good question that docx puts first.
  EXPECT_EQ(deep.rfind(Nest(10, "<table><tr><td style='border: 0.5px solid'>", "", ""), 0), 0u) << deep;
}

// Word processors leave no-break spaces after what was typed; every reader
// reads the code, key, switch, item and labels without them.
TEST(DocumentImport, NoBreakSpacesAroundTypedValues) {
  REQUIRE_DB();
  qvtest::Server s;
  Fixture f(s);
  // In UTF-8 this is the two bytes C2 A0, so trimming ordinary blanks one byte at a time would
  // leave it in place and "PG" would not match its code.
  const std::string nb = "\u00A0";
  // Both documents describe the same two questions, so one set of checks serves both readers. The
  // no-break space stands sometimes before and sometimes after the value.
  struct Case {
    const char* name;
    std::string filename;
    Entries entries;
  } cases[] = {
      {"Word", "soal.docx",
       dx::Package(dx::Question("PG" + nb, nb + "K1", "B" + nb, "", dx::Text("q1"),
                                {{"A", dx::Text("a")}, {"B" + nb, dx::Text("b")}, {"C", dx::Text("c")}}) +
                       dx::Question("PGX", "K1", "A, C" + nb, "N" + nb, dx::Text("q2"),
                                    {{nb + "A", dx::Text("a")}, {"B", dx::Text("b")}, {"C" + nb, dx::Text("c")}}),
                   {})},
      {"web page", "soal.zip",
       {{"soal.htm",
         HtmlPage(HtmlQuestion("<p class=MsoNormal>PG&nbsp;</p>", "&nbsp;K1", "<p class=MsoNormal>B&nbsp;</p>", "",
                               "q1", {{"A", "a"}, {"B&nbsp;", "b"}, {"C", "c"}}) +
                  HtmlQuestion("PGX", "K1", "A, C&nbsp;", "N&nbsp;", "q2",
                               {{"&nbsp;A", "a"}, {"B", "b"}, {"C&nbsp;", "c"}}))}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case stored, without which the second would find four questions.
    // Options are deleted first because they refer to their question.
    qvtest::Sql(s.Database(), "DELETE FROM jawaban_soals; DELETE FROM soals");
    ExpectOk(f.UploadZip(c.filename, c.entries));
    auto q = f.Questions();
    ASSERT_EQ(q.size(), 2u) << q.dump(1);
    EXPECT_EQ(q[0]["type"], 1);
    EXPECT_EQ(q[0]["item"], "item-k1");
    EXPECT_EQ(CorrectFlags(q[0]["ops"]), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(q[1]["type"], 4);
    EXPECT_EQ(q[1]["abs"], false);
    EXPECT_EQ(CorrectFlags(q[1]["ops"]), (std::vector<bool>{true, false, true}));
  }
}

// The web page's character references are read with the full table of names.
TEST(DocumentImport, WebPageCharacterReferences) {
  REQUIRE_DB();
  qvtest::Server s;
  Fixture f(s);
  // Names are tried in text, in an attribute and in the key. "&notin;" begins with the shorter
  // name "not", so the longest name has to win to give one sign. "&bogus;" is no known name and
  // stays as typed, with its ampersand escaped for storage; "&amp;" is decoded and escaped again.
  std::string page = HtmlPage(HtmlQuestion(
      "ESY", "", "&theta; = 30&deg;", "",
      "<p class=MsoNormal title=\"&Omega;\">&theta; &eacute; &Sigma;&frac13; &hellip; &notin; a&amp;b &bogus;</p>", {}));
  ExpectOk(f.UploadZip("rumus.zip", {{"rumus.htm", page}}));
  auto q = f.Questions();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0]["q"], "<p class=\"MsoNormal\" title=\"\u03A9\">\u03B8 \u00E9 \u03A3\u2153 \u2026 \u2209 a&amp;b &amp;bogus;</p>");
  EXPECT_EQ(json::parse(q[0]["supports"].get<std::string>())["REF_ESAY"], "\u03B8 = 30\u00B0");
}

namespace {

// A port on loopback that only counts the connections made to it: the
// kernel accepts them into the queue whether or not anyone answers.
class CountingPort {
 public:
  CountingPort() {
    // Non-blocking mode is essential: Connections accepts until the queue is empty, and a blocking
    // accept would wait there forever when no one has connected.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("counting port");
    port_ = ntohs(a.sin_port);
  }
  ~CountingPort() { ::close(fd_); }
  int Port() const { return port_; }
  // Takes whatever is waiting in the queue and adds it to the running total, so calling it again
  // returns the total so far and not just the new arrivals. A client whose TLS handshake would get
  // no answer is counted too, since its connection was already complete.
  int Connections() {
    for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
      ::close(c);
      ++count_;
    }
    return count_;
  }

 private:
  int fd_ = -1, port_ = 0, count_ = 0;
};

}  // namespace

// Pictures named by a document are never fetched from this host or the
// school's network (the setting that lets tests use the local fake is off),
// and a document nested far beyond what the reader follows does not end the
// server.
TEST(DocumentImport, GoogleDocsPicturesInsideTheNetworkAndDeepTables) {
  // Uses the same fake as the first Google test but leaves the loopback setting for pictures off.
  // It ends with proof that the local addresses in the document were not contacted.
  REQUIRE_DB();
  const std::string dir = PictureFolder();
  ASSERT_FALSE(dir.empty());
  qvtest::FakeGoogle fake(dir);
  CountingPort inside;
  const std::string nb = "\u00A0";
  const std::string there = std::to_string(inside.Port());

  json objects = json::object();
  // Three ways to name this machine: the host the document itself comes from, loopback by number,
  // and loopback by name. The last two use https, so that plain http cannot be the reason they are
  // left out, and both lead to the counting port.
  objects["docs-host"] = GInline(fake.Base() + "/img/a.png");
  objects["loopback"] = GInline("https://127.0.0.1:" + there + "/b.png");
  objects["named"] = GInline("https://localhost:" + there + "/c.png");
  json pictures = A(GPara(A(GRun("gambar "), GImage("docs-host"), GImage("loopback"), GImage("named"), GRun("\n"))));
  json doc = json::object();
  doc["documentId"] = "docB";
  doc["body"] = json::object();
  doc["body"]["content"] =
      A(GQuestionTable("PGX" + nb, "K1", GTextCell("A, C" + nb), pictures,
                       {{nb + "A", A(GPara(A(GRun("a\n"))))}, {"B", A(GPara(A(GRun("b\n"))))}, {"C", A(GPara(A(GRun("c\n"))))}}));
  doc["inlineObjects"] = objects;
  std::ofstream(dir + "/docB.json") << doc.dump();

  // Tables 20,000 deep in a question cell, written as text: refused as it is
  // read, before a value this deep is built.
  json deep = json::object();
  deep["documentId"] = "docC";
  deep["body"] = json::object();
  // The placeholder stands where the list of paragraphs belongs and is exchanged in the dumped
  // text. Building the nested value and calling dump() on it would make the test itself recurse
  // through 20,000 levels.
  deep["body"]["content"] = A(GQuestionTable("ESY", "", GTextCell("acuan"), "@@DEEP@@", {}));
  std::string text = deep.dump();
  std::string tables = "[" +
                       Nest(20000, R"({"table":{"rows":1,"columns":1,"tableRows":[{"tableCells":[{"content":[)",
                            GPara(A(GRun("dalam\n"))).dump(), "]}]}]}}") +
                       "]";
  // The search text includes the quotes, so the array takes the place of the whole JSON string. If
  // the placeholder were not found, replace would throw and not leave a shallow document behind.
  text.replace(text.find("\"@@DEEP@@\""), std::string("\"@@DEEP@@\"").size(), tables);
  std::ofstream(dir + "/docC.json") << text;

  qvtest::Server s({{"GOOGLE_DOC_ACTIVE", "true"},
                    {"GOOGLE_CREDENTIAL", fake.WriteCredential(dir + "/key.json")},
                    {"GOOGLE_DOC_BASE_URL", fake.Base()},
                    {"GOOGLE_TOKEN_URL", fake.Base() + "/token"}});
  Fixture f(s);

  // The deep document goes first, so the successful import after it shows that the same server is
  // still at work.
  ExpectFail(f.Google("docC"), 500, std::string("unable to retrieve data from document, ") + kTooDeep);
  EXPECT_TRUE(f.Questions().empty());

  // The server still answers. The pictures are left out, none was reached;
  // the no-break spaces around code, key and label are not read.
  ExpectOk(f.Google("docB"));
  auto q = f.Questions();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0]["type"], 4);
  EXPECT_EQ(CorrectFlags(q[0]["ops"]), (std::vector<bool>{true, false, true}));
  // The three pictures vanish without leaving a tag, unlike the picture from another site in a web
  // page, which keeps an img with a bare address.
  EXPECT_EQ(q[0]["q"], "gambar <br />");
  EXPECT_TRUE(f.MediaRows().empty());
  EXPECT_TRUE(f.Files().empty());
  // The empty media list alone would not tell a picture that was skipped from one that was tried
  // and failed. The counter does: no connection was opened to that port. For the picture on the
  // fake the empty list is enough, because the fake would have delivered a valid PNG.
  EXPECT_EQ(inside.Connections(), 0);
  fs::remove_all(dir);
}

}  // namespace integration_document_import
