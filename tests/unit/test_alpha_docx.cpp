// The imported-question builder: keys read in each type's notation, the
// absolute-evaluation switch, competence items by code, and the records that
// make no question.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "collection/alpha_docx.hpp"

namespace unit_alpha_docx {

namespace {

using helper::Soul;

Soul Lettered(const std::string& ts, const std::string& kj, std::size_t options = 4) {
  Soul s{ts, "", "<p>q</p>", kj, "", {}};
  for (std::size_t i = 0; i < options; ++i) {
    std::string l(1, static_cast<char>('A' + i % 26));
    s.Ops.emplace_back(l, "<p>" + l + "</p>");
  }
  return s;
}

std::vector<bool> Correct(const collection::AlphaDocxCollection::Rows& r) {
  std::vector<bool> out;
  for (auto& j : r.jawabans) out.push_back(j.correct);
  return out;
}

}  // namespace

TEST(AlphaDocx, LetteredKeys) {
  struct Case {
    const char* name;
    Soul soul;
    std::vector<bool> correct;
  } cases[] = {
      {"PG key B", Lettered("PG", "B"), {false, true, false, false}},
      {"PG key with blanks", Lettered("PG", " B "), {false, true, false, false}},
      {"PG key in lower case", Lettered("PG", "b"), {false, false, false, false}},
      {"PG key naming no option", Lettered("PG", "E"), {false, false, false, false}},
      {"PGX two keys", Lettered("PGX", "A, C"), {true, false, true, false}},
      {"PGC", Lettered("PGC", "D"), {false, false, false, true}},
      // Word processors leave a no-break space after a typed key or label.
      {"PG key followed by a no-break space", Lettered("PG", "B\u00A0"), {false, true, false, false}},
      {"PGX keys ending in a no-break space", Lettered("PGX", "A, C\u00A0"), {true, false, true, false}},
      {"PGX keys with ideographic spaces", Lettered("PGX", "\u3000A,\u3000C"), {true, false, true, false}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = collection::AlphaDocxCollection({c.soul}, {}, {}).Get();
    ASSERT_EQ(r.soals.size(), 1u);
    EXPECT_EQ(Correct(r), c.correct);
  }
  // Labels, the type code and the key all with no-break spaces around them.
  Soul typed = Lettered("PG\u00A0", "\u00A0D");
  for (auto& op : typed.Ops) op.first = "\u00A0" + op.first + "\u00A0";
  auto r0 = collection::AlphaDocxCollection({typed}, {}, {}).Get();
  ASSERT_EQ(r0.soals.size(), 1u);
  EXPECT_EQ(Correct(r0), (std::vector<bool>{false, false, false, true}));
  // Only 26 letters: further options are dropped, the import goes on.
  auto r = collection::AlphaDocxCollection({Lettered("PG", "A", 30), Lettered("ESY", "x", 0)}, {}, {}).Get();
  ASSERT_EQ(r.soals.size(), 2u);
  EXPECT_EQ(r.jawabans.size(), 26u);
  EXPECT_EQ(r.jawabans.back().label_mark, "Z");
}

TEST(AlphaDocx, SwitchItemsAndSkippedRecords) {
  domain::Banksoal bank;
  bank.id = "bank-1";
  domain::CompetenceItem item;
  item.id = "item-1";
  item.code = "K1";
  auto soul = [](std::string ts, std::string kd, std::string abs) {
    return Soul{std::move(ts), std::move(kd), "<p>q</p>", "1-A", std::move(abs), {{"1", "l"}, {"A", "r"}}};
  };
  std::vector<Soul> souls = {soul("JD", " K1 ", "N"), soul("JD", "K2", "n"), soul("MFT", "K1", ""),
                             soul("", "K1", ""),      soul("JDX", "K1", "n"), soul("JD", "", ""),
                             soul("JD\u00A0", "\u00A0K1\u00A0", "N\u00A0")};
  souls[5].Kj = "1A";  // no pair: a warning, no option row
  auto r = collection::AlphaDocxCollection(souls, bank, {item}).Get();
  ASSERT_EQ(r.soals.size(), 5u);
  EXPECT_EQ(r.soals[0].banksoal_id, "bank-1");
  EXPECT_EQ(r.soals[0].competence_item_id, "item-1");
  EXPECT_FALSE(r.soals[0].absolute_eval);
  EXPECT_FALSE(r.soals[1].competence_item_id.has_value());
  EXPECT_TRUE(r.soals[1].absolute_eval);
  EXPECT_EQ(r.soals[2].tipe_soal, 10);
  EXPECT_FALSE(r.soals[2].competence_item_id.has_value());
  EXPECT_TRUE(r.soals[2].absolute_eval);
  // No-break spaces around the code, the item and the switch, as Word leaves them.
  EXPECT_EQ(r.soals[4].tipe_soal, 5);
  EXPECT_EQ(r.soals[4].competence_item_id, "item-1");
  EXPECT_FALSE(r.soals[4].absolute_eval);
  // Option rows: one pair for each question but the one keyed "1A".
  ASSERT_EQ(r.jawabans.size(), 4u);
  EXPECT_EQ(r.jawabans[0].soal_id, r.soals[0].id);
  auto pair = nlohmann::json::parse(*r.jawabans[0].text_jawaban);
  EXPECT_EQ(pair[0][1], "l");
  EXPECT_EQ(pair[1][1], "r");
  // Rows carry strictly increasing times: the stored order is the document's.
  for (std::size_t i = 1; i < r.soals.size(); ++i) EXPECT_LT(*r.soals[i - 1].created_at, *r.soals[i].created_at);
  for (std::size_t i = 1; i < r.jawabans.size(); ++i)
    EXPECT_LT(*r.jawabans[i - 1].created_at, *r.jawabans[i].created_at);
}

}  // namespace unit_alpha_docx
