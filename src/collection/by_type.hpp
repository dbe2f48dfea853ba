#pragma once
// The editor mappings keep one function per question type, as the document
// builder does; this calls the one for a type, and none for a type without a
// mapping (15 and numbers outside 1 to 16).
#include <cstdint>

#include "domain/tipe_soal.hpp"

namespace collection {

template <class M>
void CallForType(std::int64_t tipe, M& m) {
  switch (tipe) {
    case domain::kPilihanGanda: m.GetQuestionType01(); break;
    case domain::kEsay: m.GetQuestionType02(); break;
    case domain::kListening: m.GetQuestionType03(); break;
    case domain::kPilihanGandaKomplek: m.GetQuestionType04(); break;
    case domain::kMenjodohkan: m.GetQuestionType05(); break;
    case domain::kIsianSingkat: m.GetQuestionType06(); break;
    case domain::kMengurutkan: m.GetQuestionType07(); break;
    case domain::kBenarSalah: m.GetQuestionType08(); break;
    case domain::kSetujuTidak: m.GetQuestionType09(); break;
    case domain::kMenjodohkanMany: m.GetQuestionType10(); break;
    case domain::kMatrixText: m.GetQuestionType11(); break;
    case domain::kMatrixCheckbox: m.GetQuestionType12(); break;
    case domain::kGroupping: m.GetQuestionType13(); break;
    case domain::kBlankSpace: m.GetQuestionType14(); break;
    case domain::kImageLabeling: m.GetQuestionType16(); break;
    default: break;
  }
}

}  // namespace collection
