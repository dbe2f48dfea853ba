/*
 * Splits rule strings into tags, reads their numeric parameters, counts characters, tests e-mail
 * syntax and words a failed tag as a message. The header's templates call ParseTags when a rule is
 * built, then run the resulting tags against each record. A min or max parameter stays text in its
 * tag, so it is parsed again at every check. No function here keeps state between calls.
 */
#include "util/validation.hpp"

#include <charconv>
#include <cstring>

namespace util {

std::string ValidateTranslate(const FieldError& e) {
  if (e.tag == "required") return "Field " + e.field + " wajib diisi";
  if (e.tag == "email") return "Field " + e.field + " haru merupakan email valid";
  if (e.tag == "min") return "Field " + e.field + " diisi minimal " + e.param;
  // Tags without wording of their own, such as max and uuid, end here.
  return "Field " + e.field + " validasi gagal";
}

namespace {

bool IsAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Bytes of multi-byte UTF-8 characters count as letters, as international
// addresses allow them.
bool IsLetterish(unsigned char c) { return IsAsciiAlpha(c) || c >= 0x80; }
bool IsAlnumish(unsigned char c) { return IsAsciiAlnum(c) || c >= 0x80; }

bool IsAtext(unsigned char c) {
  // strchr also finds the terminating NUL of its list, so a zero byte has to be excluded first.
  return IsAlnumish(c) || (c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

bool ValidLocal(std::string_view l) {
  if (l.empty()) return false;
  if (l.size() >= 2 && l.front() == '"' && l.back() == '"') {
    for (std::size_t i = 1; i + 1 < l.size(); ++i) {
      unsigned char c = l[i];
      if (c == '\\') {
        // A backslash takes the next byte unseen, and that byte must lie before the closing quote.
        // In the four bytes "a\" the escape would swallow the closing quote, so the text is
        // refused.
        if (++i + 1 >= l.size()) return false;
        continue;
      }
      if (c == '"' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
  }
  bool prev_dot = true;  // no leading dot
  for (unsigned char c : l) {
    if (c == '.') {
      if (prev_dot) return false;
      prev_dot = true;
      continue;
    }
    if (!IsAtext(c)) return false;
    prev_dot = false;
  }
  return !prev_dot;  // no trailing dot
}

bool ValidDomain(std::string_view d) {
  // One final dot, the DNS root, is dropped: "example.com." is judged as "example.com".
  if (!d.empty() && d.back() == '.') d.remove_suffix(1);
  auto last_dot = d.rfind('.');
  if (d.empty() || last_dot == std::string_view::npos || last_dot == 0) return false;
  for (unsigned char c : d)
    if (!(IsAlnumish(c) || c == '-' || c == '.' || c == '~' || c == '_')) return false;
  std::string_view tld = d.substr(last_dot + 1);
  // last_dot is at least 1 here, so this byte exists. For "a-.com" it is the hyphen, and the
  // domain is refused.
  unsigned char label_end = d[last_dot - 1];
  return IsAlnumish(static_cast<unsigned char>(d.front())) && IsAlnumish(label_end) && !tld.empty() &&
         IsLetterish(static_cast<unsigned char>(tld.front())) && IsLetterish(static_cast<unsigned char>(tld.back()));
}

}  // namespace

bool IsEmail(std::string_view s) {
  // Splitting at the last @ lets a quoted local part contain one, as in "a@b"@example.com.
  auto at = s.rfind('@');
  if (at == std::string_view::npos) return false;
  return ValidLocal(s.substr(0, at)) && ValidDomain(s.substr(at + 1));
}

namespace validation_detail {

// "min=0,max=1" gives {min, 0} and {max, 1}; a tag without "=" gets an empty parameter. Empty
// pieces are skipped, but spaces are kept and become part of the tag.
std::vector<Tag> ParseTags(std::string_view rules) {
  std::vector<Tag> out;
  while (!rules.empty()) {
    auto comma = rules.find(',');
    std::string_view part = rules.substr(0, comma);
    rules = comma == std::string_view::npos ? std::string_view{} : rules.substr(comma + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    Tag t;
    t.name = std::string(part.substr(0, eq));
    if (eq != std::string_view::npos) t.param = std::string(part.substr(eq + 1));
    out.push_back(std::move(t));
  }
  return out;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long,
// counts as 1.
std::size_t Utf8Length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

namespace {
template <class N>
N ParseParam(const std::string& p) {
  N v{};
  auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  // from_chars stops quietly at the first byte it cannot use, so "12a" would read as 12 without
  // the end check. Values out of range for N are refused through ec.
  if (ec != std::errc() || ptr != p.data() + p.size() || p.empty())
    throw std::invalid_argument("validation parameter \"" + p + "\" is not a number");
  return v;
}
}  // namespace

std::int64_t ParamInt(const std::string& p) { return ParseParam<std::int64_t>(p); }
std::uint64_t ParamUint(const std::string& p) { return ParseParam<std::uint64_t>(p); }
double ParamDouble(const std::string& p) { return ParseParam<double>(p); }

}  // namespace validation_detail
}  // namespace util
