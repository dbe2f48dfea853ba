// The participant's answer text: what each question type takes at submission
// and which stored values the readers leave unread.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "util/student_answer.hpp"

namespace unit_student_answer {

namespace {

std::string Nested(int levels, const std::string& open, const std::string& close) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += open;
  s += "\"x\"";
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

std::string Essay(std::size_t text_bytes) {
  return R"({"text":")" + std::string(text_bytes, 'a') + R"(","images":[{"id":"01J","text":"student-answers/a.png"}]})";
}

TEST(StudentAnswer, EachTypeTakesItsShapeAndNothingDeeperOrLarger) {
  const std::size_t essay_frame = Essay(0).size();
  struct Case {
    int type;
    std::string answer;
    bool ok;
  };
  const std::vector<Case> cases = {
      // The shapes the exam page sends.
      {2, Essay(10), true},
      {2, R"({"text":"[[[{{{ brackets typed in the essay","images":[]})", true},
      {4, R"(["a","b"])", true},
      {5, R"([["L0","R0"],["L1","R1"]])", true},
      {7, R"({"0":"i1","1":"i0"})", true},
      {8, R"({"s1":"Y","s2":""})", true},
      {9, R"({"s1":{"text":"because","right":"Y"}})", true},
      {10, R"([["L0","R0"],["L1",""]])", true},
      {11, R"({"1_1":"x"})", true},
      {12, R"({"1_1":"Y"})", true},
      {13, R"({"0":["a","b"],"1":[]})", true},
      {14, R"({"2":"p1"})", true},
      {16, R"({"pair0":"o1"})", true},
      // Text that is no JSON is stored as before; readers read it as empty.
      {4, "not json", true},
      {7, "", true},
      // Plain-text types are never decoded: brackets are just text.
      {1, "[[[[", true},
      {6, Nested(1000, "[", "]"), true},
      // One level more than the type can need.
      {2, R"({"text":"","images":[{"id":{"x":["y"]},"text":""}]})", false},
      {4, R"([["a"]])", false},
      {5, R"([["L0",["R0"]]])", false},
      {7, R"({"0":{"a":"b"}})", false},
      {9, R"({"s1":{"text":["x"],"right":"Y"}})", false},
      {13, R"({"0":[["a"]]})", false},
      {16, R"({"pair0":{}})", false},
      // Deep nesting within the size limit, as JSON or as unterminated text,
      // and the 100,000 levels of a hostile page.
      {4, Nested(30000, "[", "]"), false},
      {7, Nested(10000, "{\"a\":", "}"), false},
      {14, std::string(60000, '{'), false},
      {4, Nested(100000, "[", "]"), false},
      // Size: the limit holds for every type, whatever the shape.
      {2, Essay(util::kMaxAnswerBytes - essay_frame), true},
      {2, Essay(util::kMaxAnswerBytes - essay_frame + 1), false},
      {6, std::string(util::kMaxAnswerBytes, 'x'), true},
      {6, std::string(util::kMaxAnswerBytes + 1, 'x'), false},
      // Type 10 keeps its own shape check.
      {10, "[]", false},
      {10, R"([["L0"]])", false},
      {10, "not json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.answer.substr(0, 60));
    EXPECT_EQ(util::ValidateStudentAnswer(c.answer, c.type), c.ok);
    auto refused = util::RefusedAnswerTypes(c.answer);
    EXPECT_EQ(std::find(refused.begin(), refused.end(), c.type) == refused.end(), c.ok);
  }
}

TEST(StudentAnswer, RefusedTypesOfOneAnswer) {
  // Two levels fit the pair, per-item object and group types and the essay;
  // type 10 also wants its pairs of texts.
  EXPECT_EQ(util::RefusedAnswerTypes(R"([["a","b"]])"), (std::vector<std::int64_t>{4, 7, 8, 11, 12, 14, 16}));
  EXPECT_EQ(util::RefusedAnswerTypes(std::string(util::kMaxAnswerBytes + 1, 'x')).size(), 16u);
}

TEST(StudentAnswer, StoredValuesOverTheLimitsReadAsNoAnswer) {
  const std::optional<std::string> none;
  const std::optional<std::string> fits = R"({"0":"a"})", deep = Nested(10000, "[", "]"),
                                   large = std::string(util::kMaxAnswerBytes + 1, 'x');
  EXPECT_EQ(util::ReadableAnswer(fits, 7), fits);
  EXPECT_EQ(util::ReadableAnswer(none, 7), none);
  EXPECT_EQ(util::ReadableAnswer(deep, 5), none);
  EXPECT_EQ(util::ReadableAnswer(deep, 6), deep);  // plain text, never decoded
  EXPECT_EQ(util::ReadableAnswer(large, 6), none);
  EXPECT_EQ(util::ReadableAnswer(large, 2), none);
}

}  // namespace

}  // namespace unit_student_answer
