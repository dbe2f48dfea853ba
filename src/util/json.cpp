#include "util/json.hpp"

#include <charconv>
#include <cmath>

namespace util {

namespace {

// The library's own tree builder, stopped at the first list or object that
// would lie deeper than kMaxJsonDepth. The library reads without recursion,
// so only the value it builds needs the bound.
template <class J>
class BoundedBuilder : public nlohmann::detail::json_sax_dom_parser<J> {
  using Base = nlohmann::detail::json_sax_dom_parser<J>;

 public:
  explicit BoundedBuilder(J& out) : Base(out, /*allow_exceptions=*/false) {}

  bool start_object(std::size_t n) { return Enter() && Base::start_object(n); }
  bool start_array(std::size_t n) { return Enter() && Base::start_array(n); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& ex) {
    error = ex.what();
    return Base::parse_error(at, token, ex);
  }

  std::string error;

 private:
  bool Enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    error = kJsonTooDeep;
    return false;
  }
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
