#pragma once
// Key functions over questions and options for the generic collection:
// services gather question ids with GetId and group options by question with
// GetSoalId.
#include <string>

#include "domain/jawaban_soal.hpp"
#include "domain/soal.hpp"

namespace collection {

inline std::string GetId(const domain::Soal& s) { return s.id; }
// "" when the question serves no competence item.
inline std::string CompetenceItemId(const domain::Soal& s) { return s.competence_item_id.value_or(""); }
inline std::string GetBanksoalId(const domain::Soal& s) { return s.banksoal_id; }
inline std::string GetSoalId(const domain::JawabanSoal& j) { return j.soal_id; }

}  // namespace collection
