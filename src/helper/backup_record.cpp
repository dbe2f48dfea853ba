/*
 * Converts single field values between C++ types and the JSON shapes of a backup document, and
 * supplies the key lookup and error texts around that. The record templates in the header pick a
 * Write or Read overload by the type of each field. A Read returns false on a wrong shape and says
 * nothing more; the caller turns that into a message through RecordLabel and Unreadable.
 */
#include "helper/backup_record.hpp"

#include <cctype>
#include <limits>

namespace helper {
namespace backup_detail {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // bytes of non-ASCII text can have.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

util::Json Write(const std::string& v) { return v; }
util::Json Write(bool v) { return v; }
util::Json Write(const util::Time& v) { return util::FormatRFC3339(v); }
util::Json Write(const std::optional<std::string>& v) {
  util::Json j = util::Json::object();
  j["String"] = v.value_or("");
  j["Valid"] = v.has_value();
  return j;
}
util::Json Write(const std::optional<util::Time>& v) {
  util::Json j = util::Json::object();
  j["Time"] = v ? util::FormatRFC3339(*v) : std::string("0001-01-01T00:00:00Z");
  j["Valid"] = v.has_value();
  return j;
}
util::Json Write(const std::vector<std::string>& v) {
  util::Json j = util::Json::object();
  // A list is stored as JSON text inside a string, so a and b become String "["a","b"]" with Valid
  // true.
  if (v.empty()) {
    j["String"] = "";
    j["Valid"] = false;
  } else {
    util::Json arr = util::Json::array();
    for (const auto& s : v) arr.push_back(s);
    j["String"] = arr.dump();
    j["Valid"] = true;
  }
  return j;
}

bool Read(const util::Json& j, std::string& v) {
  if (!j.is_string()) return false;
  v = j.get<std::string>();
  return true;
}
bool Read(const util::Json& j, bool& v) {
  if (!j.is_boolean()) return false;
  v = j.get<bool>();
  return true;
}
bool Read(const util::Json& j, util::Time& v) {
  if (!j.is_string()) return false;
  auto t = util::ParseRFC3339(j.get<std::string>());
  if (!t) return false;
  v = *t;
  return true;
}
bool Read(const util::Json& j, std::optional<std::string>& v) {
  if (!j.is_object()) return false;
  auto valid = j.find("Valid");
  auto str = j.find("String");
  if (valid == j.end() || !valid->is_boolean()) return false;
  // Valid decides alone: when it is false, String is not looked at and may even be absent.
  if (!valid->get<bool>()) {
    v.reset();
    return true;
  }
  if (str == j.end() || !str->is_string()) return false;
  v = str->get<std::string>();
  return true;
}
bool Read(const util::Json& j, std::optional<util::Time>& v) {
  if (!j.is_object()) return false;
  auto valid = j.find("Valid");
  auto t = j.find("Time");
  if (valid == j.end() || !valid->is_boolean()) return false;
  if (!valid->get<bool>()) {
    v.reset();
    return true;
  }
  if (t == j.end() || !t->is_string()) return false;
  auto parsed = util::ParseRFC3339(t->get<std::string>());
  // On failure v keeps its former value; only a parsed time or Valid false changes it.
  if (!parsed) return false;
  v = *parsed;
  return true;
}
bool Read(const util::Json& j, std::vector<std::string>& v) {
  v.clear();
  const util::Json* arr = &j;
  // Declared outside the branch because arr may point at it until the loop below ends.
  util::Json parsed;
  if (j.is_object()) {  // a JSON text column
    std::optional<std::string> text;
    if (!Read(j, text)) return false;
    if (!text) return true;
    parsed = util::ParseJson(*text);
    if (parsed.is_discarded()) return true;  // a stored text that is not JSON reads as empty
    arr = &parsed;
  }
  if (arr->is_null()) return true;
  if (!arr->is_array()) return false;
  for (const auto& e : *arr) {
    // Elements before the bad one stay in v, so v is usable only after true.
    if (!e.is_string()) return false;
    v.push_back(e.get<std::string>());
  }
  return true;
}
bool Read(const util::Json& j, std::int64_t& v) {
  // A number written as 3.0 is a float and is refused here, while the double overload also takes
  // 3.
  if (j.is_number_integer()) {
    v = j.get<std::int64_t>();
    return true;
  }
  return false;
}
bool Read(const util::Json& j, double& v) {
  if (!j.is_number()) return false;
  v = j.get<double>();
  return true;
}

}  // namespace backup_detail

namespace backup_detail {

std::string RecordLabel(std::string_view list, std::size_t index, const util::Json& element) {
  std::string out = "\"" + std::string(list) + "\" record " + std::to_string(index + 1);
  if (!element.is_object()) return out;
  for (auto it = element.begin(); it != element.end(); ++it) {
    // Only the first key matching "id" in any case counts; if its value is neither text nor
    // integer, the label goes without an id.
    if (Lower(it.key()) != "id") continue;
    if (it.value().is_string()) out += " (Id \"" + it.value().get<std::string>() + "\")";
    else if (it.value().is_number_integer()) out += " (Id " + it.value().dump() + ")";
    break;
  }
  return out;
}

domain::Error Unreadable(std::string_view label, const util::Json& element, const std::string& bad_key) {
  // For a non-object no field was tried, so bad_key is left out of the text.
  std::string why = !element.is_object() ? " is not a record" : ": field \"" + bad_key + "\" has a value of the wrong type";
  return domain::Error::New("backup document cannot be read: " + std::string(label) + why);
}

}  // namespace backup_detail

// The result points into doc, so it holds only while doc lives unchanged. If two keys differ only
// in case, the first in iteration order wins.
const util::Json* BackupMember(const util::Json& doc, std::string_view key) {
  if (!doc.is_object()) return nullptr;
  const std::string low = backup_detail::Lower(key);
  for (auto it = doc.begin(); it != doc.end(); ++it)
    if (backup_detail::Lower(it.key()) == low) return &it.value();
  return nullptr;
}

}  // namespace helper
