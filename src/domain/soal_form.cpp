/*
 * Converts the parts of a question between their structs and the JSON texts they are stored as.
 * Writers add keys in the order they should appear in the text. Readers return nullopt when the
 * outermost value is not the array or object the form needs, but a wrong value further in mostly
 * becomes an empty string, false or 0, so one bad field does not lose the rest. ReadSupports
 * differs: it has no nullopt and gives an empty map. The helpers share no state, so calls may come
 * in any order.
 */
#include "domain/soal_form.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "util/json.hpp"

namespace domain {

namespace {

using util::Json;

Json Parse(std::string_view text) { return util::ParseJson(text); }

// Ids and texts are strings in every stored document; anything else reads empty.
std::string Str(const Json& j) { return j.is_string() ? j.get<std::string>() : std::string(); }

// A missing key, a value that is not a string and an `obj` that is not an object all give "", so
// callers can pass array elements without checking them first.
std::string Member(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it == obj.end() ? std::string() : Str(*it);
}

// Only a JSON boolean counts: 1 or "true" reads as false.
bool BoolMember(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

double NumberMember(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0;
}

int IntMember(const Json& obj, const char* key) {
  double v = NumberMember(obj, key);
  // The range is tested before the cast because converting a double that does not fit an int is
  // undefined behaviour. A value out of range reads as 0; one in range loses its fraction, so 3.7
  // becomes 3.
  if (!std::isfinite(v) || v < -2147483648.0 || v > 2147483647.0) return 0;
  return static_cast<int>(v);
}

// Whole numbers are written without a fraction ("12", not "12.0"), which is
// the shortest text that reads back as the same double.
Json Number(double v) {
  // The bound is 2^53. Below it every whole number has its own double and fits std::int64_t, so
  // the cast is exact: 12.0 is written as 12, while 12.5 stays a double.
  if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9007199254740992.0)
    return static_cast<std::int64_t>(v);
  return v;
}

Json IdText(const IdTextData& d) {
  Json o = Json::object();
  o["id"] = d.id;
  o["text"] = d.text;
  return o;
}

IdTextData ReadIdText(const Json& j) { return {Member(j, "id"), Member(j, "text")}; }

Json Place(const TipeSoal14Place& p) {
  Json o = Json::object();
  o["id"] = p.id;
  o["text"] = p.text;
  o["fillable"] = p.fillable;
  return o;
}

// Writes a position-keyed object: keys "0".."n-1" in ascending byte order.
template <class T, class F>
Json Positions(const std::vector<T>& items, F&& write) {
  // Byte order is not numeric order: with eleven items "10" comes between "1" and "2". Readers
  // must therefore look entries up by key and not rely on their order in the text.
  std::map<std::string, Json> sorted;
  for (std::size_t i = 0; i < items.size(); ++i) sorted.emplace(std::to_string(i), write(items[i]));
  Json o = Json::object();
  for (auto& [k, v] : sorted) o[k] = std::move(v);
  return o;
}

// Reads a position-keyed object: the entries under "0", "1", ... up to the
// number of entries, in position order.
template <class T, class F>
std::optional<std::vector<T>> ReadPositions(std::string_view text, F&& read) {
  Json j = Parse(text);
  if (!j.is_object()) return std::nullopt;
  std::vector<T> out;
  out.reserve(j.size());
  // The entry count sets the length of the result, and a gap yields a default T. For keys "0" and
  // "2" the count is 2, so "0" is read, "1" becomes a blank item and "2" is ignored.
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto it = j.find(std::to_string(i));
    out.push_back(it == j.end() ? T{} : read(*it));
  }
  return out;
}

Json StringMap(const std::map<std::string, std::string>& m) {
  Json o = Json::object();
  for (const auto& [k, v] : m) o[k] = v;  // std::map iterates in byte order
  return o;
}

// Entries that are not strings are dropped, not blanked: {"A":"x","B":1} gives only A. A value
// that is not an object gives an empty map.
std::map<std::string, std::string> ReadStringMap(const Json& j) {
  std::map<std::string, std::string> out;
  if (!j.is_object()) return out;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it->is_string()) out[it.key()] = it->get<std::string>();
  return out;
}

}  // namespace

std::string WriteSupports(const std::map<std::string, std::string>& supports) {
  return util::Dump(StringMap(supports));
}

std::map<std::string, std::string> ReadSupports(std::string_view text) { return ReadStringMap(Parse(text)); }

// Gives [["id1","left"],["id2","right"]], left side first. The sides carry no names, so their
// order is the only thing that tells them apart.
std::string WritePair(const IdTextData& left, const IdTextData& right) {
  Json a = Json::array();
  a.push_back(Json::array({left.id, left.text}));
  a.push_back(Json::array({right.id, right.text}));
  return util::Dump(a);
}

// Same entry shape as WritePair but with a single entry, so ReadMatchEntries reads both and the
// length of its result tells them apart: 2 for a pair, 1 for a distractor.
std::string WriteDistractor(const IdTextData& item) {
  Json a = Json::array();
  a.push_back(Json::array({item.id, item.text}));
  return util::Dump(a);
}

std::optional<std::vector<IdTextData>> ReadMatchEntries(std::string_view text) {
  Json j = Parse(text);
  if (!j.is_array()) return std::nullopt;
  std::vector<IdTextData> out;
  for (const auto& e : j) {
    IdTextData d;
    if (e.is_array()) {
      if (e.size() > 0) d.id = Str(e[0]);
      if (e.size() > 1) d.text = Str(e[1]);
    }
    // Pushed even when the entry is not an array, so later entries keep their index. ["a"] gives
    // id "a" with an empty text.
    out.push_back(std::move(d));
  }
  return out;
}

std::string WriteAnswers(const std::optional<std::vector<std::string>>& answers) {
  // Keeps "no list" apart from an empty list, which is written as []. ReadAnswers turns "null"
  // back into nullopt because it is not an array.
  if (!answers) return "null";
  Json a = Json::array();
  for (const auto& s : *answers) a.push_back(s);
  return util::Dump(a);
}

std::optional<std::vector<std::string>> ReadAnswers(std::string_view text) {
  Json j = Parse(text);
  if (!j.is_array()) return std::nullopt;
  std::vector<std::string> out;
  // A wrong element becomes "" and keeps its place: ["a",5] reads as "a" and "".
  for (const auto& e : j) out.push_back(Str(e));
  return out;
}

std::string WriteOrdering(const std::vector<IdTextData>& items) { return util::Dump(Positions(items, IdText)); }

std::optional<std::vector<IdTextData>> ReadOrdering(std::string_view text) {
  return ReadPositions<IdTextData>(text, ReadIdText);
}

std::string WriteStatements(const std::optional<std::vector<IdTextRightData>>& items) {
  if (!items) return "null";
  Json a = Json::array();
  for (const auto& d : *items) {
    Json o = Json::object();
    o["id"] = d.id;
    o["text"] = d.text;
    o["right"] = d.right;
    a.push_back(std::move(o));
  }
  return util::Dump(a);
}

std::optional<std::vector<IdTextRightData>> ReadStatements(std::string_view text) {
  Json j = Parse(text);
  if (!j.is_array()) return std::nullopt;
  std::vector<IdTextRightData> out;
  // An element that is not an object still adds a statement, with all three fields empty, so the
  // count matches the stored array.
  for (const auto& e : j) out.push_back({Member(e, "id"), Member(e, "text"), Member(e, "right")});
  return out;
}

std::string WriteIdTextList(const std::optional<std::vector<IdTextData>>& items) {
  if (!items) return "null";
  Json a = Json::array();
  for (const auto& d : *items) a.push_back(IdText(d));
  return util::Dump(a);
}

std::optional<std::vector<IdTextData>> ReadIdTextList(std::string_view text) {
  Json j = Parse(text);
  if (!j.is_array()) return std::nullopt;
  std::vector<IdTextData> out;
  for (const auto& e : j) out.push_back(ReadIdText(e));
  return out;
}

std::string MatrixKey(int row, int col) {
  // Large enough for two 32-bit ints: 11 characters each at most, the underscore and the
  // terminator make 24.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d_%d", row, col);
  return buf;
}

std::string WriteFillable(const FillableData& matrix) {
  Json data = Json::object();
  for (const auto& [k, cell] : matrix.data) {
    Json o = Json::object();
    o["id"] = cell.id;
    o["text"] = cell.text;
    o["fillable"] = cell.fillable;
    data[k] = std::move(o);
  }
  Json o = Json::object();
  o["x_size"] = matrix.x_size;
  o["y_size"] = matrix.y_size;
  // The cells are collected first but attached last, so the text has x_size, y_size and then data.
  o["data"] = std::move(data);
  return util::Dump(o);
}

std::optional<FillableData> ReadFillable(std::string_view text) {
  Json j = Parse(text);
  if (!j.is_object()) return std::nullopt;
  FillableData m;
  m.x_size = IntMember(j, "x_size");
  m.y_size = IntMember(j, "y_size");
  auto it = j.find("data");
  // Without a "data" object the matrix is still returned, with its sizes and no cells. The sizes
  // are taken as stored and not worked out from the cell keys.
  if (it != j.end() && it->is_object())
    for (auto c = it->begin(); c != it->end(); ++c)
      m.data[c.key()] = {Member(*c, "id"), Member(*c, "text"), BoolMember(*c, "fillable")};
  return m;
}

std::string WriteGrouping(const FillDestaHeadGroup& grouping) {
  Json groups = Json::object();
  for (const auto& [k, items] : grouping.groups) groups[k] = StringMap(items);
  Json o = Json::object();
  o["header"] = StringMap(grouping.header);
  o["groups"] = std::move(groups);
  return util::Dump(o);
}

std::optional<FillDestaHeadGroup> ReadGrouping(std::string_view text) {
  Json j = Parse(text);
  if (!j.is_object()) return std::nullopt;
  FillDestaHeadGroup g;
  if (auto it = j.find("header"); it != j.end()) g.header = ReadStringMap(*it);
  // A group whose value is not an object keeps its key with no items: {"groups":{"a":5}} gives an
  // empty group "a".
  if (auto it = j.find("groups"); it != j.end() && it->is_object())
    for (auto e = it->begin(); e != it->end(); ++e) g.groups[e.key()] = ReadStringMap(*e);
  return g;
}

std::string WriteBlanks(const std::vector<TipeSoal14Place>& places) { return util::Dump(Positions(places, Place)); }

// Goes through ReadPositions, so a gap in the numbering becomes a place with empty texts. A place
// without a boolean "fillable" reads as not fillable.
std::optional<std::vector<TipeSoal14Place>> ReadBlanks(std::string_view text) {
  return ReadPositions<TipeSoal14Place>(text, [](const Json& e) {
    return TipeSoal14Place{Member(e, "id"), Member(e, "text"), BoolMember(e, "fillable")};
  });
}

std::string WriteTipeSoal16Question(const TipeSoal16Question& question) {
  Json o = Json::object();
  o["text"] = question.text;
  o["image"] = question.image;
  return util::Dump(o);
}

std::optional<TipeSoal16Question> ReadTipeSoal16Question(std::string_view text) {
  Json j = Parse(text);
  if (!j.is_object()) return std::nullopt;
  return TipeSoal16Question{Member(j, "text"), Member(j, "image")};
}

std::string WritePointer(const TipeSoal16Pointer& p) {
  Json o = Json::object();
  o["x"] = Number(p.x);
  o["y"] = Number(p.y);
  o["pair_id"] = p.pair_id;
  o["id"] = p.id;
  o["content"] = p.content;
  return util::Dump(o);
}

// A missing or non-numeric coordinate reads as 0, which the caller cannot tell from a stored 0.
std::optional<TipeSoal16Pointer> ReadPointer(std::string_view text) {
  Json j = Parse(text);
  if (!j.is_object()) return std::nullopt;
  return TipeSoal16Pointer{NumberMember(j, "x"), NumberMember(j, "y"), Member(j, "pair_id"), Member(j, "id"),
                           Member(j, "content")};
}

}  // namespace domain
