/*
 * Checks how plain structs become JSON and come back through their Boost.Describe member lists.
 * One record with a field of many kinds is written and compared as text, sent round through text
 * and back, then read from bodies that break one rule at a time. Reading has two paths held to the
 * same rules: FromJsonText starts from text, while TakeFromJson consumes a parsed value and moves
 * strings out of it.
 */
#include <gtest/gtest.h>

#include "util/json_record.hpp"

namespace unit_json_record {

namespace {

struct Inner {
  std::string id;
  double x = 0;
};
// Inner is described too, so it can be written and read as a member of Rec and as an element of
// its list.
BOOST_DESCRIBE_STRUCT(Inner, (), (id, x))

struct Rec {
  std::string z_name;
  bool active = false;
  std::int64_t total = 0;
  int small = 0;
  std::optional<std::string> icon;
  std::optional<std::vector<std::string>> ids;
  std::vector<Inner> items;
  std::map<std::string, int> counts;
  Inner inner;
  util::Json extra;
  std::optional<util::Time> at;
  std::string operator_;

  // Pairs a member with the key used in JSON. "operator" is a C++ keyword and cannot be a member
  // name, hence the trailing underscore; members not listed here go under their own names.
  static constexpr util::JsonKey json_keys[] = {{"operator_", "operator"}, {"z_name", "name"}};
};
// A member has to be listed here to be seen by code that walks the description; declaring it in
// the struct is not enough.
BOOST_DESCRIBE_STRUCT(Rec, (), (z_name, active, total, small, icon, ids, items, counts, inner, extra, at, operator_))

}  // namespace

TEST(JsonRecord, WritesDeclaredOrderOverridesAndNullVersusEmpty) {
  Rec r;
  r.z_name = "<b>";
  // 2^40 is 1099511627776, too large for 32 bits, so a narrowing on the way out would show.
  r.total = 1LL << 40;
  r.counts = {{"b", 2}, {"a", 1}};
  r.items = {{"i1", 1.5}};
  r.operator_ = "+";
  EXPECT_EQ(util::Dump(util::ToJson(r)),
            R"({"name":"\u003cb\u003e","active":false,"total":1099511627776,"small":0,"icon":null,"ids":null,)"
            R"("items":[{"id":"i1","x":1.5}],"counts":{"a":1,"b":2},"inner":{"id":"","x":0},"extra":null,)"
            R"("at":null,"operator":"+"})");
  // An optional list without a value was written as null above; one holding an empty list must be
  // written as [].
  r.ids = std::vector<std::string>{};
  EXPECT_EQ(util::ToJson(r)["ids"].dump(), "[]");
}

TEST(JsonRecord, RoundTrip) {
  Rec r;
  r.z_name = "Soal";
  r.active = true;
  r.total = -7;
  r.small = 3;
  r.icon = "shortcut-icons/a.png";
  r.ids = std::vector<std::string>{"a", "b"};
  r.items = {{"i1", 0.25}, {"i2", 2}};
  r.counts = {{"pg", 10}};
  r.inner = {"in", -1};
  r.extra = util::Json::parse(R"({"k":[1,"x",null]})");
  r.at = util::ParseRFC3339("2026-12-17T08:15:02.1234+07:00");
  r.operator_ = "-";

  Rec back;
  ASSERT_TRUE(util::FromJsonText(util::Dump(util::ToJson(r)), back));
  // Rec has no equality operator, so the two records are compared through their JSON.
  EXPECT_EQ(util::ToJson(back), util::ToJson(r));
  EXPECT_EQ(back.at, r.at);
  EXPECT_EQ(back.operator_, "-");
}

// Values are not converted between kinds: "5" is no number and 1.5 is no int. An int ends at
// 2147483647, so 3000000000 is refused rather than wrapped.
TEST(JsonRecord, ReadingRules) {
  struct Case {
    const char* body;
    bool ok;
  } cases[] = {
      {R"({"name":"a","unknown":1})", true},
      {R"({"name":null,"total":null})", true},  // null leaves plain fields alone
      {R"({"name":5})", false},
      {R"({"total":"5"})", false},
      {R"({"small":1.5})", false},
      {R"({"small":3000000000})", false},  // out of range for int
      {R"({"active":"true"})", false},
      {R"({"ids":"a"})", false},
      {R"({"items":[{"id":1}]})", false},
      {R"({"counts":{"a":"x"}})", false},
      {R"({"at":"yesterday"})", false},
      {R"({"inner":[]})", false},
      {R"([1,2])", false},
      {R"({"name":)", false},
  };
  for (const auto& c : cases) {
    Rec r;
    EXPECT_EQ(util::FromJsonText(c.body, r), c.ok) << c.body;
    // Read once, the same rules hold.
    util::Json j = util::ParseJson(c.body);
    // A fresh record, so nothing left by the first reading can influence this one. A body that
    // does not parse counts as refused without reaching TakeFromJson.
    Rec taken;
    EXPECT_EQ(!j.is_discarded() && util::TakeFromJson(j, taken), c.ok) << c.body;
  }

  // Read once, a record's text fields are moved out of the value.
  util::Json once = {{"name", std::string(100'000, 'n')}, {"operator", "op"}, {"inner", {{"id", "i"}}}, {"icon", "c"}};
  Rec taken;
  ASSERT_TRUE(util::TakeFromJson(once, taken));
  EXPECT_EQ(taken.z_name, std::string(100'000, 'n'));
  EXPECT_EQ(taken.operator_, "op");
  EXPECT_EQ(taken.inner.id, "i");
  EXPECT_EQ(taken.icon, "c");
  // The key is still there but its string is empty. get_ref looks at the stored string itself,
  // without making a copy.
  EXPECT_TRUE(once["name"].get_ref<const std::string&>().empty()) << "copied, not moved";

  Rec r;
  r.z_name = "kept";
  r.ids = std::vector<std::string>{"x"};
  // Reading into a filled record changes what the body names: null clears the optional list, and
  // the nested object sets x.
  ASSERT_TRUE(util::FromJsonText(R"({"ids":null,"inner":{"x":2}})", r));
  EXPECT_EQ(r.z_name, "kept");  // missing key: default stays
  EXPECT_FALSE(r.ids.has_value());
  EXPECT_EQ(r.inner.x, 2);
  ASSERT_TRUE(util::FromJsonText(R"({"ids":[]})", r));
  ASSERT_TRUE(r.ids.has_value());
  EXPECT_TRUE(r.ids->empty());
}

}  // namespace unit_json_record
