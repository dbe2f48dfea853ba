/*
 * Pins how the HTML formatter rewrites markup: tags and attributes are normalised, text is decoded
 * and escaped again, and table cells receive a fixed class. It works token by token and does not
 * repair the document, so unclosed and stray tags stay as they are. The tests cover single
 * constructs, then the cell class, then whether a second pass leaves the output unchanged.
 */
#include <gtest/gtest.h>

#include "helper/format_hot.hpp"

namespace unit_format_hot {

namespace {

// The name is printed when a case fails; in is the markup given and out the exact text expected
// back.
struct Case {
  const char* name;
  const char* in;
  const char* out;
};

const char* const kCell = R"(class="px-1 border border-gray-400")";

TEST(FormatHot, Cases) {
  // References are decoded before escaping, so "&nbsp;" comes out as the character itself while
  // "&lt;" returns to "&lt;". In text a known prefix is enough: "&notit;" is read as "&not"
  // followed by "it;". In an attribute "&copy=2" is left undecoded because an equals sign follows,
  // which keeps query strings intact.
  const Case cases[] = {
      {"empty", "", ""},
      {"plain text escaped", R"(It's "a" <3 & more)", "It&#39;s &#34;a&#34; &lt;3 &amp; more"},
      {"unclosed paragraph stays unclosed", "<p>open", "<p>open"},
      {"self-closing without space", "<br />x<br/>", "<br/>x<br/>"},
      {"header cell untouched", "<th>h</th>", "<th>h</th>"},
      {"self-closing cell untouched", "<td/>", "<td/>"},
      {"tags and attributes lower-cased, values double-quoted",
       "<P CLASS='a' ID=b hidden>x</P>", R"(<p class="a" id="b" hidden="">x</p>)"},
      {"repeated attributes kept", R"(<p a="1" a="2">)", R"(<p a="1" a="2">)"},
      {"references decoded then escaped", "&nbsp;&copy;&#169;&#xA9;&lt;&amp",
       "\u00A0\u00A9\u00A9\u00A9&lt;&amp;"},
      {"legacy reference prefix in text", "&notit; &foo;", "\u00ACit; &amp;foo;"},
      {"C1 numeric reference maps to Windows-1252", "&#150;", "\u2013"},
      {"invalid numeric reference", "&#0;&#xD800; &#; &#x;", "\uFFFD\uFFFD &amp;#; &amp;#x;"},
      {"query string in attribute kept", R"(<a href="?a=1&copy=2&amp;b=&lt;">)",
       R"(<a href="?a=1&amp;copy=2&amp;b=&lt;">)"},
      {"newlines normalised", "a\r\nb\rc", "a\nb\nc"},
      {"newline in attribute", "<p title=\"a\r\nb\">", "<p title=\"a\nb\">"},
      {"CR reference kept as reference", "<p title=\"a&#13;b\">&#13;", "<p title=\"a&#13;b\">&#13;"},
      {"comment", "<!-- a & b -->", "<!-- a &amp; b -->"},
      {"comment greater-than after dash", "<!--a-&gt;b--><!--x>y-->", "<!--a-&gt;b--><!--x>y-->"},
      {"empty comments", "<!--><!--->", "<!----><!---->"},
      {"doctype", "<!doctype html>", "<!DOCTYPE html>"},
      {"bogus comment", "<?xml version=\"1.0\"?>", "<!--?xml version=\"1.0\"?-->"},
      {"end tag drops attributes", R"(</td class="x">)", "</td>"},
      {"utf-8 kept", "\xC3\x84 \xCF\x80", "\xC3\x84 \xCF\x80"},
      // Text the tokenizer does not read as markup stays as text.
      {"lone angle brackets", "1 < 2 > 0", "1 &lt; 2 &gt; 0"},
      {"less-than before a digit", "a<3b", "a&lt;3b"},
      {"tag cut off at the end", R"(x<td class="y)", "x&lt;td class=&#34;y"},
      {"tag name cut off at the end", "x<spa", "x&lt;spa"},
      {"end tag cut off at the end", "x</p", "x&lt;/p"},
      {"lone end marker at the end", "a </", "a &lt;/"},
      {"unterminated comment", "<!-- x", "<!-- x-->"},
      {"stray end tags kept", "<div><p>x</div></b>", "<div><p>x</div></b>"},
      // Raw text is written back as it came, so scripts and style sheets
      // survive any number of saves.
      {"style kept verbatim", "<style>td > p { x: '&gt;' }</style><td>",
       "<style>td > p { x: '&gt;' }</style><td class=\"px-1 border border-gray-400\">"},
      {"script kept verbatim", "<SCRIPT>if (a < b && c) f();</SCRIPT >x", "<script>if (a < b && c) f();</script>x"},
      {"unterminated script runs to the end", "<script>a<b", "<script>a<b"},
      {"title content is text", "<title>a &amp; b <i></title>", "<title>a &amp; b &lt;i&gt;</title>"},
  };
  for (const auto& c : cases) EXPECT_EQ(helper::FormatHot(c.in), c.out) << c.name;
}

// The class is appended after the attributes a cell already has. Upper-case TD counts as a cell
// too, whereas the table above shows th and the self-closing td left alone.
TEST(FormatHot, TableCellsGetTheClass) {
  const std::string cls = kCell;
  EXPECT_EQ(helper::FormatHot("<table><tr><td>a</td><td>b</td></tr></table>"),
            "<table><tr><td " + cls + ">a</td><td " + cls + ">b</td></tr></table>");
  EXPECT_EQ(helper::FormatHot("<TD>x</TD>"), "<td " + cls + ">x</td>");
  // The cell's own class stays first and is not merged with the added one.
  EXPECT_EQ(helper::FormatHot(R"(<td class="own" colspan=2>x)"), R"(<td class="own" colspan="2" )" + cls + ">x");
  // A cell without its closing tag still gets the class; nothing is added.
  EXPECT_EQ(helper::FormatHot("<tr><td>a<td>b"), "<tr><td " + cls + ">a<td " + cls + ">b");
}

// Saved text may be formatted again, so a second pass must change nothing. For example, "1 < 2"
// becomes "1 &lt; 2", which is then decoded and escaped back to the same text. Inputs with td are
// left out because a cell gets the class even when it already has one.
TEST(FormatHot, OutputIsStableWithoutCells) {
  const char* inputs[] = {
      "It's <b>bold</b> & \"q\" &nbsp; &#169;",
      "1 < 2 <p title='a&amp;b' x=y>z",
      "<!-- c & --> <!doctype html> <?pi?>",
      "<style>a > b { c: '&lt;' }</style>",
      "<title>&lt;x&gt;</title>",
      "x</p",
      "a\r\nb",
  };
  for (const char* in : inputs) {
    std::string once = helper::FormatHot(in);
    EXPECT_EQ(helper::FormatHot(once), once) << in;
  }
}

}  // namespace

}  // namespace unit_format_hot
