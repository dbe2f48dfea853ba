#pragma once
// The correction rules: the machine's score of one participant's answer to
// one question. Pure: the rules read only what they are given and never fail;
// a stored text that does not read (null, not JSON, wrong shape) counts as
// empty. Essays (type 2) and agree/disagree (type 9) are graded by hand and
// score nothing here. A row the participant never answered scores nothing and
// is not correct, whatever value the paper started it with.
//
// Mode: a bank built on a competence blueprint scores a question whose item
// belongs to that blueprint with the item's points (full value `point`, the
// item's `wrong_point` for an answered wrong answer); every other question
// scores its share of the bank's "persen" for its type, divided by the number
// of questions of that type on a paper.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/banksoal.hpp"
#include "domain/competence_item.hpp"
#include "domain/jawaban_peserta.hpp"
#include "domain/jawaban_soal.hpp"
#include "domain/soal.hpp"
#include "dto/banksoal.hpp"

namespace collection::beta {

struct CorrectionPoint {
  double point = 0;
  bool correct = false;
};

// Holds references: it must not outlive its arguments.
class BetaCollection {
 public:
  BetaCollection(const domain::Soal& s, const domain::Banksoal& bks, const domain::CompetenceItem& ci,
                 const std::vector<domain::JawabanSoal>& js, const domain::JawabanPeserta& jp)
      : s_(s), bks_(bks), ci_(ci), js_(js), jp_(jp) {}

  CorrectionPoint GetCorrectionPoint() const;
  // The competence item's wrong point when the row was answered, else 0.
  double GetCorrectionWrong() const;

 private:
  const domain::Soal& s_;
  const domain::Banksoal& bks_;
  const domain::CompetenceItem& ci_;
  const std::vector<domain::JawabanSoal>& js_;
  const domain::JawabanPeserta& jp_;
};

// `New`: the rule set over one question (options in stored order), its bank,
// its competence item (an empty item when it has none in the bank's
// blueprint) and the participant's answer row.
inline BetaCollection New(const domain::Soal& s, const domain::Banksoal& bks, const domain::CompetenceItem& ci,
                          const std::vector<domain::JawabanSoal>& js, const domain::JawabanPeserta& jp) {
  return BetaCollection(s, bks, ci, js, jp);
}

// The bank's "persen" read member by member: a member that is missing or not
// a whole number reads 0, and so does every member of an unreadable text.
dto::TipeSoalCounter ReadPersen(const std::optional<std::string>& text);

// The bank's `codeNN_max` of a question type; 0 outside 1..16.
std::int64_t MaxOfType(const domain::Banksoal& bks, std::int64_t tipe);

}  // namespace collection::beta
