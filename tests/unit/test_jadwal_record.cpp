// The stored forms of a schedule's JSON columns, which exam delivery, results
// and backups read as they are.
#include <gtest/gtest.h>

#include "domain/jadwal.hpp"

namespace unit_jadwal_record {

TEST(JadwalRecord, SettingTextKeepsKeyOrderAndReadsBack) {
  domain::JadwalSetting s{true, false, true, false};
  EXPECT_EQ(domain::JadwalSettingText(s), R"({"acak_opsi":true,"acak_soal":false,"token":true,"allow_void":false})");
  auto back = domain::ParseJadwalSetting(domain::JadwalSettingText(s));
  EXPECT_TRUE(back.acak_opsi);
  EXPECT_FALSE(back.acak_soal);
  EXPECT_TRUE(back.token);
  EXPECT_FALSE(back.allow_void);
}

TEST(JadwalRecord, UnreadableSettingIsAllFalse) {
  for (const char* text : {"", "null", "{", "[true]", R"({"token":"yes"})"}) {
    auto s = domain::ParseJadwalSetting(text);
    EXPECT_FALSE(s.acak_opsi || s.acak_soal || s.token || s.allow_void) << text;
  }
}

TEST(JadwalRecord, ListTexts) {
  EXPECT_EQ(domain::JsonTextList({"a", "b"}), R"(["a","b"])");
  EXPECT_EQ(domain::JsonTextList({}), "[]");
  EXPECT_EQ(domain::ParseTextList(R"(["x","y"])"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(domain::ParseTextList("null").empty());
  EXPECT_FALSE(domain::ParseOptionalTextList("null").has_value());
  EXPECT_FALSE(domain::ParseOptionalTextList("not json").has_value());
  ASSERT_TRUE(domain::ParseOptionalTextList("[]").has_value());
  EXPECT_TRUE(domain::ParseOptionalTextList("[]")->empty());
}

}  // namespace unit_jadwal_record
