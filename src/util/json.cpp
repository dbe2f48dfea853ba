#include "util/json.hpp"

#include <charconv>
#include <cmath>

namespace util {

namespace {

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

  explicit BoundedBuilder(J& out) : root_(out) {}

  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  bool number_integer(number_integer_t v) { return Put(v); }
  bool number_unsigned(number_unsigned_t v) { return Put(v); }
  bool number_float(number_float_t v, const string_t&) { return Put(v); }
  bool string(string_t& v) { return Put(std::move(v)); }
  bool binary(binary_t& v) { return Put(J::binary(std::move(v))); }
  bool start_object(std::size_t) { return Enter() && Put(nlohmann::detail::value_t::object, true); }
  bool key(string_t& k) {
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

  J& root_;
  std::vector<J*> open_;
  J* slot_ = nullptr;
  int depth_ = 0;
};

template <class J, class... Input>
J ParseBounded(std::string* error, Input&&... input) {
  J out;
  BoundedBuilder<J> builder(out);
  if (J::sax_parse(std::forward<Input>(input)..., &builder)) return out;
  if (error) *error = std::move(builder.error);
  return J(nlohmann::detail::value_t::discarded);
}

}  // namespace

Json ParseJson(std::string_view text, std::string* error) {
  return ParseBounded<Json>(error, text.begin(), text.end());
}
Json ParseJson(std::istream& in, std::string* error) { return ParseBounded<Json>(error, in); }
SortedJson ParseSortedJson(std::string_view text, std::string* error) {
  return ParseBounded<SortedJson>(error, text.begin(), text.end());
}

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
