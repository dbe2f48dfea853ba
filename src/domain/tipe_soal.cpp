/*
 * Converts question type numbers to and from codes and names using kTipeSoalTable, and to display
 * texts using a separate list. Number lookups index at number - 1, so both must stay in number
 * order without gaps. Unknown input yields 0 or an empty text, not an error.
 */
#include "domain/tipe_soal.hpp"

namespace domain {

bool IsTipeSoal(std::int64_t number) { return number >= 1 && number <= static_cast<int>(kTipeSoalTable.size()); }

int TipeSoalFromCode(std::string_view code) {
  // Types 3 and 16 hold an empty code, so without this check an empty code would match type 3.
  if (code.empty()) return 0;
  for (const auto& t : kTipeSoalTable)
    if (t.code == code) return t.number;
  return 0;
}

std::string_view TipeSoalCode(std::int64_t number) { return IsTipeSoal(number) ? kTipeSoalTable[number - 1].code : ""; }

std::string_view TipeSoalName(std::int64_t number) { return IsTipeSoal(number) ? kTipeSoalTable[number - 1].name : ""; }

int TipeSoalFromName(std::string_view name) {
  if (name.empty()) return 0;
  for (const auto& t : kTipeSoalTable)
    if (t.name == name) return t.number;
  return 0;
}

bool ReservedOptionId(std::int64_t number, std::string_view id) {
  return id == "0" && (number == kPilihanGanda || number == kListening || number == kPilihanGandaCitra);
}

std::string_view GetQuestionTypeText(std::int64_t number) {
  static constexpr std::string_view kText[] = {
      "Pilihan ganda", "Esay",  "Listening",   "Pilihan ganda kompleks", "Menjodohkan",
      "Isian singkat", "Mengurutkan", "Benar salah", "Setuju tidak", "Menjodohkan ke banyak",
      "Matrix text",   "Matrix checkbox", "Mengelompokkan", "Fill blank", "Pilihan ganda citra",
      "Image Labeling"};
  // The literal 16 must equal the length of kText; number 5 reads kText[4], "Menjodohkan".
  return number >= 1 && number <= 16 ? kText[number - 1] : std::string_view();
}

}  // namespace domain
