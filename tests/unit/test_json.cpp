/*
 * Feeds fixed values to the JSON writer, the JSON readers and the RFC 3339 time functions and
 * compares what comes back. The writer is held to exact text, because key order, escapes and
 * number form are all part of what it promises. The readers are judged against the library's own
 * parse for long strings, and against a nesting bound with a stated reason for refusal. Both value
 * kinds run through the same checks: util::Json keeps keys as inserted, util::SortedJson orders
 * them by name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/time.hpp"

namespace unit_json {

// Key "b" is given before "a" in both values, so the expected texts tell insertion order from
// sorted order. The bytes E2 80 A8 and E2 80 A9 are U+2028 and U+2029, which must come out as
// escapes.
TEST(JsonWriter, EscapesHtmlCharactersAndLineSeparators) {
  util::Json j = {{"b", "<a href=\"x\">&</a>"}, {"a", "x\xE2\x80\xA8y\xE2\x80\xA9"}};
  EXPECT_EQ(util::Dump(j), R"({"b":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","a":"x\u2028y\u2029"})");
  util::SortedJson s = {{"b", 1}, {"a", nullptr}, {"c", util::SortedJson::array()}};
  EXPECT_EQ(util::Dump(s), R"({"a":null,"b":1,"c":[]})");
}

// Instants are compared rather than texts, so the formatter may choose another offset or number of
// fraction digits as long as the moment survives.
TEST(Time, RoundTripsRFC3339) {
  for (const char* text : {"2026-12-17T08:15:02.1234+07:00", "2026-01-01T00:00:00Z", "2026-06-30T23:59:59.000001-03:30"}) {
    auto t = util::ParseRFC3339(text);
    ASSERT_TRUE(t) << text;
    auto again = util::ParseRFC3339(util::FormatRFC3339(*t));
    ASSERT_TRUE(again);
    EXPECT_EQ(*t, *again) << text;
  }
  EXPECT_FALSE(util::ParseRFC3339("yesterday"));
}

// Plain digits hold from 1e-6 up to 1e20; 1e-7 and 1e21 are the first values past each end and
// take an exponent. A whole double loses its ".0". The last case has 17 significant digits,
// 12345678901234568, and a zero fills the remaining place.
TEST(JsonWriter, WritesNumbersInShortestPlainForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1"},          {0.0, "0"},         {7.5, "7.5"},
      {-3.75, "-3.75"},    {100 * (1.0 / 3), "33.33333333333333"},
      {0.000025, "0.000025"}, {1e-6, "0.000001"}, {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"}, {1e20, "100000000000000000000"}, {1e21, "1e+21"},
      {123456789012345678.0, "123456789012345680"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::FormatFloat(c.value), c.text) << c.text;
    EXPECT_EQ(util::Dump(util::Json{{"n", c.value}}), std::string("{\"n\":") + c.text + "}") << c.text;
  }
  util::SortedJson s = {{"x", util::SortedJson::array({1.0, 2.5})}, {"k", "<"}};
  EXPECT_EQ(util::Dump(s), R"({"k":"\u003c","x":[1,2.5]})");
}

// Long strings (a photo as base64) are read whole rather than a character at
// a time: whatever the text, the reader gives what the library's own parse
// gives, or refuses what it refuses.
TEST(JsonReader, LongStringsReadAsTheLibraryReadsThem) {
  const std::string b64(200'000, 'Q');
  const std::string plain = "data:image/png;base64," + b64;
  // The backslash and quote sit in the middle of the text: a reader that ended the string at the
  // first quote would cut it after 100,000 characters.
  const std::string escaped = std::string(100'000, 'a') + "\\\"" + std::string(100'000, 'b');
  const std::string unicode = std::string(100'000, 'c') + "\xC3\xA9\xE2\x82\xAC" + std::string(10, 'd');
  // A raw tab is a control character, which JSON allows in a string only as an escape, so the case
  // built from this must be refused however far in it stands.
  const std::string control = std::string(100'000, 'e') + "\t";
  const std::string cases[] = {
      R"({"id":"x1","base64":")" + plain + R"("})",
      R"({"a":[")" + b64 + R"(",")" + b64 + R"(",1,"short"],")" + b64 + R"(":{"k":")" + b64 + R"("}})",
      R"({"escaped":")" + escaped + R"(","after":")" + b64 + R"("})",
      R"({"unicode":")" + unicode + R"(","after":")" + b64 + R"("})",
      R"([")" + b64 + R"(", "\u00e9", ")" + b64 + R"("])",
      // Refused as the library refuses them.
      R"({"tab":")" + control + R"("})",
      R"({"unclosed":")" + b64,
      R"({"missing":")" + b64 + R"(")",
      R"({"extra":")" + b64 + R"("}})",
      R"({")" + b64 + R"(" ")" + b64 + R"("})",
      R"({"k":)" + b64 + R"(})",
  };
  for (const auto& text : cases) {
    // The texts run to hundreds of thousands of characters; their first 40 are enough to tell the
    // cases apart in a failure message.
    SCOPED_TRACE(text.substr(0, 40));
    std::string error;
    const util::Json ours = util::ParseJson(text, &error);
    const util::Json theirs = util::Json::parse(text, nullptr, false);
    // Agreement on refusal comes first, since comparing contents means something only when both
    // parses succeeded.
    ASSERT_EQ(ours.is_discarded(), theirs.is_discarded()) << error;
    if (!ours.is_discarded()) EXPECT_TRUE(ours == theirs);
    else EXPECT_FALSE(error.empty());
    const util::SortedJson sorted = util::ParseSortedJson(text);
    EXPECT_EQ(sorted.is_discarded(), theirs.is_discarded());
  }
}

TEST(JsonReader, RefusesNestingDeeperThanTheBoundAndSaysWhy) {
  // Repeats the opening and closing pieces around one inner text: 2 levels of "[" and "]" around
  // "1" give [[1]].
  auto nested = [](int levels, const std::string& open, const std::string& inner, const std::string& close) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    s += inner;
    for (int i = 0; i < levels; ++i) s += close;
    return s;
  };
  const int bound = util::kMaxJsonDepth;
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // part of the reason; nullptr when the text reads
  };
  // Mixed nesting opens two levels per repeat, hence half the bound. The hundred thousand lists
  // are never closed, yet the reason must be depth and not the missing end, so the reader has to
  // stop on the way down.
  const std::vector<Case> cases = {
      {"lists at the bound", nested(bound, "[", "1", "]"), nullptr},
      {"objects at the bound", nested(bound, "{\"a\":", "1", "}"), nullptr},
      {"mixed at the bound", nested(bound / 2, "[{\"a\":", "1", "}]"), nullptr},
      {"lists one past", nested(bound + 1, "[", "", "]"), "nested deeper than"},
      {"objects one past", nested(bound + 1, "{\"a\":", "1", "}"), "nested deeper than"},
      {"a hundred thousand lists", std::string(100000, '['), "nested deeper than"},
      {"brackets inside a text do not count", "\"" + std::string(100000, '[') + "\"", nullptr},
      {"not JSON", "{oops", "syntax error"},
      {"trailing text", "[1] x", "syntax error"},
      {"empty", "", "unexpected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    util::Json j = util::ParseJson(c.text, &why);
    util::SortedJson s = util::ParseSortedJson(c.text);
    EXPECT_EQ(j.is_discarded(), c.error != nullptr);
    EXPECT_EQ(s.is_discarded(), c.error != nullptr);
    if (c.error) {
      EXPECT_NE(why.find(c.error), std::string::npos) << why;
    } else {
      // What was read must be stable: writing it, reading that text and writing again gives the
      // same text.
      EXPECT_EQ(util::Dump(j), util::Dump(util::ParseJson(util::Dump(j))));
    }
  }
}

}  // namespace unit_json
