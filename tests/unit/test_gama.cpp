// Paper assembly: the three modes, their offsets and parts, and the untouched
// answer of every question type.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "collection/gama.hpp"
#include "support/papers.hpp"
#include "util/json.hpp"

namespace unit_gama {

namespace {

using util::SortedJson;

// Leaves the competence item unset by default; the blueprint test relies on that for n1, a
// question that belongs to no item.
domain::Soal Q(const std::string& id, int type, std::optional<std::string> item = std::nullopt) {
  domain::Soal s;
  s.id = id;
  s.tipe_soal = type;
  s.competence_item_id = std::move(item);
  return s;
}

collection::GamaSheet Sheet(bool acak = false) { return {"peserta-1", "jadwal-1", "bank-1", acak}; }

std::vector<std::string> SoalIds(const std::vector<domain::JawabanPeserta>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.soal_id);
  return out;
}

// Offsets in microseconds from the first row's stamp.
std::vector<long long> Offsets(const std::vector<domain::JawabanPeserta>& rows, util::Time base) {
  std::vector<long long> out;
  // Reads created_at of each row without a check, so each row must carry a stamp. The row order is
  // kept, which lets a test match offsets to ids by position.
  for (const auto& r : rows)
    out.push_back(std::chrono::duration_cast<std::chrono::microseconds>(*r.created_at - base).count());
  return out;
}

TEST(Gama, InitialAnswerOfEveryType) {
  auto all = qvtest::papers::AllTypes("bank-1");
  auto jawab = [&](int type) {
    // Indexing by type - 1 needs AllTypes to list the types in order from 1 without gaps.
    auto a = collection::GetInitialAnswer(all[type - 1].soal, &all[type - 1].options);
    EXPECT_TRUE(a.has_value()) << type;
    // EXPECT_TRUE does not stop the test, so a missing answer becomes a marker string instead of a
    // read of an empty optional.
    return a ? a->jawab : std::string("<none>");
  };
  auto parsed = [&](int type) { return SortedJson::parse(jawab(type)); };

  for (int t : {1, 3, 15}) EXPECT_EQ(jawab(t), "0") << t;
  EXPECT_EQ(jawab(4), "[]");
  EXPECT_EQ(jawab(6), "");
  EXPECT_EQ(jawab(16), "{}");
  EXPECT_EQ(parsed(2), (SortedJson{{"text", ""}, {"images", SortedJson::array()}}));

  // Matching: left ids in option order, right ids some order of the three.
  auto p5 = parsed(5);
  // Stops here on a wrong size, as the loop below reads entries 0 to 2.
  ASSERT_EQ(p5.size(), 3u);
  std::set<std::string> rights;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p5[i][0], qvtest::papers::Id(5, "L" + std::to_string(i)));
    rights.insert(p5[i][1].get<std::string>());
  }
  // Three pairs giving three different ids means each right id is used exactly once; a repeat
  // would leave the set at two. Their order is left open.
  EXPECT_EQ(rights, (std::set<std::string>{"t5-R0", "t5-R1", "t5-R2"}));
  // Extra right-hand items are not written; pairs start empty.
  EXPECT_EQ(parsed(10), SortedJson::parse(R"([["t10-L0",""],["t10-L1",""],["t10-L2",""]])"));

  auto p7 = parsed(7);
  ASSERT_EQ(p7.size(), 4u);
  std::set<std::string> items;
  // The keys "0" to "3" are fixed and the items behind them may come in any order, so only the set
  // of items is compared.
  for (int i = 0; i < 4; ++i) items.insert(p7[std::to_string(i)].get<std::string>());
  EXPECT_EQ(items, (std::set<std::string>{"t7-i0", "t7-i1", "t7-i2", "t7-i3"}));

  EXPECT_EQ(parsed(8), SortedJson::parse(R"({"t8-s0":"","t8-s1":""})"));
  EXPECT_EQ(parsed(9), SortedJson::parse(R"({"t9-s0":{"text":"","right":"N"},"t9-s1":{"text":"","right":"N"}})"));
  EXPECT_EQ(parsed(11), SortedJson::parse(R"({"1_1":"","1_2":"","2_1":"","2_2":""})"));
  EXPECT_EQ(parsed(12), SortedJson::parse(R"({"1_1":"N","1_2":"N","2_1":"N","2_2":"N"})"));
  // The keys have gaps, 0 and 2 here and 1 and 3 for type 14, so an answer that simply numbered
  // its entries would fail.
  EXPECT_EQ(parsed(13), SortedJson::parse(R"({"0":[],"2":[]})"));
  EXPECT_EQ(parsed(14), SortedJson::parse(R"({"1":"","3":""})"));
}

// A paper code appears only once paper_answer is set. It is four numbers from 1 to 16 in strictly
// rising order: 2;5;9;16 would pass, 5;5;9;16 would not.
TEST(Gama, EssayPaperCodeAndQuestionsWithoutOptions) {
  domain::Soal essay = Q("e", 2);
  EXPECT_FALSE(collection::GetInitialAnswer(essay, nullptr)->paper_code.has_value());
  essay.paper_answer = true;
  auto code = collection::GetInitialAnswer(essay, nullptr)->paper_code;
  ASSERT_TRUE(code.has_value());
  ASSERT_TRUE(std::regex_match(*code, std::regex(R"((\d+);(\d+);(\d+);(\d+))")));
  std::smatch m;
  // The match keeps iterators into *code, so code must outlive m and stay unchanged while the
  // groups are read.
  std::regex_match(*code, m, std::regex(R"((\d+);(\d+);(\d+);(\d+))"));
  for (int i = 1; i <= 4; ++i) {
    int v = std::stoi(m[i]);
    EXPECT_GE(v, 1);
    EXPECT_LE(v, 16);
    // The first number has no predecessor: m[0] is the whole match, and stoi would read that same
    // first number from it, which is never less than itself.
    if (i > 1) {
      EXPECT_LT(std::stoi(m[i - 1]), v);
    }
  }

  // Types 11 to 14 without options are left off; 5, 7, 8, 9, 10 still get a row.
  for (int t : {11, 12, 13, 14}) EXPECT_FALSE(collection::GetInitialAnswer(Q("x", t), nullptr).has_value()) << t;
  // Without options the pair types 5 and 10 hold the JSON text null, while 7, 8 and 9 below hold
  // an empty object.
  EXPECT_EQ(collection::GetInitialAnswer(Q("x", 5), nullptr)->jawab, "null");
  EXPECT_EQ(collection::GetInitialAnswer(Q("x", 10), nullptr)->jawab, "null");
  for (int t : {7, 8, 9}) EXPECT_EQ(collection::GetInitialAnswer(Q("x", t), nullptr)->jawab, "{}") << t;
  // An undecodable key gives the empty value, still a row.
  domain::JawabanSoal bad;
  bad.soal_id = "x";
  bad.text_jawaban = "not json";
  std::vector<domain::JawabanSoal> opts{bad};
  // Type 11 has no row when the options are absent, but here an option exists and only its key
  // fails to decode.
  EXPECT_EQ(collection::GetInitialAnswer(Q("x", 11), &opts)->jawab, "{}");
  EXPECT_FALSE(collection::GetInitialAnswer(Q("x", 17), nullptr).has_value());
}

// Each type is cut to its own maximum: a1 and a2 of five, b1 with room to spare, d1 of two. c1
// gets no row because code03_max is left unset.
TEST(Gama, ByTypeModeCutsPerTypeAndSpacesTheTypes) {
  domain::Banksoal bank;
  bank.code01_max = 2;
  bank.code02_max = 5;
  bank.code04_max = 1;
  std::vector<domain::Soal> qs = {Q("a1", 1), Q("a2", 1), Q("a3", 1), Q("a4", 1), Q("a5", 1),
                                  Q("b1", 2), Q("d1", 4), Q("d2", 4), Q("c1", 3)};
  auto rows = collection::NewGama(qs, {}, {}, bank, Sheet())->GetAll();
  ASSERT_EQ(SoalIds(rows), (std::vector<std::string>{"a1", "a2", "b1", "d1"}));
  // b1 stands at 5, the number of type 1 questions offered, not at 2, the number kept. d1 follows
  // one later at 6.
  EXPECT_EQ(Offsets(rows, *rows[0].created_at), (std::vector<long long>{0, 1, 5, 6}));
  for (const auto& r : rows) {
    EXPECT_EQ(r.part, 1);
    EXPECT_EQ(r.peserta_id, "peserta-1");
    EXPECT_EQ(r.jadwal_id, "jadwal-1");
    EXPECT_EQ(r.banksoal_id, "bank-1");
    EXPECT_FALSE(r.answered || r.ragu_ragu || r.checked || r.iscorrect);
    EXPECT_EQ(r.point, 0);
    EXPECT_FALSE(r.ai_opinion.has_value());
    EXPECT_TRUE(r.jawab.has_value());
    // Compares distances from the first row, so the two stamps of a row may differ from each other
    // as long as both advance alike.
    EXPECT_EQ(*r.updated_at - *rows[0].updated_at, *r.created_at - *rows[0].created_at);
  }
  std::set<std::string> ids;
  for (const auto& r : rows) ids.insert(r.id);
  EXPECT_EQ(ids.size(), rows.size());

  // All maxima 0: nothing.
  EXPECT_TRUE(collection::NewGama(qs, {}, {}, domain::Banksoal{}, Sheet())->GetAll().empty());
}

TEST(Gama, ShufflingSparesListeningAndDrawsAmongTheBank) {
  domain::Banksoal bank;
  bank.code01_max = 3;
  bank.code03_max = 3;
  std::vector<domain::Soal> qs;
  for (int i = 0; i < 12; ++i) qs.push_back(Q("pg" + std::to_string(i), 1));
  for (int i = 0; i < 5; ++i) qs.push_back(Q("ls" + std::to_string(i), 3));
  std::set<std::vector<std::string>> seen;
  for (int round = 0; round < 8; ++round) {
    auto ids = SoalIds(collection::NewGama(qs, {}, {}, bank, Sheet(true))->GetAll());
    // The slices below need all six rows: three of type 1, then three of type 3.
    ASSERT_EQ(ids.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(ids.begin() + 3, ids.end()), (std::vector<std::string>{"ls0", "ls1", "ls2"}));
    seen.insert(std::vector<std::string>(ids.begin(), ids.begin() + 3));
  }
  // Eight rounds must not all agree. With 12 * 11 * 10 = 1320 ordered draws of three, if equally
  // likely, a chance repeat in every round is negligible.
  EXPECT_GT(seen.size(), 1u);
}

// The maxima still apply while the list order stands: q2 is over the limit of one for type 1, and
// q4 over the limit of two for type 2.
TEST(Gama, ManualOrderKeepsTheSequenceEvenWhenShuffling) {
  domain::Banksoal bank;
  bank.sequence_type = 1;
  bank.code01_max = 1;
  bank.code02_max = 2;
  std::vector<domain::Soal> qs = {Q("q0", 1), Q("q1", 2), Q("q2", 1), Q("q3", 2), Q("q4", 2)};
  auto rows = collection::NewGama(qs, {}, {}, bank, Sheet(true))->GetAll();
  EXPECT_EQ(SoalIds(rows), (std::vector<std::string>{"q0", "q1", "q3"}));
  // An offset is the question's place in the full list, so the dropped q2 leaves a gap at 2.
  EXPECT_EQ(Offsets(rows, *rows[0].created_at), (std::vector<long long>{0, 1, 3}));
}

TEST(Gama, CompetenceModeFollowsItemsPartsAndOffsets) {
  domain::Banksoal bank;
  // Setting the competence id selects the blueprint mode, where items and their totals decide the
  // rows instead of the per-type maxima.
  bank.competence_id = "comp";
  bank.code01_max = 100;  // plays no part here
  auto item = [](std::string id, int index, int type, int total, int part) {
    domain::CompetenceItem it;
    it.id = std::move(id);
    it.index = index;
    it.tipe_soal = type;
    it.total_soal = total;
    it.part = part;
    return it;
  };
  // Listed out of order on purpose: index puts B first, then A, then C. Z has no question at all,
  // and W asks for type 2 while its only question is type 1.
  std::vector<domain::CompetenceItem> items = {item("C", 3, 1, 3, 2), item("A", 2, 1, 2, 1), item("B", 1, 2, 1, 1),
                                               item("Z", 4, 1, 5, 3), item("W", 5, 2, 1, 1)};
  std::vector<domain::Soal> qs = {Q("a1", 1, "A"), Q("a2", 1, "A"), Q("a3", 1, "A"), Q("b1", 2, "B"),
                                  Q("c1", 1, "C"), Q("c2", 1, "C"), Q("w1", 1, "W"), Q("n1", 1),
                                  Q("x1", 1, "nope")};
  auto rows = collection::NewGama(qs, {}, items, bank, Sheet())->GetAll();
  // A takes two of its three questions, C wants three and gets the two there are. n1 has no item
  // and x1 names an unknown one, so both stay out.
  ASSERT_EQ(SoalIds(rows), (std::vector<std::string>{"b1", "a1", "a2", "c1", "c2"}));
  // The first item starts at 0, a later one at the rows so far plus one: A at 1 + 1 = 2, C at 3 +
  // 1 = 4.
  EXPECT_EQ(Offsets(rows, *rows[0].created_at), (std::vector<long long>{0, 2, 3, 4, 5}));
  std::vector<std::int64_t> parts;
  for (const auto& r : rows) parts.push_back(r.part);
  EXPECT_EQ(parts, (std::vector<std::int64_t>{1, 1, 1, 2, 2}));

  // Item W is named only by a question of another type: no row, but the
  // next item still starts after rows + 1.
  items.push_back(item("V", 6, 1, 1, 1));
  qs.push_back(Q("v1", 1, "V"));
  rows = collection::NewGama(qs, {}, items, bank, Sheet())->GetAll();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows.back().soal_id, "v1");
  // Five rows come before v1, so it starts at 5 + 1 = 6.
  EXPECT_EQ(Offsets(rows, *rows[0].created_at).back(), 6);

  // A blueprint whose items no question names: empty.
  EXPECT_TRUE(collection::NewGama({Q("n1", 1)}, {}, items, bank, Sheet())->GetAll().empty());
}

}  // namespace

}  // namespace unit_gama
