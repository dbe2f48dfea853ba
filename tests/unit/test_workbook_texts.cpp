/*
 * Checks three text helpers against fixed expectations: slugs for file names, the points text of a
 * ledger row and the display name of a question type number.
 */
#include <gtest/gtest.h>

#include "collection/ledger.hpp"
#include "domain/tipe_soal.hpp"
#include "util/slug.hpp"

namespace unit_workbook_texts {

namespace {

TEST(Slug, FileNamePieces) {
  const std::pair<const char*, const char*> cases[] = {
      {"Tryout & Remedial-2024-05-02", "tryout-and-remedial-2024-05-02"},
      {"-", ""},
      {"  Ujian Caf\xC3\xA9's \xE2\x80\x94 Akhir @ Kelas_1 ", "ujian-cafes-akhir-at-kelas_1"},
      {"\"Kuis\"  //  Bab 2--", "kuis-bab-2"},
      {"_Ujian_", "ujian"},
  };
  // An underscore inside the text stays, as in kelas_1, but one at either end is dropped.
  for (auto [in, want] : cases) EXPECT_EQ(util::Slug(in), want) << in;
}

TEST(LedgerPointText, RoundsHalvesToEvenInTwoCharacters) {
  struct Case {
    double automatic, manual, max;
    const char* want;
  };
  // Automatic and manual points are added before rounding, so 6 + 0.5 = 6.5 goes to the even 6 and
  // 7.5 to the even 8. Shorter numbers are padded on the left to two characters; longer ones are
  // not cut.
  const Case cases[] = {{85, 0, 100, "85/100"}, {7.5, 0, 10, " 8/10"}, {6, 0.5, 10, " 6/10"}, {0, 0, 0, " 0/ 0"}};
  for (const auto& c : cases) {
    dto::HasilUjianLedgerData r;
    r.check_point_auto = c.automatic;
    r.check_point_manual = c.manual;
    r.check_point_max = c.max;
    EXPECT_EQ(collection::ledger::PointText(r), c.want);
  }
}

TEST(QuestionTypeText, DisplayNames) {
  EXPECT_EQ(domain::GetQuestionTypeText(1), "Pilihan ganda");
  EXPECT_EQ(domain::GetQuestionTypeText(16), "Image Labeling");
  EXPECT_EQ(domain::GetQuestionTypeText(0), "");
  EXPECT_EQ(domain::GetQuestionTypeText(17), "");
}

}  // namespace

}  // namespace unit_workbook_texts
