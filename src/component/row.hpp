#pragma once
// Row mapping driven by each record's BOOST_DESCRIBE_STRUCT: column names equal
// field names. Text columns holding lists of ids as JSON are read into and
// written from std::vector<std::string>.
#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "component/db.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace db {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// ---- text form -> field ----
inline void FromText(std::string_view s, std::string& out) { out.assign(s); }
inline void FromText(std::string_view s, bool& out) { out = !s.empty() && (s[0] == 't' || s[0] == '1'); }
inline void FromText(std::string_view s, double& out) { out = s.empty() ? 0 : std::stod(std::string(s)); }
inline void FromText(std::string_view s, util::Time& out) {
  auto t = util::ParseRFC3339(s);
  out = t ? *t : util::Time{};
}
inline void FromText(std::string_view s, util::Json& out) {
  out = util::ParseJson(s);
  if (out.is_discarded()) out = nullptr;
}
inline void FromText(std::string_view s, std::vector<std::string>& out) {
  out.clear();
  auto j = util::ParseSortedJson(s);
  if (!j.is_array()) return;
  for (auto& e : j)
    if (e.is_string()) out.push_back(e.get<std::string>());
}
template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
inline void FromText(std::string_view s, T& out) {
  out = s.empty() ? 0 : static_cast<T>(std::stoll(std::string(s)));
}

// ---- field -> bound parameter ----
inline Param ToParam(const std::string& v) { return v; }
inline Param ToParam(const char* v) { return std::string(v); }
inline Param ToParam(std::string_view v) { return std::string(v); }
inline Param ToParam(bool v) { return std::string(v ? "true" : "false"); }
inline Param ToParam(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return std::string(buf);
}
inline Param ToParam(const util::Time& t) { return util::FormatRFC3339(t); }
inline Param ToParam(const util::Json& j) { return j.dump(); }
inline Param ToParam(const std::vector<std::string>& v) { return util::SortedJson(v).dump(); }
template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
inline Param ToParam(T v) {
  return std::to_string(v);
}
template <class T>
inline Param ToParam(const std::optional<T>& v) {
  return v ? ToParam(*v) : Param{};
}

// Builds a parameter list from any mix of values.
template <class... A>
Params P(const A&... a) {
  return Params{ToParam(a)...};
}

template <class T>
void Field(const Rows& rows, int row, int col, T& out) {
  if constexpr (is_optional<T>::value) {
    if (rows.IsNull(row, col)) {
      out.reset();
    } else {
      typename T::value_type v{};
      FromText(rows.Get(row, col), v);
      out = std::move(v);
    }
  } else {
    if (rows.IsNull(row, col)) {
      out = T{};
    } else {
      FromText(rows.Get(row, col), out);
    }
  }
}

// One row into a record; columns the record lacks are ignored and fields the
// result lacks keep their defaults.
template <class T>
T Scan(const Rows& rows, int row) {
  T out{};
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto d) {
    int c = rows.Column(d.name);
    if (c >= 0) Field(rows, row, c, out.*d.pointer);
  });
  return out;
}

template <class T>
std::vector<T> ScanAll(const Rows& rows) {
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(rows.Size()));
  for (int r = 0; r < rows.Size(); ++r) out.push_back(Scan<T>(rows, r));
  return out;
}

// The record's columns, quoted and joined: "id","name",...
template <class T>
std::string ColumnList(const std::string& prefix = "") {
  std::string out;
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto d) {
    if (!out.empty()) out += ',';
    out += prefix + Ident(d.name);
  });
  return out;
}

// Every field as a parameter, in declared order.
template <class T>
Params Values(const T& v) {
  Params out;
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
      [&](auto d) { out.push_back(ToParam(v.*d.pointer)); });
  return out;
}

// "INSERT INTO "table" ("a","b") VALUES ($1,$2)" with the values of `v`.
template <class T>
std::pair<std::string, Params> InsertStatement(std::string_view table, const T& v) {
  std::string sql = "INSERT INTO " + Ident(table) + " (" + ColumnList<T>() + ") VALUES (";
  Params params = Values(v);
  for (std::size_t i = 0; i < params.size(); ++i) sql += (i ? ",$" : "$") + std::to_string(i + 1);
  sql += ")";
  return {sql, std::move(params)};
}

// "UPDATE "table" SET "a"=$1,... WHERE "<key>"=$n": every column written back.
template <class T>
std::pair<std::string, Params> UpdateStatement(std::string_view table, const T& v, std::string_view key = "id") {
  std::string sql = "UPDATE " + Ident(table) + " SET ";
  Params params;
  Param key_value;
  int n = 0;
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto d) {
    if (std::string_view(d.name) == key) {
      key_value = ToParam(v.*d.pointer);
      return;
    }
    if (n) sql += ',';
    sql += Ident(d.name) + "=$" + std::to_string(++n);
    params.push_back(ToParam(v.*d.pointer));
  });
  sql += " WHERE " + Ident(key) + "=$" + std::to_string(n + 1);
  params.push_back(key_value);
  return {sql, std::move(params)};
}

// "$1,$2,...,$n" starting after `offset` parameters, for IN lists.
inline std::string Placeholders(std::size_t n, std::size_t offset = 0) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? ",$" : "$") + std::to_string(offset + i + 1);
  return out;
}

}  // namespace db

namespace db {
// A text[] literal for "= ANY($n::text[])", so id lists stay one bound value.
inline Param ArrayParam(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}
}  // namespace db
