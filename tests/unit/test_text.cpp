/*
 * Pins the text helpers with tables of inputs and exact outputs: template placeholders, snake-case
 * names, splitting, bigram similarity and tag removal. The tests share no state, and in the table
 * loops a failing row prints its input.
 */
#include <gtest/gtest.h>

#include "util/text.hpp"

namespace unit_text {

TEST(TemplateReplace, ExpandsFieldsAndLeavesUnparsableTextAlone) {
  const std::map<std::string, std::string> data = {{"BaseURL", "https://cbt.sch.id"}};
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"{{.BaseURL}}/wormhole/media/a.png", "https://cbt.sch.id/wormhole/media/a.png"},
      {"<img src=\"{{ .BaseURL }}/x.png\"> & <img src=\"{{.BaseURL}}/y.png\">",
       "<img src=\"https://cbt.sch.id/x.png\"> & <img src=\"https://cbt.sch.id/y.png\">"},
      {"no placeholder", "no placeholder"},
      {"", ""},
      {"{{.Missing}}!", "<no value>!"},
      {"a }} b", "a }} b"},
      {"{{.BaseURL}} and {{ unclosed", "{{.BaseURL}} and {{ unclosed"},
      {"{{if .BaseURL}}x{{end}}", "{{if .BaseURL}}x{{end}}"},
      {"{{.}}", "{{.}}"},
      {"{{.Base.URL}}", "{{.Base.URL}}"},
  };
  // One part that cannot be parsed leaves the whole text as it was: in the unclosed case the
  // well-formed first placeholder stays unexpanded too. A well-formed field missing from data is
  // replaced by a fixed marker.
  for (const auto& c : cases) EXPECT_EQ(util::TemplateReplace(c.in, data), c.want) << c.in;
}

TEST(ToSnakeCase, ConvertsDeclaredNames) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"KodeBanksoal", "kode_banksoal"}, {"NoUjian", "no_ujian"},   {"BanksoalId", "banksoal_id"},
      {"Name", "name"},                  {"MatpelId", "matpel_id"}, {"HTTPServer", "http_server"},
      {"ID", "id"},                      {"Sesi2Ujian", "sesi2_ujian"}, {"", ""},
  };
  // A run of capitals is one word up to the capital that starts the next: HTTPServer splits before
  // Server.
  for (const auto& c : cases) EXPECT_EQ(util::ToSnakeCase(c.in), c.want) << c.in;
}

TEST(Split, KeepsEveryPieceEmptyOnesIncluded) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {",a,", {"", "a", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(util::Split(c.in, ','), c.want) << c.in;
}

TEST(Similarity, BigramJaccardOfTheReferenceAndTheAnswer) {
  struct Case {
    const char* reference;
    const char* answer;
    double want;
  };
  // Repeated bigrams count: "ab ab" has four and "ab" has one, so one shared of four gives 1/4,
  // where distinct bigrams would give 1/3. A text of one character has no bigram and scores 0.
  const Case cases[] = {
      {"abc", "abd", 1.0 / 3}, {"abc", "ABC", 0}, {"aa", "aaaa", 1.0 / 3}, {"a", "a", 0},
      {"", "", 0},             {"abc", "abc", 1}, {"ab ab", "ab", 1.0 / 4}, {"äö", "äö", 1},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(util::BigramSimilarity(c.reference, c.answer), c.want) << c.reference << " / " << c.answer;
  EXPECT_EQ(util::StripHtml("<p>the <b>bold</b> word &amp; more</p>"), "the bold word &amp; more");
}

}  // namespace unit_text
