// Question and option rows through their repositories against the real
// database: the field cipher on and off, editor forms stored and reopened,
// and the orders and filters the rest of the system relies on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "collection/alpha.hpp"
#include "collection/alpha_reverse.hpp"
#include "component/db.hpp"
#include "config/config.hpp"
#include "repository/jawaban_soal.hpp"
#include "repository/media.hpp"
#include "repository/soal.hpp"
#include "support/harness.hpp"
#include "util/cipher.hpp"
#include "util/ids.hpp"
#include "util/json_record.hpp"

namespace integration_soal_repository {

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";
// The forms in EditorFormsSurviveTheDatabase spell this address out in their image and audio
// links, so both have to change together.
const std::string kBase = "http://cbt.local:8080";

// Repositories with the cipher off and on.
struct Store : qvtest::Store {
  // The key is a parameter so that a test can pass one the cipher refuses; everything else in the
  // configuration keeps its default.
  static config::Config Cfg(bool encrypt, std::string key = kKey) {
    config::Config c;
    c.Database.Encrypt = encrypt;
    c.Database.EncryptKey = std::move(key);
    return c;
  }
  // Each call builds a new repository on the same pool. A test can thus write rows with the cipher
  // off and read the same rows with it on.
  std::shared_ptr<repository::SoalRepository> Soals(bool encrypt) {
    return repository::NewSoalRepository(pool, Cfg(encrypt));
  }
  std::shared_ptr<repository::JawabanSoalRepository> Options(bool encrypt) {
    return repository::NewJawabanSoalRepository(pool, Cfg(encrypt));
  }
};

// Builds a question without saving it. The creation time is cut to whole microseconds, the
// precision PostgreSQL keeps: a time ending in .123456789 becomes .123456. Without this the value
// read back would differ from the one in memory, and the equality check and the search for the
// next question by time would fail.
domain::Soal NewSoal(const std::string& bank, std::string text, std::int64_t tipe = 1) {
  domain::Soal s;
  s.id = util::NewUUID();
  s.banksoal_id = bank;
  s.tipe_soal = tipe;
  s.pertanyaan = std::move(text);
  s.supports = R"({"REF_ESAY":"x"})";
  s.created_at = std::chrono::floor<std::chrono::microseconds>(util::Now());
  s.updated_at = s.created_at;
  // The pause gives the next question a later creation time even at microsecond precision. Tests
  // that expect creation order depend on it.
  std::this_thread::sleep_for(std::chrono::microseconds(20));
  return s;
}

// A missing text is stored as NULL, which is not the same as an empty text. The creation time is
// left uncut because the tests compare the order of options, not their times.
domain::JawabanSoal NewOption(const std::string& soal_id, std::optional<std::string> text) {
  domain::JawabanSoal j;
  j.id = util::NewUUID();
  j.soal_id = soal_id;
  j.text_jawaban = std::move(text);
  j.correct = true;
  j.label_mark = "A";
  j.created_at = util::Now();
  std::this_thread::sleep_for(std::chrono::microseconds(20));
  return j;
}

}  // namespace

TEST(SoalRepository, TextsAreEncipheredAtRestOnlyWithTheSwitchOn) {
  REQUIRE_DB();
  Store st;
  const std::string text = "<p>Berapa 2 &amp; 3? ünïcödé</p>";
  // Each pass uses a fresh bank id, so rows left from the first pass do not show up in the bank
  // reads of the second.
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "cipher on" : "cipher off");
    auto soals = st.Soals(on);
    auto opts = st.Options(on);
    const std::string bank = util::NewUUID();
    domain::Soal s = NewSoal(bank, text);
    ASSERT_FALSE(soals->Save(st.ctx, s));
    auto with_text = NewOption(s.id, "<p>A</p>");
    auto without = NewOption(s.id, std::nullopt);
    ASSERT_FALSE(opts->Save(st.ctx, with_text));
    // One option goes through Save and the other through SaveAll, so both ways of writing are
    // covered.
    ASSERT_FALSE(opts->SaveAll(st.ctx, {without}));

    // The column is read with plain SQL, past the repository, because the repository would
    // decipher it and hide what is really stored.
    std::string stored = st.Sql("SELECT pertanyaan FROM soals WHERE id = '" + s.id + "'");
    std::string stored_opt = st.Sql("SELECT text_jawaban FROM jawaban_soals WHERE id = '" + with_text.id + "'");
    if (on) {
      EXPECT_NE(stored, text);
      // The stored value is checked by deciphering it with the same key, so the test needs no
      // fixed cipher text.
      EXPECT_EQ(util::DecryptDB(kKey, stored).value, text);
      EXPECT_EQ(util::DecryptDB(kKey, stored_opt).value, "<p>A</p>");
    } else {
      EXPECT_EQ(stored, text);
      EXPECT_EQ(stored_opt, "<p>A</p>");
    }
    // A missing text stays NULL in both passes and is not enciphered as an empty string. "t" is
    // how PostgreSQL prints a true boolean.
    EXPECT_EQ(st.Sql("SELECT text_jawaban IS NULL FROM jawaban_soals WHERE id = '" + without.id + "'"), "t");

    // Every read gives the plain text back.
    EXPECT_EQ(soals->FindById(st.ctx, s.id).value.pertanyaan, text);
    EXPECT_EQ(soals->FindByIds(st.ctx, {s.id}).value.at(0).pertanyaan, text);
    EXPECT_EQ(soals->FindByBanksoalId(st.ctx, bank, 0).value.at(0).pertanyaan, text);
    EXPECT_EQ(soals->FindByBanksoalIds(st.ctx, {bank}).value.at(0).pertanyaan, text);
    auto read = opts->FindBySoalIds(st.ctx, {s.id});
    ASSERT_TRUE(read.ok());
    // Options come back in creation order, the one with text first, and the missing text is read
    // as nullopt.
    ASSERT_EQ(read.value.size(), 2u);
    EXPECT_EQ(read.value[0].text_jawaban, "<p>A</p>");
    EXPECT_EQ(read.value[1].text_jawaban, std::nullopt);
    EXPECT_EQ(opts->FindById(st.ctx, with_text.id).value.text_jawaban, "<p>A</p>");

    // Updates encipher too, and write every column back.
    s.pertanyaan = "<p>baru</p>";
    s.sequence = 7;
    ASSERT_FALSE(soals->Update(st.ctx, s));
    auto back = soals->FindById(st.ctx, s.id).value;
    EXPECT_EQ(back.pertanyaan, "<p>baru</p>");
    EXPECT_EQ(back.sequence, 7);
    EXPECT_EQ(back.supports, s.supports);
    EXPECT_EQ(back.created_at, s.created_at);  // microseconds survive
    // One line covers both passes: the stored text must differ from the plain one exactly when the
    // switch is on.
    EXPECT_EQ(on, st.Sql("SELECT pertanyaan FROM soals WHERE id = '" + s.id + "'") != "<p>baru</p>");
  }
}

TEST(SoalRepository, RowsWrittenWithTheSwitchOffReadBackUnchangedWhenItIsOn) {
  REQUIRE_DB();
  Store st;
  const std::string bank = util::NewUUID();
  // Plain words, base64-looking text and text too short to be a cipher text.
  const std::vector<std::string> texts = {"<p>Plain</p>", "QUJD", "aGVsbG8gd29ybGQgaGVsbG8gd29ybGQ=", ""};
  std::vector<domain::Soal> written;
  for (const auto& t : texts) {
    // NewSoal spaces out the creation times, so the rows are read back in the order of the list
    // and can be compared by index below.
    written.push_back(NewSoal(bank, t));
    ASSERT_FALSE(st.Soals(false)->Save(st.ctx, written.back()));
  }
  auto opt = NewOption(written[0].id, "<p>plain option</p>");
  ASSERT_FALSE(st.Options(false)->Save(st.ctx, opt));

  auto on = st.Soals(true);
  auto read = on->FindByBanksoalId(st.ctx, bank, 0);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.value.size(), texts.size());
  // The reader must hand back text it cannot decipher exactly as stored, without an error. That
  // lets the switch be turned on over a table that already holds plain rows.
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(read.value[i].pertanyaan, texts[i]);
  EXPECT_EQ(st.Options(true)->FindBySoalIds(st.ctx, {written[0].id}).value.at(0).text_jawaban, "<p>plain option</p>");

  // After a write with the switch on the row is stored enciphered.
  auto tx = st.pool->Begin(st.ctx);
  ASSERT_TRUE(tx.ok());
  // The row is written back just as it was read. Its content stays the same; only the stored form
  // changes, and the next read through the repository still gives the old text.
  ASSERT_FALSE(on->UpdateTx(st.ctx, tx.value, read.value[0]));
  ASSERT_FALSE(tx.value.Commit());
  EXPECT_NE(st.Sql("SELECT pertanyaan FROM soals WHERE id = '" + written[0].id + "'"), texts[0]);
  EXPECT_EQ(on->FindById(st.ctx, written[0].id).value.pertanyaan, texts[0]);
}

TEST(SoalRepository, AFailingCipherStoresNothing) {
  REQUIRE_DB();
  Store st;
  // Building a repository with an unusable key raises nothing here; the error appears when a text
  // has to be enciphered. The saves below are expected to return an error, hence EXPECT_TRUE.
  auto soals = repository::NewSoalRepository(st.pool, Store::Cfg(true, "short"));
  auto opts = repository::NewJawabanSoalRepository(st.pool, Store::Cfg(true, "short"));
  auto s = NewSoal(util::NewUUID(), "<p>rahasia</p>");
  EXPECT_TRUE(soals->Save(st.ctx, s));
  EXPECT_TRUE(opts->Save(st.ctx, NewOption(s.id, "<p>A</p>")));
  // A NULL option text needs no cipher.
  EXPECT_FALSE(opts->Save(st.ctx, NewOption(s.id, std::nullopt)));
  {
    auto tx = st.pool->Begin(st.ctx);
    ASSERT_TRUE(tx.ok());
    EXPECT_TRUE(soals->SaveAllTx(st.ctx, tx.value, {NewSoal("b", "x")}));
    EXPECT_TRUE(opts->SaveAllTx(st.ctx, tx.value, {NewOption(s.id, "y")}));
  }
  EXPECT_EQ(st.Sql("SELECT COUNT(*) FROM soals"), "0");
  // The option without text was stored, so only rows that do have a text are counted.
  EXPECT_EQ(st.Sql("SELECT COUNT(*) FROM jawaban_soals WHERE text_jawaban IS NOT NULL"), "0");
}

// Editor form -> rows -> database (cipher on) -> rows -> editor form gives
// what the same form gives without the database, options in editor order.
TEST(SoalRepository, EditorFormsSurviveTheDatabase) {
  REQUIRE_DB();
  Store st;
  auto soals = st.Soals(true);
  auto opts = st.Options(true);
  const char* forms[] = {
      R"({"tipe_soal":1,"competence_item_id":"ci-1","case_sensitive":true,"absolute_eval":true,"layout":2,
          "tipe_soal_1":{"question":"<p>Q <img src=\"http://cbt.local:8080/wormhole/m/a.png\"></p>",
          "options":[{"id":"o-1","is_correct":false,"literal":"<p>A</p>"},
                     {"id":"o-2","is_correct":true,"literal":"<p>B &amp; C</p>"},
                     {"id":"o-3","is_correct":false,"literal":"<p>C</p>"},
                     {"id":"o-4","is_correct":false,"literal":"<p>D</p>"}]}})",
      R"({"tipe_soal":2,"tipe_soal_2":{"question":"<p>Essay</p>","reference":"Jawab <b>x</b>","paper_answer":true}})",
      R"({"tipe_soal":3,"tipe_soal_3":{"question":"<p>Listen</p>","direction":"Dengarkan",
          "audio":"http://cbt.local:8080/wormhole/audio/l.mp3",
          "options":[{"id":"o-5","is_correct":false,"literal":"<p>A</p>"},
                     {"id":"o-6","is_correct":true,"literal":"<p>B</p>"}]}})",
      R"({"tipe_soal":5,"tipe_soal_5":{"question":"<p>JD</p>",
          "pairs":[{"id":"p-1","left_id":"L1","left":"<p>Kiri</p>","right_id":"R1","right":"kanan"},
                   {"id":"p-2","left_id":"L2","left":"x","right_id":"R2","right":"y"}]}})",
      R"({"tipe_soal":8,"tipe_soal_8":{"answer_id":"a-8","question":"<p>B/S</p>",
          "items":[{"id":"s1","right":"B","text":"2 < 3 & 4"},{"id":"s2","right":"S","text":"1 > 2"}]}})",
      R"({"tipe_soal":10,"tipe_soal_10":{"question":"<p>JDX</p>","answer_pair_ids":["p-3","p-4"],
          "answer_wd_ids":["w-1"],
          "pairs":[{"id":"p-3","left_id":"L1","left":"a","right_id":"R1","right":"b"},
                   {"id":"p-4","left_id":"L2","left":"c","right_id":"R2","right":"d & e"}],
          "codomainsNoDomains":[{"id":"D1","text":"<p>x</p>"}]}})",
  };
  const std::string bank = util::NewUUID();
  // Option ids are the editor's own: unique across the fixtures.
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    dto::CreateSoalReq req;
    ASSERT_TRUE(util::FromJsonText(form, req));
    // The forms carry no question id or bank, so both are set before the conversion, which takes
    // the question's id from the request.
    req.id = util::NewUUID();
    req.banksoal_id = bank;
    // Turns the form into one question row and its option rows, the same shape the repositories
    // store and return.
    auto [soal, rows] = collection::AlphaCollection(req, kBase).Get();
    ASSERT_EQ(soal.id, req.id);

    auto tx = st.pool->Begin(st.ctx);
    ASSERT_TRUE(tx.ok());
    // The question and its options are written in one transaction, so they are stored together or
    // not at all.
    ASSERT_FALSE(soals->SaveTx(st.ctx, tx.value, soal));
    ASSERT_FALSE(opts->SaveAllTx(st.ctx, tx.value, rows));
    ASSERT_FALSE(tx.value.Commit());

    auto soal_back = soals->FindById(st.ctx, soal.id);
    auto rows_back = opts->FindBySoalIds(st.ctx, {soal.id});
    ASSERT_TRUE(soal_back.ok() && rows_back.ok());
    ASSERT_EQ(rows_back.value.size(), rows.size());
    // The sequence matters, not just the set: the rows are passed on in the order they are read,
    // and a different order would rearrange the options in the editor.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows_back.value[i].id, rows[i].id);

    // The expected form is built from the rows still in memory, not from the original text.
    // Whatever the two conversions change by themselves is then equal on both sides, and a
    // difference points to storage.
    auto expected = collection::AlphaReverseCollection(soal, rows, kBase).Get();
    auto got = collection::AlphaReverseCollection(soal_back.value, rows_back.value, kBase).Get();
    EXPECT_EQ(util::Dump(util::ToJson(got)), util::Dump(util::ToJson(expected)));
  }
}

TEST(SoalRepository, OrdersFiltersAndDeletes) {
  REQUIRE_DB();
  Store st;
  auto soals = st.Soals(false);
  auto opts = st.Options(false);
  const std::string bank = util::NewUUID(), other = util::NewUUID(), empty = util::NewUUID();
  // Created in this order: types 2, 1, 2, 1, 1; sequences 5, 4, 3, 2, 1.
  std::vector<domain::Soal> qs;
  const std::int64_t types[] = {2, 1, 2, 1, 1};
  // This gives q0 type 2 sequence 5, q1 type 1 sequence 4, q2 type 2 sequence 3, q3 type 1
  // sequence 2 and q4 type 1 sequence 1. Order by type, by sequence and by creation all differ, so
  // a wrong sort shows up.
  for (int i = 0; i < 5; ++i) {
    qs.push_back(NewSoal(bank, "q" + std::to_string(i), types[i]));
    qs.back().sequence = 5 - i;
  }
  qs[4].competence_item_id = "ci";
  {
    auto tx = st.pool->Begin(st.ctx);
    ASSERT_TRUE(tx.ok());
    ASSERT_FALSE(soals->SaveAllTx(st.ctx, tx.value, qs));
    ASSERT_FALSE(soals->SaveTx(st.ctx, tx.value, NewSoal(other, "o", 6)));
    ASSERT_FALSE(tx.value.Commit());
  }
  {
    // Not committed: rolled back when the transaction goes.
    auto tx = st.pool->Begin(st.ctx);
    ASSERT_TRUE(tx.ok());
    ASSERT_FALSE(soals->SaveTx(st.ctx, tx.value, NewSoal(empty, "lost")));
  }
  auto names = [](const std::vector<domain::Soal>& v) {
    std::string out;
    for (const auto& s : v) out += s.pertanyaan + " ";
    return out;
  };
  // Order 0 sorts by type, then by creation: q1, q3 and q4 of type 1 come before q0 and q2 of type
  // 2.
  EXPECT_EQ(names(soals->FindByBanksoalId(st.ctx, bank, 0).value), "q1 q3 q4 q0 q2 ");
  // Order 1 sorts by rising sequence, here the reverse of creation. An order value such as 9 still
  // returns all the rows; their sequence is not checked.
  EXPECT_EQ(names(soals->FindByBanksoalId(st.ctx, bank, 1).value), "q4 q3 q2 q1 q0 ");
  EXPECT_EQ(soals->FindByBanksoalId(st.ctx, bank, 9).value.size(), 5u);
  EXPECT_EQ(names(soals->FindByBanksoalIds(st.ctx, {bank, other}).value), "q1 q3 q4 q0 q2 o ");
  // q3 is asked for first but q0 comes first, so the list of ids does not set the order. Type does
  // not either, since q0 has the higher one; the result follows creation.
  EXPECT_EQ(names(soals->FindByIds(st.ctx, {qs[3].id, qs[0].id}).value), "q0 q3 ");
  EXPECT_EQ(soals->FindByIds(st.ctx, {}).value.size(), 0u);
  // An unknown id gives a question with an empty id, which callers have to test for.
  EXPECT_EQ(soals->FindById(st.ctx, "nope").value.id, "");
  EXPECT_EQ(soals->FindById(st.ctx, qs[4].id).value.competence_item_id, "ci");

  // Next by creation: strictly later only.
  EXPECT_EQ(soals->FindNextCreatedAt(st.ctx, bank, *qs[1].created_at).value.id, qs[2].id);
  EXPECT_EQ(soals->FindNextCreatedAt(st.ctx, bank, *qs[4].created_at).value.id, "");

  // Pages: "to" is the number of rows on the page.
  struct PageCase {
    // For page 3 with 2 rows a page and 5 questions, last_page is 5 / 2 rounded up, 3, and from is
    // (3 - 1) * 2 + 1 = 5. With type 1 only q1, q3 and q4 count, so page 2 starts at 3 and holds
    // q4. An empty bank has last_page 0 but from is still 1.
    std::string bank;
    std::int64_t page, per_page, tipe;
    std::int64_t last_page, from, to, total;
    std::string rows;
  } pages[] = {
      {bank, 1, 2, 0, 3, 1, 2, 5, "q0 q1 "},
      {bank, 3, 2, 0, 3, 5, 1, 5, "q4 "},
      {bank, 2, 2, 1, 2, 3, 1, 3, "q4 "},
      {empty, 1, 10, 0, 0, 1, 0, 0, ""},
  };
  for (const auto& c : pages) {
    dto::QuerySoal q;
    q.pagination.page = c.page;
    q.pagination.perPage = c.per_page;
    q.banksoal_id = c.bank;
    // Type 0 means no type filter. Pages run in creation order, so the first one holds q0 and q1
    // despite their types.
    q.tipe_soal = c.tipe;
    auto p = soals->Paginate(st.ctx, q);
    ASSERT_TRUE(p.ok()) << p.err.Text();
    EXPECT_EQ(p.value.current_page, c.page);
    EXPECT_EQ(p.value.per_page, c.per_page);
    EXPECT_EQ(p.value.last_page, c.last_page);
    EXPECT_EQ(p.value.from, c.from);
    EXPECT_EQ(p.value.to, c.to);
    EXPECT_EQ(p.value.total, c.total);
    EXPECT_EQ(names(p.value.data), c.rows);
  }

  // Counts per bank and type; none for a bank without questions.
  auto counts = soals->Inputted(st.ctx, {bank, other, empty});
  ASSERT_TRUE(counts.ok());
  std::map<std::string, std::int32_t> got;
  for (const auto& r : counts.value) got[r.banksoal_id + "/" + std::to_string(*r.tipe_soal)] = *r.total;
  EXPECT_EQ(got, (std::map<std::string, std::int32_t>{{bank + "/1", 3}, {bank + "/2", 2}, {other + "/6", 1}}));

  // Options: those not kept go; an empty keep list removes all of the question's.
  std::vector<domain::JawabanSoal> os = {NewOption(qs[0].id, "a"), NewOption(qs[0].id, "b"),
                                         NewOption(qs[0].id, "c"), NewOption(qs[1].id, "z")};
  ASSERT_FALSE(opts->SaveAll(st.ctx, os));
  {
    auto tx = st.pool->Begin(st.ctx);
    ASSERT_TRUE(tx.ok());
    // The keep list names a and c, so b goes. The option z is not on the list either, but it
    // belongs to another question and must stay.
    ASSERT_FALSE(opts->DeleteNotInTx(st.ctx, tx.value, qs[0].id, {os[0].id, os[2].id}));
    ASSERT_FALSE(tx.value.Commit());
  }
  auto left = opts->FindBySoalIds(st.ctx, {qs[0].id, qs[1].id}).value;
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].text_jawaban, "a");
  EXPECT_EQ(left[1].text_jawaban, "c");
  EXPECT_EQ(left[2].text_jawaban, "z");
  {
    auto tx = st.pool->Begin(st.ctx);
    ASSERT_TRUE(tx.ok());
    // Here an empty list is a real request to clear the question. The id list of DeleteById works
    // the other way round: empty deletes nothing.
    ASSERT_FALSE(opts->DeleteNotInTx(st.ctx, tx.value, qs[0].id, {}));
    ASSERT_FALSE(tx.value.Commit());
  }
  EXPECT_EQ(opts->FindBySoalIds(st.ctx, {qs[0].id, qs[1].id}).value.size(), 1u);
  EXPECT_EQ(opts->FindBySoalIds(st.ctx, {}).value.size(), 0u);

  // Deleting questions leaves their options; empty lists touch nothing.
  ASSERT_FALSE(soals->DeleteById(st.ctx, {}));
  // Five questions minus two leaves three. The option z belonged to q1, which is now gone, and is
  // still found by its question id.
  ASSERT_FALSE(soals->DeleteById(st.ctx, {qs[1].id, qs[2].id}));
  EXPECT_EQ(soals->FindByBanksoalId(st.ctx, bank, 0).value.size(), 3u);
  EXPECT_EQ(opts->FindBySoalIds(st.ctx, {qs[1].id}).value.size(), 1u);

  {
    auto tx = st.pool->Begin(st.ctx);
    ASSERT_TRUE(tx.ok());
    ASSERT_FALSE(soals->DeleteAllTx(st.ctx, tx.value));
    ASSERT_FALSE(opts->DeleteAllTx(st.ctx, tx.value));
    ASSERT_FALSE(tx.value.Commit());
  }
  // Both counts are text and are joined, not added, so two empty tables give "00".
  EXPECT_EQ(st.Sql("SELECT COUNT(*) FROM soals") + st.Sql("SELECT COUNT(*) FROM jawaban_soals"), "00");
}

// Long lists go past the database's limit of bound parameters per statement.
TEST(SoalRepository, SaveAllTakesMoreRowsThanOneStatementHolds) {
  REQUIRE_DB();
  Store st;
  std::vector<domain::JawabanSoal> many;
  const auto now = util::Now();
  // NewOption fills six fields. If each is bound as a parameter, 12000 rows need 72000, more than
  // the 65535 PostgreSQL accepts in one statement, so SaveAll has to split the list.
  for (int i = 0; i < 12000; ++i) {
    domain::JawabanSoal j;
    j.id = "j" + std::to_string(i);
    j.soal_id = "s" + std::to_string(i % 10);
    j.text_jawaban = "t";
    // The index gives each row its own creation time without the pause in NewOption, which would
    // add up over 12000 rows.
    j.created_at = now + std::chrono::microseconds(i);
    many.push_back(std::move(j));
  }
  ASSERT_FALSE(st.Options(true)->SaveAll(st.ctx, many));
  EXPECT_EQ(st.Sql("SELECT COUNT(*) FROM jawaban_soals"), "12000");

  std::vector<domain::Media> medias(12000);
  for (int i = 0; i < 12000; ++i) {
    medias[i].id = "m" + std::to_string(i);
    medias[i].name = "directory-media-x/" + std::to_string(i);
    // All the rows share one parent, so a single lookup can count them after the commit.
    medias[i].parent_id = "f";
  }
  auto repo = repository::NewMediaRepository(st.pool);
  auto tx = st.pool->Begin(st.ctx);
  ASSERT_TRUE(tx.ok());
  // The split must also work inside a transaction owned by the caller: nothing is committed until
  // the caller does so.
  ASSERT_FALSE(repo->SaveAllTx(st.ctx, tx.value, medias));
  ASSERT_FALSE(tx.value.Commit());
  EXPECT_EQ(repo->FindByParentIds(st.ctx, {"f"}).value.size(), 12000u);
}

}  // namespace integration_soal_repository
