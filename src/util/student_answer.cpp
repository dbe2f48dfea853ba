#include "util/student_answer.hpp"

#include "util/json.hpp"

namespace util {

namespace {

// Whether the lists and objects of the text nest deeper than `limit`. Brackets
// inside JSON strings do not count; text that is no JSON is measured the same
// way, so a value that readers would start to decode is bounded either way.
bool NestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

bool IsPairList(std::string_view answer) {
  SortedJson j = ParseSortedJson(answer);
  if (!j.is_array() || j.empty()) return false;
  for (const auto& pair : j) {
    if (!pair.is_array() || pair.size() != 2) return false;
    for (const auto& s : pair)
      if (!s.is_string()) return false;
  }
  return true;
}

}  // namespace

std::optional<int> AnswerDepthOfType(std::int64_t tipe_soal) {
  switch (tipe_soal) {
    case 2: return 3;  // {"text", "images": [{"id", "text"}]}
    case 4:            // [id, ...]
    case 7:            // {position: id}
    case 8:            // {statement id: "Y" | "N"}
    case 11:           // {cell key: text}
    case 12:           // {cell key: "Y" | "N"}
    case 14:           // {blank key: place id}
    case 16:           // {pointer id: option id}
      return 1;
    case 5:   // [[left id, right id], ...]
    case 9:   // {statement id: {"text", "right"}}
    case 10:  // as 5
    case 13:  // {group: [item id, ...]}
      return 2;
    default: return std::nullopt;
  }
}

bool AnswerWithinLimits(std::string_view answer, std::int64_t tipe_soal) {
  if (answer.size() > kMaxAnswerBytes) return false;
  auto depth = AnswerDepthOfType(tipe_soal);
  return !depth || !NestsDeeperThan(answer, *depth);
}

bool ValidateStudentAnswer(std::string_view answer, std::int64_t tipe_soal) {
  if (!AnswerWithinLimits(answer, tipe_soal)) return false;
  return tipe_soal != 10 || IsPairList(answer);
}

std::vector<std::int64_t> RefusedAnswerTypes(std::string_view answer) {
  std::vector<std::int64_t> out;
  for (std::int64_t t = 1; t <= 16; ++t)
    if (!ValidateStudentAnswer(answer, t)) out.push_back(t);
  return out;
}

const std::optional<std::string>& ReadableAnswer(const std::optional<std::string>& jawab, std::int64_t tipe_soal) {
  static const std::optional<std::string> kNone;
  return jawab && !AnswerWithinLimits(*jawab, tipe_soal) ? kNone : jawab;
}

}  // namespace util
