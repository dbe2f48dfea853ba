#pragma once
// Requests and answers of the question routes. The editor form itself is
// dto::CreateSoalReq (dto/soal_editor.hpp); the list query is dto::QuerySoal.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "domain/jawaban_soal.hpp"
#include "dto/competence.hpp"
#include "util/text.hpp"

namespace dto {

// One option of a listed question.
struct JawabanSoalData {
  std::string id;
  std::string soal_id;
  std::string text_jawaban;  // placeholder expanded; "" for NULL
  bool correct = false;
  std::string label_mark;  // "" for NULL
};
BOOST_DESCRIBE_STRUCT(JawabanSoalData, (), (id, soal_id, text_jawaban, correct, label_mark))

// An option as lists answer it, its text expanded with `tpl` ("BaseURL").
inline JawabanSoalData ToJawabanSoalData(const domain::JawabanSoal& o, const std::map<std::string, std::string>& tpl) {
  return {o.id, o.soal_id, util::TemplateReplace(o.text_jawaban.value_or(""), tpl), o.correct,
          o.label_mark.value_or("")};
}

// One listed question.
struct SoalData {
  std::string id;
  std::string banksoal_id;
  std::int64_t tipe_soal = 0;
  bool case_sensitive = false;
  std::string pertanyaan;  // placeholder expanded
  std::int64_t layout = 0;
  bool absolute_eval = false;
  std::int64_t sequence = 0;
  bool paper_answer = false;
  std::string created_at;  // display text, "05 Mar 24 14:30 +0700"
  std::map<std::string, std::string> supports;  // {} when none
  std::optional<std::vector<JawabanSoalData>> jawabans;  // null when the question has no option rows
  std::string competence_item_id;  // "" when none
  CompetenceItemData competence_item;  // all empty when none or not found
};
BOOST_DESCRIBE_STRUCT(SoalData, (),
                      (id, banksoal_id, tipe_soal, case_sensitive, pertanyaan, layout, absolute_eval, sequence,
                       paper_answer, created_at, supports, jawabans, competence_item_id, competence_item))

// The body of the sequence route.
struct SoalSequenceReq {
  std::string soal_id;
  std::int64_t sequence = 0;
};
BOOST_DESCRIBE_STRUCT(SoalSequenceReq, (), (soal_id, sequence))

// The body of the delete route.
struct SoalDestroyReq {
  std::vector<std::string> id;
};
BOOST_DESCRIBE_STRUCT(SoalDestroyReq, (), (id))

}  // namespace dto
