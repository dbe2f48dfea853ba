/*
 * Independent string helpers that keep no state between calls apart from two compiled patterns.
 * Template expansion runs in two stages, cutting the text into literal and field pieces before it
 * writes any output. The similarity measure first turns both texts into code points, so that a
 * multi-byte character counts as one, and then matches pairs of neighbours. The others are single
 * passes over bytes.
 */
#include "util/text.hpp"

#include <cstdint>
#include <map>

#include <cctype>
#include <optional>
#include <regex>
#include <vector>

namespace util {

namespace {

// The cast matters: a negative char, as UTF-8 bytes are where char is signed, is undefined for the
// cctype functions.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The field name of an action body ".Name" (surrounding spaces allowed), or
// nothing when the body is any other kind of action.
std::optional<std::string_view> FieldName(std::string_view body) {
  while (!body.empty() && IsSpace(body.front())) body.remove_prefix(1);
  while (!body.empty() && IsSpace(body.back())) body.remove_suffix(1);
  // A lone "." is too short to be a field. ".User.Name" passes here but fails in the loop below at
  // its second dot.
  if (body.size() < 2 || body[0] != '.' || !IsIdentStart(body[1])) return std::nullopt;
  for (char c : body.substr(1))
    if (!IsIdentChar(c)) return std::nullopt;
  return body.substr(1);
}

// The view points into the text given to TemplateReplace, so a piece must not outlive that call.
struct Piece {
  std::string_view text;  // literal text, or the field name when is_field
  bool is_field = false;
};

}  // namespace

std::string TemplateReplace(std::string_view text, const std::map<std::string, std::string>& data) {
  // Parse the whole text first: a text that does not parse is given back as is.
  std::vector<Piece> pieces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      pieces.push_back({text.substr(pos), false});
      break;
    }
    if (open > pos) pieces.push_back({text.substr(pos, open - pos), false});
    auto close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return std::string(text);
    // For "{{.A}}" open is 0 and close is 4, so the body is the two characters ".A" and pos moves
    // on to 6.
    auto name = FieldName(text.substr(open + 2, close - open - 2));
    if (!name) return std::string(text);
    pieces.push_back({*name, true});
    pos = close + 2;
  }

  std::string out;
  out.reserve(text.size());
  for (const auto& p : pieces) {
    if (!p.is_field) {
      out += p.text;
      continue;
    }
    auto it = data.find(std::string(p.text));
    // Values are copied in without being parsed: a "{{.X}}" inside a value appears in the result
    // as it stands.
    out += it == data.end() ? std::string("<no value>") : it->second;
  }
  return out;
}

std::string ToSnakeCase(std::string_view s) {
  // The first pattern splits before a capitalised word ("HTTPServer" -> "HTTP_Server"), the second
  // between a small letter or digit and a capital ("userID" -> "user_ID"). Lower-casing has to
  // come last, since both look for capitals.
  static const std::regex first_cap("(.)([A-Z][a-z]+)");
  static const std::regex all_cap("([a-z0-9])([A-Z])");
  std::string out = std::regex_replace(std::string(s), first_cap, "$1_$2");
  out = std::regex_replace(out, all_cap, "$1_$2");
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The lead byte's high bits tell the length, and each further byte carries six bits: U+00E9 gives
// 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string PascalCase(std::string_view snake) {
  std::string out;
  bool up = true;
  for (char c : snake) {
    if (c == '_') {
      up = true;
      continue;
    }
    // Only the first letter after an underscore or at the start changes; the rest keep their case.
    // Repeated underscores act as one.
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    up = false;
  }
  return out;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto pos = s.find(sep, start);
    // The last piece is added even when empty, so "a," gives "a" and "".
    out.emplace_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string StripHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Text after a "<" that is never closed is dropped up to the end: "1 < 2" gives "1 ".
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
  return out;
}

namespace {

// Code points of UTF-8 text; a byte that does not start a well-formed
// sequence stands for itself (above the Unicode range, so it equals only
// the same byte).
std::u32string CodePoints(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The sequence length from the lead byte: 0xC3 >> 5 is 6, so two bytes. A continuation byte
    // such as 0xA9 matches no case and gives 0.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // Checked before the loop below so that a sequence cut off by the end of the text is not read
    // past it.
    bool ok = n > 0 && i + n <= s.size();
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 2) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      // A stray byte 0xE9 becomes 0x1100E9 and so differs from a real U+00E9. Only this one byte
      // is consumed; decoding resumes at the next.
      out.push_back(0x110000 + b);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

}  // namespace

// Each match uses up one reference bigram, so repeats count only as often as both texts have them.
// "night" and "nacht" have four bigrams each and share "ht": 1 / (4 + 4 - 1) = 1/7.
double BigramSimilarity(std::string_view reference, std::string_view answer) {
  const auto a = CodePoints(reference), c = CodePoints(answer);
  std::map<std::pair<char32_t, char32_t>, std::int64_t> left;  // reference bigrams not matched yet
  // Sizes are unsigned, so an empty text must be caught before the subtraction, which would wrap
  // around.
  const std::int64_t na = a.size() < 2 ? 0 : static_cast<std::int64_t>(a.size() - 1);
  const std::int64_t nc = c.size() < 2 ? 0 : static_cast<std::int64_t>(c.size() - 1);
  for (std::int64_t i = 0; i < na; ++i) ++left[{a[i], a[i + 1]}];
  std::int64_t matched = 0;
  for (std::int64_t i = 0; i < nc; ++i) {
    auto it = left.find({c[i], c[i + 1]});
    if (it != left.end() && it->second > 0) {
      --it->second;
      ++matched;
    }
  }
  // Avoids 0 / 0. Past this point the divisor is at least 1, because matched cannot exceed the
  // smaller count.
  if (na + nc == 0) return 0;
  return static_cast<double>(matched) / static_cast<double>(na + nc - matched);
}

}  // namespace util
