/*
 * Checks the rule-driven validation of request structs. A struct lists its fields in
 * ValidationRules, each with a declared name, a member pointer and a rule string. ValidateCheck
 * runs that list over an instance and returns messages keyed by the snake-case field name, empty
 * when the instance passes. A list can also be handed in directly, and a rule string is checked
 * when its rule is built.
 */
#include <gtest/gtest.h>

#include <optional>

#include "util/validation.hpp"

namespace unit_validation {

namespace {

struct UserReqT {
  std::string name, email, password, role;
  static const std::vector<util::FieldRule<UserReqT>>& ValidationRules() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. A rule string that Rule refuses would throw here, on first use.
    static const std::vector<util::FieldRule<UserReqT>> r = {
        util::Rule("Name", &UserReqT::name, "required"),
        util::Rule("Email", &UserReqT::email, "required,email"),
        util::Rule("Password", &UserReqT::password, "omitempty"),
        util::Rule("Role", &UserReqT::role, "required"),
    };
    return r;
  }
};

struct BankReqT {
  std::string kode_banksoal = "K1";
  std::string matpel_id = "3f2b8c1e-9a4d-4e7f-8b21-0c5d6e7f8a9b";
  // min and max bound the number itself: 0 and 1 are in range, -1 breaks min and 2 breaks max.
  std::int64_t sequence_type = 0;
  static const std::vector<util::FieldRule<BankReqT>>& ValidationRules() {
    static const std::vector<util::FieldRule<BankReqT>> r = {
        util::Rule("KodeBanksoal", &BankReqT::kode_banksoal, "required"),
        util::Rule("MatpelId", &BankReqT::matpel_id, "required,uuid"),
        util::Rule("SequenceType", &BankReqT::sequence_type, "min=0,max=1"),
    };
    return r;
  }
};

struct Setting {
  bool acak_soal = false;
};
// This has to stand in the same namespace as Setting, because Boost.Describe finds the description
// by argument-dependent lookup.
BOOST_DESCRIBE_STRUCT(Setting, (), (acak_soal))

struct JadwalReqT {
  // The optional tells an absent list from an empty one: nullopt fails required, while an empty
  // vector passes required and then fails min=1.
  std::optional<std::vector<std::string>> banksoal_id = std::vector<std::string>{"b"};
  Setting setting;
  std::int64_t sesi = 1;
  static const std::vector<util::FieldRule<JadwalReqT>>& ValidationRules() {
    static const std::vector<util::FieldRule<JadwalReqT>> r = {
        util::Rule("BanksoalId", &JadwalReqT::banksoal_id, "required,min=1"),
        util::Rule("Setting", &JadwalReqT::setting, "required"),
        util::Rule("Sesi", &JadwalReqT::sesi, "required"),
    };
    return r;
  }
};

// With no min rule, an empty but present list passes. uuid4 also demands version 4: an id whose
// third group is 1e7f fails here, though the plain uuid rule of BankReqT accepts it.
struct MemberReqT {
  std::optional<std::vector<std::string>> no_ujian = std::vector<std::string>{};
  std::string group_id = "3f2b8c1e-9a4d-4e7f-8b21-0c5d6e7f8a9b";
  static const std::vector<util::FieldRule<MemberReqT>>& ValidationRules() {
    static const std::vector<util::FieldRule<MemberReqT>> r = {
        util::Rule("NoUjian", &MemberReqT::no_ujian, "required"),
        util::Rule("GroupId", &MemberReqT::group_id, "required,uuid4"),
    };
    return r;
  }
};

}  // namespace

// A field reports only its first failing rule: an absent banksoal_id gets the required text and
// nothing about min=1. The message keeps the declared name while the key is snake case. Failures
// of max, uuid and uuid4 share one general text.
TEST(Validation, MessagesPerRule) {
  struct Case {
    const char* name;
    util::FieldMessage got;
    util::FieldMessage want;
  } cases[] = {
      {"user empty name, bad email, empty role", util::ValidateCheck(UserReqT{"", "x", "", ""}),
       {{"name", {"Field Name wajib diisi"}},
        {"email", {"Field Email haru merupakan email valid"}},
        {"role", {"Field Role wajib diisi"}}}},
      {"user valid", util::ValidateCheck(UserReqT{"Ani", "ani@sekolah.sch.id", "", "EVAL"}), {}},
      {"bank sequence 2", util::ValidateCheck(BankReqT{"K", "3f2b8c1e-9a4d-4e7f-8b21-0c5d6e7f8a9b", 2}),
       {{"sequence_type", {"Field SequenceType validasi gagal"}}}},
      {"bank sequence -1", util::ValidateCheck(BankReqT{"K", "3f2b8c1e-9a4d-4e7f-8b21-0c5d6e7f8a9b", -1}),
       {{"sequence_type", {"Field SequenceType diisi minimal 0"}}}},
      {"bank upper-case uuid", util::ValidateCheck(BankReqT{"K", "3F2B8C1E-9A4D-4E7F-8B21-0C5D6E7F8A9B", 1}),
       {{"matpel_id", {"Field MatpelId validasi gagal"}}}},
      {"bank empty code", util::ValidateCheck(BankReqT{"", "3f2b8c1e-9a4d-1e7f-0b21-0c5d6e7f8a9b", 0}),
       {{"kode_banksoal", {"Field KodeBanksoal wajib diisi"}}}},
      {"jadwal empty bank list", util::ValidateCheck(JadwalReqT{std::vector<std::string>{}, {}, 1}),
       {{"banksoal_id", {"Field BanksoalId diisi minimal 1"}}}},
      {"jadwal absent bank list, session 0", util::ValidateCheck(JadwalReqT{std::nullopt, {}, 0}),
       {{"banksoal_id", {"Field BanksoalId wajib diisi"}}, {"sesi", {"Field Sesi wajib diisi"}}}},
      {"member empty list passes", util::ValidateCheck(MemberReqT{}), {}},
      {"member absent list, uuid not v4",
       util::ValidateCheck(MemberReqT{std::nullopt, "3f2b8c1e-9a4d-1e7f-8b21-0c5d6e7f8a9b"}),
       {{"no_ujian", {"Field NoUjian wajib diisi"}}, {"group_id", {"Field GroupId validasi gagal"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Validation, EmailAddresses) {
  for (const char* ok : {"a@b.co", "first.last+tag@sub.example.com", "x_y@domain.id", "\"quoted name\"@mail.org"})
    EXPECT_TRUE(util::IsEmail(ok)) << ok;
  for (const char* bad : {"x", "", "@b.com", "a@", "a@b", "a..b@c.com", ".a@c.com", "a@b.c1", "a b@c.com", "a@-b.com"})
    EXPECT_FALSE(util::IsEmail(bad)) << bad;
}

TEST(Validation, MinMaxOnTextCountsCharacters) {
  struct R {
    std::string s;
  };
  // R has no ValidationRules of its own, so the list goes in as the second argument.
  std::vector<util::FieldRule<R>> rules = {util::Rule("S", &R::s, "min=2,max=3")};
  EXPECT_TRUE(util::ValidateCheck(R{"\xC3\xA9\xC3\xA9\xC3\xA9"}, rules).empty());  // 3 characters, 6 bytes
  EXPECT_EQ(util::ValidateCheck(R{"a"}, rules), (util::FieldMessage{{"s", {"Field S diisi minimal 2"}}}));
  EXPECT_EQ(util::ValidateCheck(R{"abcd"}, rules), (util::FieldMessage{{"s", {"Field S validasi gagal"}}}));
}

// The exception comes from Rule itself, before any value is checked, so a wrong declaration cannot
// pass as a rule that merely never fails.
TEST(Validation, MisdeclaredRulesAreRefusedWhenBuilt) {
  struct R {
    std::vector<std::string> list;
    std::int64_t n = 0;
  };
  EXPECT_THROW(util::Rule("List", &R::list, "required"), std::invalid_argument);  // use std::optional<vector>
  EXPECT_THROW(util::Rule("N", &R::n, "uuid"), std::invalid_argument);
  EXPECT_THROW(util::Rule("N", &R::n, "min=x"), std::invalid_argument);
  EXPECT_THROW(util::Rule("N", &R::n, "bogus"), std::invalid_argument);
}

}  // namespace unit_validation
