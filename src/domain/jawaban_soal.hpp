#pragma once
// One answer option of a question, or the single row that holds the answer
// data of the structured question types (table "jawaban_soals").
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct JawabanSoal {
  std::string id;
  std::string soal_id;
  // Option HTML with "{{.BaseURL}}", or the type's JSON document.
  std::optional<std::string> text_jawaban;
  bool correct = false;
  std::optional<std::string> label_mark;  // "A" to "Z" for the lettered types
  std::optional<util::Time> created_at;   // orders the options of a question
  std::optional<util::Time> updated_at;
};

BOOST_DESCRIBE_STRUCT(JawabanSoal, (), (id, soal_id, text_jawaban, correct, label_mark, created_at, updated_at))

}  // namespace domain
