#pragma once
// The sixteen question types. The number is what "tipe_soal" columns hold; the
// name keys the per-type counters of a bank; the code is how spreadsheets and
// imported documents name a type (types 3 and 16 have none).
#include <array>
#include <cstdint>
#include <string_view>

namespace domain {

enum TipeSoalNo : int {
  kPilihanGanda = 1,
  kEsay = 2,
  kListening = 3,
  kPilihanGandaKomplek = 4,
  kMenjodohkan = 5,
  kIsianSingkat = 6,
  kMengurutkan = 7,
  kBenarSalah = 8,
  kSetujuTidak = 9,
  kMenjodohkanMany = 10,
  kMatrixText = 11,
  kMatrixCheckbox = 12,
  kGroupping = 13,
  kBlankSpace = 14,
  kPilihanGandaCitra = 15,
  kImageLabeling = 16,
};

struct TipeSoalInfo {
  int number;
  std::string_view name;
  std::string_view code;  // empty: the type cannot be named by a code
};

inline constexpr std::array<TipeSoalInfo, 16> kTipeSoalTable = {{
    {1, "pilihan_ganda", "PG"},
    {2, "esay", "ESY"},
    {3, "listening", ""},
    {4, "pilihan_ganda_komplek", "PGX"},
    {5, "menjodohkan", "JD"},
    {6, "isian_singkat", "SKT"},
    {7, "mengurutkan", "URT"},
    {8, "benar_salah", "BNR"},
    {9, "setuju_tidak", "STJ"},
    {10, "menjodohkan_many", "JDX"},
    {11, "matrix_text", "MFT"},
    {12, "matrix_checkbox", "MCK"},
    {13, "groupping", "GRP"},
    {14, "blank_space", "BNG"},
    {15, "pilihan_ganda_citra", "PGC"},
    {16, "image_labeling", ""},
}};

bool IsTipeSoal(std::int64_t number);
// Exact, case-sensitive look-up; callers trim the cell first. 0 when unknown.
int TipeSoalFromCode(std::string_view code);
// "" for types 3 and 16 and for numbers outside 1 to 16.
std::string_view TipeSoalCode(std::int64_t number);
// "" for numbers outside 1 to 16.
std::string_view TipeSoalName(std::int64_t number);
// 0 when unknown.
int TipeSoalFromName(std::string_view name);
// Whether an option row of a type-`number` question cannot carry `id`: to
// types 1, 3 and 15 the answer is the chosen option's id and "0" means
// nothing chosen, so an option with that id could never be chosen.
bool ReservedOptionId(std::int64_t number, std::string_view id);
// The display name shown in workbooks ("Pilihan ganda", "Esay" ...); "" for
// numbers outside 1 to 16.
std::string_view GetQuestionTypeText(std::int64_t number);

}  // namespace domain
