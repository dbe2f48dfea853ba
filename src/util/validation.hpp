#pragma once
// Rule-driven request validation.
//
// A validated request record declares its rules once, next to its fields:
//
//   struct BanksoalCreateReq {
//     std::string kode_banksoal;
//     std::string matpel_id;
//     std::int64_t sequence_type = 0;
//     static const std::vector<util::FieldRule<BanksoalCreateReq>>& ValidationRules() {
//       static const std::vector<util::FieldRule<BanksoalCreateReq>> rules = {
//           util::Rule("KodeBanksoal", &BanksoalCreateReq::kode_banksoal, "required"),
//           util::Rule("MatpelId", &BanksoalCreateReq::matpel_id, "required,uuid"),
//           util::Rule("SequenceType", &BanksoalCreateReq::sequence_type, "min=0,max=1"),
//       };
//       return rules;
//     }
//   };
//
//   util::FieldMessage msgs = util::ValidateCheck(req);  // empty: passed
//
// The first argument is the field's declared (PascalCase) name: messages show
// it and the map key is its snake_case form. Rules of one field are checked in
// order and the first failure stops that field.
//
// Tags: required, omitempty, email, min=N, max=N, uuid, uuid4.
// - required: text not empty, number not 0, bool true, optional present.
//   A list or map that must tell absent/null from empty is declared as
//   std::optional<std::vector<X>> / std::optional<std::map<...>>: required
//   then fails only when absent or null, and an empty list passes. A plain
//   vector or map under "required" is refused when the rule is built. On a
//   nested record "required" is not enforced.
// - omitempty: an empty value skips the field's remaining rules.
// - min/max: length in characters for text, element count for lists and maps,
//   the value for numbers.
// - uuid: canonical 8-4-4-4-12 form, lower-case hex only; uuid4 also needs
//   version 4 and variant 8, 9, a or b.
// - On an absent optional every rule but omitempty fails.
// A tag that is unknown or does not fit the field's type is a programming
// error and throws std::invalid_argument when the rule is built.
#include <boost/describe.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace util {

using FieldMessage = std::map<std::string, std::vector<std::string>>;

// One failing field: its declared name, the tag that failed and its parameter.
struct FieldError {
  std::string field;
  std::string tag;
  std::string param;
};

std::string ValidateTranslate(const FieldError& e);

// A plausible e-mail address: dot-atom or quoted local part, "@", and a
// domain of at least two labels whose last label begins and ends with a letter.
bool IsEmail(std::string_view s);

namespace validation_detail {

struct Tag {
  std::string name;
  std::string param;
};

std::vector<Tag> ParseTags(std::string_view rules);
std::size_t Utf8Length(std::string_view s);
// Parses a rule parameter; throws std::invalid_argument when it is not a number.
std::int64_t ParamInt(const std::string& p);
std::uint64_t ParamUint(const std::string& p);
double ParamDouble(const std::string& p);

template <class V> struct IsVector : std::false_type {};
template <class X, class A> struct IsVector<std::vector<X, A>> : std::true_type {};
template <class V> struct IsMap : std::false_type {};
template <class K, class X, class C, class A> struct IsMap<std::map<K, X, C, A>> : std::true_type {};
template <class V> struct IsOptional : std::false_type {};
template <class X> struct IsOptional<std::optional<X>> : std::true_type {};

template <class V>
constexpr bool kIsText = std::is_convertible_v<const V&, std::string_view>;
template <class V>
constexpr bool kIsNumber = std::is_arithmetic_v<V> && !std::is_same_v<V, bool>;
template <class V>
constexpr bool kIsContainer = IsVector<V>::value || IsMap<V>::value;

// Whether `tag` can be checked on a value of type V.
template <class V>
bool Supports(const std::string& tag) {
  if constexpr (IsOptional<V>::value) {
    if (tag == "required") return true;  // present or not: any optional works
    return Supports<typename V::value_type>(tag);
  } else {
    if (tag == "omitempty") return true;
    if (tag == "required") return !kIsContainer<V>;
    if (tag == "min" || tag == "max") return kIsText<V> || kIsNumber<V> || kIsContainer<V>;
    if (tag == "email" || tag == "uuid" || tag == "uuid4") return kIsText<V>;
    return false;
  }
}

// The empty value in the sense of "required" and "omitempty".
template <class V>
bool IsEmpty(const V& v) {
  if constexpr (IsOptional<V>::value) {
    return !v.has_value();
  } else if constexpr (kIsText<V>) {
    return std::string_view(v).empty();
  } else if constexpr (std::is_same_v<V, bool>) {
    return !v;
  } else if constexpr (kIsNumber<V>) {
    return v == V{};
  } else if constexpr (kIsContainer<V>) {
    return v.empty();
  } else if constexpr (std::is_same_v<V, Json> || std::is_same_v<V, SortedJson>) {
    return v.is_null();
  } else {
    return false;  // nested records and other types: never "empty"
  }
}

template <class V>
bool Compare(const V& v, const Tag& t) {
  const bool is_min = t.name == "min";
  if constexpr (kIsText<V>) {
    auto n = static_cast<std::int64_t>(Utf8Length(std::string_view(v)));
    auto p = ParamInt(t.param);
    return is_min ? n >= p : n <= p;
  } else if constexpr (kIsContainer<V>) {
    auto n = static_cast<std::int64_t>(v.size());
    auto p = ParamInt(t.param);
    return is_min ? n >= p : n <= p;
  } else if constexpr (std::is_floating_point_v<V>) {
    double p = ParamDouble(t.param);
    return is_min ? v >= p : v <= p;
  } else if constexpr (kIsNumber<V> && std::is_unsigned_v<V>) {
    auto p = ParamUint(t.param);
    return is_min ? v >= p : v <= p;
  } else if constexpr (kIsNumber<V>) {
    auto p = ParamInt(t.param);
    return is_min ? static_cast<std::int64_t>(v) >= p : static_cast<std::int64_t>(v) <= p;
  } else {
    return false;
  }
}

// Checks one tag (not omitempty) on a present value.
template <class V>
bool Passes(const V& v, const Tag& t) {
  if constexpr (IsOptional<V>::value) {
    if (!v.has_value()) return false;  // an absent value fails every rule
    if (t.name == "required") return true;
    return Passes(*v, t);
  } else {
    if (t.name == "required") {
      if constexpr (boost::describe::has_describe_members<V>::value) return true;
      return !IsEmpty(v);
    }
    if (t.name == "min" || t.name == "max") return Compare(v, t);
    if constexpr (kIsText<V>) {
      std::string_view s(v);
      if (t.name == "email") return IsEmail(s);
      if (t.name == "uuid") return IsUUID(s);
      if (t.name == "uuid4") return IsUUID4(s);
    }
    return false;
  }
}

template <class V>
std::optional<FieldError> CheckValue(const std::string& field, const std::vector<Tag>& tags, const V& v) {
  for (const auto& t : tags) {
    if (t.name == "omitempty") {
      if (IsEmpty(v)) return std::nullopt;
      continue;
    }
    if (!Passes(v, t)) return FieldError{field, t.name, t.param};
  }
  return std::nullopt;
}

template <class V>
std::vector<Tag> CheckedTags(const std::string& field, std::string_view rules) {
  auto tags = ParseTags(rules);
  for (const auto& t : tags) {
    if (!Supports<V>(t.name))
      throw std::invalid_argument("validation rule \"" + t.name + "\" does not fit field " + field);
    if (t.name == "min" || t.name == "max") {
      if constexpr (std::is_floating_point_v<V>) ParamDouble(t.param);
      else ParamInt(t.param);
    }
  }
  return tags;
}

}  // namespace validation_detail

// The rule line of one field of record T.
template <class T>
struct FieldRule {
  std::string name;   // declared name, e.g. "KodeBanksoal"
  std::string rules;  // e.g. "required,uuid"
  std::function<std::optional<FieldError>(const T&)> check;
};

// A rule on a data member.
template <class T, class M>
FieldRule<T> Rule(std::string name, M T::*member, std::string rules) {
  auto tags = validation_detail::CheckedTags<M>(name, rules);
  return FieldRule<T>{name, rules, [name, tags, member](const T& rec) {
                        return validation_detail::CheckValue(name, tags, rec.*member);
                      }};
}

// A rule on a computed value: `get` maps the record to the value to check.
template <class T, class Get>
FieldRule<T> RuleOf(std::string name, Get get, std::string rules) {
  using V = std::decay_t<std::invoke_result_t<Get, const T&>>;
  auto tags = validation_detail::CheckedTags<V>(name, rules);
  return FieldRule<T>{name, rules, [name, tags, get](const T& rec) {
                        return validation_detail::CheckValue(name, tags, std::invoke(get, rec));
                      }};
}

// Runs the rules in order; one message per failing field, keyed by the
// snake_case of its declared name. Empty: the record passed.
template <class T>
FieldMessage ValidateCheck(const T& rec, const std::vector<FieldRule<T>>& rules) {
  FieldMessage out;
  for (const auto& r : rules) {
    if (auto fail = r.check(rec)) out[ToSnakeCase(fail->field)] = {ValidateTranslate(*fail)};
  }
  return out;
}

template <class T>
  requires requires { T::ValidationRules(); }
FieldMessage ValidateCheck(const T& rec) {
  return ValidateCheck(rec, T::ValidationRules());
}

}  // namespace util
