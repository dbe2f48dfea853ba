#pragma once
// The shape check of a participant's submitted answer.
#include <cstdint>
#include <string_view>

namespace util {

// True when the answer has the shape its question type requires. Only type 10
// is checked: a non-empty JSON list of lists of exactly two texts.
bool ValidateStudentAnswer(std::string_view answer, std::int64_t tipe_soal);

}  // namespace util
