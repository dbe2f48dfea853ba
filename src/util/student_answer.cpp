#include "util/student_answer.hpp"

#include "util/json.hpp"

namespace util {

bool ValidateStudentAnswer(std::string_view answer, std::int64_t tipe_soal) {
  if (tipe_soal != 10) return true;
  SortedJson j = SortedJson::parse(answer.begin(), answer.end(), nullptr, false);
  if (!j.is_array() || j.empty()) return false;
  for (const auto& pair : j) {
    if (!pair.is_array() || pair.size() != 2) return false;
    for (const auto& s : pair)
      if (!s.is_string()) return false;
  }
  return true;
}

}  // namespace util
