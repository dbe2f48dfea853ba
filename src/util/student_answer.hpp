#pragma once
// The checks of a participant's answer text: the shape check at submission
// and the limits under which a stored answer is read at all.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// The longest answer text a participant may store, in bytes. The answers of
// the largest questions stay far below it; an essay's typed text (about ten
// thousand words) is what comes nearest.
inline constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

// The deepest nesting of lists and objects an answer of the question type
// can have (essay 3, pairs and per-item objects or lists 2, flat lists and
// objects 1). Nullopt for the types whose answer is plain text, which no
// reader decodes, and for unknown types.
std::optional<int> AnswerDepthOfType(std::int64_t tipe_soal);

// True when the answer is no longer than kMaxAnswerBytes and its lists and
// objects (counted outside strings, whether or not the text is JSON) nest no
// deeper than its type can need.
bool AnswerWithinLimits(std::string_view answer, std::int64_t tipe_soal);

// True when the answer may be stored for a question of the type: within the
// limits above and, for type 10, a non-empty JSON list of lists of exactly
// two texts. Other texts are stored as sent; readers read a value that does
// not decode as its type's shape as that shape's empty value.
bool ValidateStudentAnswer(std::string_view answer, std::int64_t tipe_soal);

// The question types (1 to 16) for which ValidateStudentAnswer refuses the
// answer: the submission learns the row's type only in the statement that
// writes it.
std::vector<std::int64_t> RefusedAnswerTypes(std::string_view answer);

// A stored answer as the readers take it: a value over the limits of its
// type (written before they held) reads as no answer.
const std::optional<std::string>& ReadableAnswer(const std::optional<std::string>& jawab, std::int64_t tipe_soal);

}  // namespace util
