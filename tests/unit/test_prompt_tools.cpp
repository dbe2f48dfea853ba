// Stored script tools: how placeholders become bound parameters and which
// scripts are refused; how tool arguments are read; the event bytes.
#include <gtest/gtest.h>

#include "repository/tool.hpp"
#include "service/prompt_stream.hpp"
#include "service/prompt_tool.hpp"

namespace unit_prompt_tools {

namespace {

TEST(CompileScript, PlaceholdersBecomeParameters) {
  struct Case {
    const char* script;
    const char* sql;
    std::vector<std::string> names;
  } cases[] = {
      {"SELECT * FROM t WHERE a = '{{.a}}' AND b = {{.b}}", "SELECT * FROM t WHERE a = $1 AND b = $2", {"a", "b"}},
      {"SELECT '{{.a}}', {{ .a }};", "SELECT $1, $2", {"a", "a"}},
      {"SELECT 'it''s', \"col\" FROM t -- note\nWHERE x = '{{.x}}'",
       "SELECT 'it''s', \"col\" FROM t -- note\nWHERE x = $1", {"x"}},
      {"SELECT $$ ; $$, 1 /* ; */;  ;\n-- end", "SELECT $$ ; $$, 1 /* ; */", {}},
      {"SELECT E'a\\'b', '{{.v}}'", "SELECT E'a\\'b', $1", {"v"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = repository::CompileScript(c.script);
    ASSERT_TRUE(r.ok()) << r.err.Text();
    EXPECT_EQ(r.value.sql, c.sql);
    EXPECT_EQ(r.value.names, c.names);
  }
}

TEST(CompileScript, RefusesWhatCannotBeBoundSafely) {
  for (const char* script : {
           "SELECT 1; DROP TABLE users",               // a second statement
           "SELECT 1; /* c */ SELECT 2",               // ... behind a comment
           "SELECT * FROM t WHERE a LIKE '%{{.q}}%'",  // inside a longer literal
           "SELECT '{{.a}}{{.b}}'",                    // two in one literal
           "SELECT \"{{.col}}\" FROM t",               // inside an identifier
           "SELECT 1 -- {{.a}}",                       // inside a comment
           "SELECT $x${{.a}}$x$",                      // inside dollar quotes
           "SELECT E'{{.a}}'",                         // inside an escape string
           "SELECT {{.a | printf}}",                   // another template action
           "SELECT {{if .a}}1{{end}}",
           "SELECT {{.a",                              // unclosed
           "SELECT 'open",                             // unterminated literal
           "SELECT $1",                                // its own parameters
       }) {
    SCOPED_TRACE(script);
    EXPECT_FALSE(repository::CompileScript(script).ok());
  }
}

TEST(PromptTools, ReadArguments) {
  using M = std::map<std::string, std::string>;
  EXPECT_EQ(service::PromptTools::ReadArguments(R"({"a":"x","n":5,"b":true,"z":null,"l":[1]})"),
            (M{{"a", "x"}, {"b", "true"}, {"l", "[1]"}, {"n", "5"}}));
  EXPECT_EQ(service::PromptTools::ReadArguments("not json"), M{});
  EXPECT_EQ(service::PromptTools::ReadArguments("[1]"), M{});
}

TEST(PromptEvents, ExactBytes) {
  EXPECT_EQ(service::EventStart(), "event: START\ndata: start sending the message\n\n");
  EXPECT_EQ(service::EventEnd(), "event: END\ndata: \n\n");
  EXPECT_EQ(service::EventMsg(""), "event: MSG\ndata: \n\n");
  EXPECT_EQ(service::EventMsg("o ~~~?>"), "event: MSG\ndata: byB-fn4_Pg==\n\n");
}

}  // namespace

}  // namespace unit_prompt_tools
