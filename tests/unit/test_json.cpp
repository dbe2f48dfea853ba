#include <gtest/gtest.h>

#include "util/json.hpp"
#include "util/time.hpp"

TEST(JsonWriter, EscapesHtmlCharactersAndLineSeparators) {
  util::Json j = {{"b", "<a href=\"x\">&</a>"}, {"a", "x\xE2\x80\xA8y\xE2\x80\xA9"}};
  EXPECT_EQ(util::Dump(j), R"({"b":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","a":"x\u2028y\u2029"})");
  util::SortedJson s = {{"b", 1}, {"a", nullptr}, {"c", util::SortedJson::array()}};
  EXPECT_EQ(util::Dump(s), R"({"a":null,"b":1,"c":[]})");
}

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
