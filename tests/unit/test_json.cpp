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
