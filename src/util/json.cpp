#include "util/json.hpp"

namespace util {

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

std::string Dump(const Json& j) {
  return EscapeJsonHtml(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}
std::string Dump(const SortedJson& j) {
  return EscapeJsonHtml(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace util
