#pragma once
// Small text helpers: the asset-placeholder template and the snake_case form
// of field names.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// Expands "{{.Name}}" placeholders (spaces inside the braces allowed, as in
// "{{ .Name }}") with the values of `data`; a name missing from `data` gives
// "<no value>". Only plain fields are understood: a text with an unclosed
// "{{" or any other kind of action does not parse and comes back unchanged.
// No HTML escaping is done.
std::string TemplateReplace(std::string_view text, const std::map<std::string, std::string>& data);

// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// "KodeBanksoal" -> "kode_banksoal", "NoUjian" -> "no_ujian".
std::string ToSnakeCase(std::string_view s);
// The reverse for column names: "kode_banksoal" -> "KodeBanksoal".
std::string PascalCase(std::string_view snake);

// Every piece between the separators, empty ones included: "" gives one empty
// piece, "a,,b" three.
std::vector<std::string> Split(std::string_view s, char sep);
// The pieces with `sep` between them: the reverse of Split.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// The text without markup: every "<" and ">" is dropped and nothing between
// them is kept; character references ("&amp;") stay as they are.
std::string StripHtml(std::string_view text);

// The Jaccard measure of the two texts' character bigrams (pairs of
// consecutive code points, with repetition, case-sensitive): matched / (all
// of a + all of b - matched), 0 when neither has a bigram.
double BigramSimilarity(std::string_view reference, std::string_view answer);

}  // namespace util
