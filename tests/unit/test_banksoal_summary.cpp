// The item-analysis workbook's file-name slug and the readings of its two
// indices at their boundaries.
#include <gtest/gtest.h>

#include <cstdio>

#include "collection/banksoal_summary.hpp"

namespace unit_banksoal_summary {

namespace bs = collection::banksoal_summary;

// Signs with a reading become words ("&" gives "and", "@" gives "at"), quotes vanish, and any run
// of blanks, dashes or underscores shrinks to one hyphen, with none left at either end. Text with
// nothing to transliterate gives an empty slug.
TEST(ItemAnalysisSlug, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"Ujian Akhir & Remedi", "ujian-akhir-and-remedi"},
      {"  mail@School  ", "mailatschool"},
      {"\"Kelas\" X\xE2\x80\x99s 'A'", "kelas-xs-a"},
      {"IPA\xE2\x80\x94" "2026\xE2\x80\x93" "B", "ipa-2026-b"},
      {"Matem\xC3\xA1tica Stra\xC3\x9F" "e", "matematica-strasse"},
      {"--a//b__", "a-b"},
      {"\xE6\x95\xB0", ""},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(bs::Slug(in), want) << in;
}

// Difficulty is correct / done, discrimination is (highest - lowest) / done. A value exactly on
// 0.3, 0.7, 0.1 or 0.2 must fall in the middle reading, and zero rows must give 0 instead of
// dividing by zero.
TEST(ItemAnalysisIndex, ReadingsAtTheirBoundaries) {
  struct Case {
    std::int64_t done, correct;
    double hi, lo;
    const char* difficulty_shown;
    const char* difficulty;
    const char* discrimination;
  } cases[] = {
      {0, 0, 0, 0, "0.00", "Sulit", "Kurang"},       // no rows
      {10, 3, 1, 0, "0.30", "Sedang", "Cukup"},      // 0.3 and 0.1 exactly
      {10, 7, 2, 0, "0.70", "Sedang", "Cukup"},      // 0.7 and 0.2 exactly
      {1000, 299, 0, 0, "0.30", "Sulit", "Kurang"},  // 0.299 shown rounded, read unrounded
      {10, 8, 3, 0, "0.80", "Mudah", "Baik"},
  };
  for (const auto& c : cases) {
    domain::SoalSummary s;
    s.total_done = c.done;
    s.total_correct = c.correct;
    s.highest_point = c.hi;
    s.lowest_point = c.lo;
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.2f", bs::DifficultyIndex(s));
    EXPECT_EQ(std::string(shown), c.difficulty_shown) << c.done << "/" << c.correct;
    // The reading takes the index itself, not the printed text: 299 / 1000 prints as "0.30" but is
    // still below 0.3, so it reads "Sulit".
    EXPECT_EQ(bs::DifficultyText(bs::DifficultyIndex(s)), c.difficulty) << c.done << "/" << c.correct;
    EXPECT_EQ(bs::DiscriminationText(bs::DiscriminationIndex(s)), c.discrimination) << c.hi << "/" << c.done;
  }
}

}  // namespace unit_banksoal_summary
