#pragma once
// The one JSON reader and writer of the server. Output is compact; "<", ">",
// "&", U+2028 and U+2029 are written as \u escapes so JSON can be embedded in
// HTML. ordered_json keeps insertion order (records: declared order); json
// sorts its keys (maps and documents stored inside rows).
#include <iosfwd>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace util {

using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;

// The deepest nesting of lists and objects a JSON text read from outside may
// have (request bodies, stored values, vendor replies, backup documents).
// Copying, comparing and writing a value recurse once per level, so a deeper
// text is refused while it is read, before any of it is built. No document
// of this system comes near it.
inline constexpr int kMaxJsonDepth = 64;
// What ParseJson's `error` says of a text nested deeper than that.
inline constexpr std::string_view kJsonTooDeep = "JSON nested deeper than 64 levels";

// Reads JSON text from outside. Text that is not one JSON value, or that is
// nested deeper than kMaxJsonDepth, gives a discarded value (is_discarded());
// `error`, when given, then says why.
Json ParseJson(std::string_view text, std::string* error = nullptr);
// The same, reading the text from a stream as it arrives.
Json ParseJson(std::istream& in, std::string* error = nullptr);
SortedJson ParseSortedJson(std::string_view text, std::string* error = nullptr);

// Applies the HTML-safe escapes to text that is already valid JSON.
std::string EscapeJsonHtml(std::string_view dumped);

std::string Dump(const Json& j);
std::string Dump(const SortedJson& j);
// A number as Dump writes it: shortest round trip, plain notation between
// 1e-6 and 1e21 ("1", "33.33333333333333", "0.000025"), else "1e-7", "1e+21".
std::string FormatFloat(double d);

}  // namespace util
