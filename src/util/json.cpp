#include "util/json.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace util {

namespace {

// A long string taken out of a text before it is read: its place among the
// text's strings and keys (0 the first), and its characters.
struct LiftedString {
  std::size_t ordinal = 0;
  std::string_view text;
};

// Builds the tree as the library's own builder does, with two differences:
// a list or object that would lie deeper than kMaxJsonDepth stops the read
// (the library reads without recursion, so only the value it builds needs
// the bound), and strings are moved into the tree, not copied, so that a long
// one (a photo in base64) is not held twice while the text is read.
template <class J>
class BoundedBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  // `lifted`: the long strings taken out of the text before it was read,
  // each put back in place of the string that stands at its ordinal.
  BoundedBuilder(J& out, const std::vector<LiftedString>& lifted) : root_(out), lifted_(lifted) {}

  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  bool number_integer(number_integer_t v) { return Put(v); }
  bool number_unsigned(number_unsigned_t v) { return Put(v); }
  bool number_float(number_float_t v, const string_t&) { return Put(v); }
  bool string(string_t& v) {
    PutBack(v);
    return Put(std::move(v));
  }
  bool binary(binary_t& v) { return Put(J::binary(std::move(v))); }
  bool start_object(std::size_t) { return Enter() && Put(nlohmann::detail::value_t::object, true); }
  bool key(string_t& k) {
    PutBack(k);
    slot_ = &(*open_.back())[std::move(k)];
    return true;
  }
  bool end_object() { return Leave(); }
  bool start_array(std::size_t) { return Enter() && Put(nlohmann::detail::value_t::array, true); }
  bool end_array() { return Leave(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    error = ex.what();
    return false;
  }

  std::string error;

 private:
  // Places a value where the next one goes: the root, the open list's end,
  // or the open object's last key; `opens` keeps it open for what follows.
  template <class V>
  bool Put(V&& v, bool opens = false) {
    J* at = slot_;
    if (open_.empty()) {
      root_ = J(std::forward<V>(v));
      at = &root_;
    } else if (open_.back()->is_array()) {
      open_.back()->push_back(J(std::forward<V>(v)));
      at = &open_.back()->back();
    } else {
      *slot_ = J(std::forward<V>(v));
    }
    if (opens) open_.push_back(at);
    return true;
  }
  bool Enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    error = kJsonTooDeep;
    return false;
  }
  bool Leave() {
    --depth_;
    open_.pop_back();
    return true;
  }
  // Strings and keys come in the order they stand in the text.
  void PutBack(string_t& v) {
    if (next_lifted_ < lifted_.size() && lifted_[next_lifted_].ordinal == strings_) {
      v.assign(lifted_[next_lifted_].text);
      ++next_lifted_;
    }
    ++strings_;
  }

  J& root_;
  const std::vector<LiftedString>& lifted_;
  std::size_t strings_ = 0, next_lifted_ = 0;
  std::vector<J*> open_;
  J* slot_ = nullptr;
  int depth_ = 0;
};

template <class J, class... Input>
J ParseBounded(std::string* error, const std::vector<LiftedString>& lifted, Input&&... input) {
  J out;
  BoundedBuilder<J> builder(out, lifted);
  if (J::sax_parse(std::forward<Input>(input)..., &builder)) return out;
  if (error) *error = std::move(builder.error);
  return J(nlohmann::detail::value_t::discarded);
}

// The library reads a string a character at a time into a buffer that
// doubles as it grows, and copies it out: a photo as base64 (megabytes) cost
// several allocations and copies of its size. A string that long made only
// of printable ASCII without escapes (base64 is) is instead taken out of the
// text as an empty one and put back whole when the reader reaches it. The
// text read keeps its shape, so it is as valid, or not, as before.
constexpr std::size_t kLiftFrom = 64 << 10;

// The text with its long plain strings emptied, and those strings; the text
// itself when it holds none.
struct Lifted {
  std::string text;
  std::vector<LiftedString> strings;
};
std::optional<Lifted> LiftLongStrings(std::string_view text) {
  if (text.size() < kLiftFrom) return std::nullopt;
  Lifted out;
  std::size_t copied = 0, ordinal = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    // A string from its opening quote: plain while it holds only printable ASCII.
    std::size_t j = i + 1;
    bool plain = true;
    for (; j < text.size() && text[j] != '"'; ++j) {
      const auto c = static_cast<unsigned char>(text[j]);
      if (c == '\\') {
        plain = false;
        ++j;  // the escaped character is no end
      } else if (c < 0x20 || c > 0x7e) {
        plain = false;
      }
    }
    if (j >= text.size()) break;  // never closed: the reader says so
    if (plain && j - i - 1 >= kLiftFrom) {
      out.text.append(text.substr(copied, i + 1 - copied));
      out.strings.push_back({ordinal, text.substr(i + 1, j - i - 1)});
      copied = j;
    }
    ++ordinal;
    i = j;
  }
  if (out.strings.empty()) return std::nullopt;
  out.text.append(text.substr(copied));
  return out;
}

template <class J>
J ParseText(std::string_view text, std::string* error) {
  if (auto lifted = LiftLongStrings(text))
    return ParseBounded<J>(error, lifted->strings, lifted->text.cbegin(), lifted->text.cend());
  return ParseBounded<J>(error, {}, text.begin(), text.end());
}

}  // namespace

Json ParseJson(std::string_view text, std::string* error) { return ParseText<Json>(text, error); }
Json ParseJson(std::istream& in, std::string* error) { return ParseBounded<Json>(error, {}, in); }
SortedJson ParseSortedJson(std::string_view text, std::string* error) { return ParseText<SortedJson>(text, error); }

std::string EscapeJsonHtml(std::string_view in) {
  // These characters can only occur inside JSON strings, so a plain pass over
  // the dumped text is exact.
  std::string out;
  out.reserve(in.size() + 16);
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case '\xE2':
        if (i + 2 < in.size() && in[i + 1] == '\x80' && (in[i + 2] == '\xA8' || in[i + 2] == '\xA9')) {
          out += in[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
          break;
        }
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Floating-point numbers as the clients expect them: the shortest text that
// reads back to the same value, in plain notation from 1e-6 up to 1e21
// ("1", "7.5", "0.000025", "100000000000000000000") and in exponent notation
// outside ("1e-7", "1e+21"). Values that are not finite are written as null.
void WriteFloat(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  const double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
    // "1e-07" -> "1e-7": no leading zeros in the exponent.
    auto e = t.find('e');
    out.append(t.substr(0, e + 2));
    auto digits = t.substr(e + 2);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    out.append(digits);
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

template <class J>
void Write(std::string& out, const J& j) {
  switch (j.type()) {
    case nlohmann::detail::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = j.cbegin(); it != j.cend(); ++it) {
        if (!first) out += ',';
        first = false;
        out += J(it.key()).dump(-1, ' ', false, J::error_handler_t::replace);
        out += ':';
        Write(out, it.value());
      }
      out += '}';
      return;
    }
    case nlohmann::detail::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& v : j) {
        if (!first) out += ',';
        first = false;
        Write(out, v);
      }
      out += ']';
      return;
    }
    case nlohmann::detail::value_t::number_float:
      WriteFloat(out, j.template get<double>());
      return;
    default:
      out += j.dump(-1, ' ', false, J::error_handler_t::replace);
  }
}

template <class J>
std::string DumpAny(const J& j) {
  std::string out;
  Write(out, j);
  return EscapeJsonHtml(out);
}

}  // namespace

std::string Dump(const Json& j) { return DumpAny(j); }
std::string Dump(const SortedJson& j) { return DumpAny(j); }
std::string FormatFloat(double d) {
  std::string out;
  WriteFloat(out, d);
  return out;
}

}  // namespace util
