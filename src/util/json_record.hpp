#pragma once
// JSON <-> record mapping driven by Boost.Describe.
//
// A record is a plain aggregate described once with BOOST_DESCRIBE_STRUCT
// (or BOOST_DESCRIBE_CLASS inside a class template). Its JSON keys are the
// C++ field names, written in declared order. Where a key differs from the
// field name (a keyword, a name C++ cannot spell), the record lists the
// exceptions in a static table:
//
//   struct Shortcut {
//     std::string id;
//     std::string operator_;
//     static constexpr util::JsonKey json_keys[] = {{"operator_", "operator"}};
//   };
//   BOOST_DESCRIBE_STRUCT(Shortcut, (), (id, operator_))
//
// Field types understood: std::string, bool, integers, double/float,
// util::Time (RFC 3339 text), std::optional<X> (null), std::vector<X>,
// std::map<std::string, X> (keys sorted), util::Json / util::SortedJson
// (passed through) and nested described records. A list that must tell an
// absent/null list from an empty one is a std::optional<std::vector<X>>:
// nullopt is written as null, an empty vector as [].
//
// Reading follows the usual JSON-decoding rules of the API: unknown keys are
// ignored, missing keys leave the field as it was, null leaves a plain field
// as it was and empties an optional, list or map, and a value of the wrong
// type (a string for a number, 1.5 for an integer, an integer out of range)
// makes FromJson answer false: the body is unreadable.
//
// Other types take part by specialising util::JsonCodec<T> with
//   static Json Write(const T&);  static bool Read(const Json&, T&);
#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "util/time.hpp"

namespace util {

// One entry of a record's key-override table: C++ field name -> JSON key.
struct JsonKey {
  std::string_view field;
  std::string_view key;
};

template <class T, class Enable = void>
struct JsonCodec;  // not defined: the type is not mappable

template <class T>
Json ToJson(const T& v) {
  return JsonCodec<T>::Write(v);
}

// False when a value has the wrong type; `out` may then be partly filled.
template <class T>
bool FromJson(const Json& j, T& out) {
  return JsonCodec<T>::Read(j, out);
}

// The same for a value read once: a record's text fields are moved out of
// `j`, not copied (a photo as base64 is megabytes).
template <class T>
bool TakeFromJson(Json& j, T& out) {
  if constexpr (requires { JsonCodec<T>::Take(j, out); })
    return JsonCodec<T>::Take(j, out);
  else
    return JsonCodec<T>::Read(j, out);
}

// Parses JSON text into a record; false when the text is not JSON (or nests
// deeper than kMaxJsonDepth) or a value has the wrong type.
template <class T>
bool FromJsonText(std::string_view text, T& out) {
  Json j = ParseJson(text);
  if (j.is_discarded()) return false;
  return FromJson(j, out);
}

namespace json_detail {

template <class T>
inline constexpr bool kDescribed = boost::describe::has_describe_members<T>::value;

template <class T>
concept HasKeyTable = requires { T::json_keys; };

// The JSON key of a field: the override when the record lists one, else the
// field name itself.
template <class T>
constexpr std::string_view KeyOf(std::string_view field) {
  if constexpr (HasKeyTable<T>) {
    for (const auto& k : T::json_keys)
      if (k.field == field) return k.key;
  }
  return field;
}

template <class I>
bool ReadInteger(const Json& j, I& out) {
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (!std::in_range<I>(v)) return false;
    out = static_cast<I>(v);
    return true;
  }
  if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    if (!std::in_range<I>(v)) return false;
    out = static_cast<I>(v);
    return true;
  }
  return false;
}

}  // namespace json_detail

template <>
struct JsonCodec<std::string> {
  static Json Write(const std::string& v) { return v; }
  static bool Read(const Json& j, std::string& out) {
    if (j.is_null()) return true;
    if (!j.is_string()) return false;
    out = j.get_ref<const std::string&>();
    return true;
  }
};

template <>
struct JsonCodec<bool> {
  static Json Write(bool v) { return v; }
  static bool Read(const Json& j, bool& out) {
    if (j.is_null()) return true;
    if (!j.is_boolean()) return false;
    out = j.get<bool>();
    return true;
  }
};

template <class I>
struct JsonCodec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static Json Write(I v) { return v; }
  static bool Read(const Json& j, I& out) {
    if (j.is_null()) return true;
    return json_detail::ReadInteger(j, out);
  }
};

template <class F>
struct JsonCodec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  // Whole numbers are written without a fraction ("2", not "2.0"),
  // which is also how the browser clients print them.
  static Json Write(F v) {
    constexpr F kExact = static_cast<F>(9007199254740992.0);  // 2^53
    if (v == v && v > -kExact && v < kExact && v == static_cast<F>(static_cast<std::int64_t>(v)))
      return static_cast<std::int64_t>(v);
    return v;
  }
  static bool Read(const Json& j, F& out) {
    if (j.is_null()) return true;
    if (!j.is_number()) return false;
    out = j.get<F>();
    return true;
  }
};

template <>
struct JsonCodec<Time> {
  static Json Write(const Time& v) { return FormatRFC3339(v); }
  static bool Read(const Json& j, Time& out) {
    if (j.is_null()) return true;
    if (!j.is_string()) return false;
    auto t = ParseRFC3339(j.get_ref<const std::string&>());
    if (!t) return false;
    out = *t;
    return true;
  }
};

template <>
struct JsonCodec<Json> {
  static Json Write(const Json& v) { return v; }
  static bool Read(const Json& j, Json& out) {
    out = j;
    return true;
  }
};

template <>
struct JsonCodec<SortedJson> {
  static Json Write(const SortedJson& v) { return Json(v); }
  static bool Read(const Json& j, SortedJson& out) {
    out = SortedJson(j);
    return true;
  }
};

template <class X>
struct JsonCodec<std::optional<X>> {
  static Json Write(const std::optional<X>& v) { return v ? ToJson(*v) : Json(nullptr); }
  static bool Read(const Json& j, std::optional<X>& out) {
    if (j.is_null()) {
      out.reset();
      return true;
    }
    X value{};
    if (!FromJson(j, value)) return false;
    out = std::move(value);
    return true;
  }
};

template <class X, class A>
struct JsonCodec<std::vector<X, A>> {
  static Json Write(const std::vector<X, A>& v) {
    Json arr = Json::array();
    for (const auto& e : v) arr.push_back(ToJson(e));
    return arr;
  }
  static bool Read(const Json& j, std::vector<X, A>& out) {
    if (j.is_null()) {
      out.clear();
      return true;
    }
    if (!j.is_array()) return false;
    std::vector<X, A> tmp;
    tmp.reserve(j.size());
    for (const auto& e : j) {
      X value{};
      if (!FromJson(e, value)) return false;
      tmp.push_back(std::move(value));
    }
    out = std::move(tmp);
    return true;
  }
};

template <class X, class C, class A>
struct JsonCodec<std::map<std::string, X, C, A>> {
  static Json Write(const std::map<std::string, X, C, A>& m) {
    Json obj = Json::object();  // std::map iterates in key order: keys come out sorted
    for (const auto& [k, v] : m) obj[k] = ToJson(v);
    return obj;
  }
  static bool Read(const Json& j, std::map<std::string, X, C, A>& out) {
    if (j.is_null()) {
      out.clear();
      return true;
    }
    if (!j.is_object()) return false;
    std::map<std::string, X, C, A> tmp;
    for (auto it = j.begin(); it != j.end(); ++it) {
      X value{};
      if (!FromJson(it.value(), value)) return false;
      tmp[it.key()] = std::move(value);
    }
    out = std::move(tmp);
    return true;
  }
};

template <class T>
struct JsonCodec<T, std::enable_if_t<json_detail::kDescribed<T>>> {
  using Members = boost::describe::describe_members<T, boost::describe::mod_public>;

  static Json Write(const T& v) {
    Json obj = Json::object();
    boost::mp11::mp_for_each<Members>([&](auto D) {
      obj[std::string(json_detail::KeyOf<T>(D.name))] = ToJson(v.*D.pointer);
    });
    return obj;
  }
  static bool Read(const Json& j, T& out) { return ReadFields(j, out); }
  static bool Take(Json& j, T& out) { return ReadFields(j, out); }

 private:
  template <class J>
  static bool ReadFields(J& j, T& out) {
    if (j.is_null()) return true;
    if (!j.is_object()) return false;
    bool ok = true;
    boost::mp11::mp_for_each<Members>([&](auto D) {
      if (!ok) return;
      auto it = j.find(std::string(json_detail::KeyOf<T>(D.name)));
      if (it == j.end()) return;
      using Field = std::remove_cvref_t<decltype(out.*D.pointer)>;
      if constexpr (!std::is_const_v<J> && std::is_same_v<Field, std::string>) {
        if (it->is_string()) return void(out.*D.pointer = std::move(it->template get_ref<std::string&>()));
      }
      ok = FromJson(*it, out.*D.pointer);
    });
    return ok;
  }
};

}  // namespace util
