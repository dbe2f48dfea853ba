#pragma once
// Table records as backup documents carry them: keys are the column names in
// PascalCase (kode_banksoal -> KodeBanksoal) in column order, a nullable text
// is {"String","Valid"}, a nullable time {"Time","Valid"} with the zero time
// for NULL. A few records name a key differently (BackupKey below). Readers
// match keys without regard to case and ignore keys the record lacks.
#include "util/text.hpp"
#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "domain/banksoal_chain.hpp"
#include "domain/error.hpp"
#include "domain/peserta.hpp"
#include "domain/role_menu.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace helper {
namespace backup_detail {

using util::PascalCase;
std::string Lower(std::string_view s);

// Keys that depart from the PascalCase rule.
template <class T>
std::string Key(std::string_view field) {
  if constexpr (std::is_same_v<T, domain::Peserta>) {
    if (field == "antiblock") return "AntiBlock";
  }
  if constexpr (std::is_same_v<T, domain::RoleMenu>) {
    if (field == "role_code") return "Role";
    if (field == "menu_code") return "Menu";
  }
  return PascalCase(field);
}

util::Json Write(const std::string& v);
util::Json Write(bool v);
util::Json Write(const util::Time& v);
util::Json Write(const std::optional<std::string>& v);
util::Json Write(const std::optional<util::Time>& v);
// An id list kept in a nullable JSON text column: NULL when empty.
util::Json Write(const std::vector<std::string>& v);
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
util::Json Write(T v) {
  return v;
}

bool Read(const util::Json& j, std::string& v);
bool Read(const util::Json& j, bool& v);
bool Read(const util::Json& j, util::Time& v);
bool Read(const util::Json& j, std::optional<std::string>& v);
bool Read(const util::Json& j, std::optional<util::Time>& v);
bool Read(const util::Json& j, std::vector<std::string>& v);
bool Read(const util::Json& j, std::int64_t& v);
bool Read(const util::Json& j, double& v);

}  // namespace backup_detail

template <class T>
util::Json BackupRecordJson(const T& rec) {
  util::Json out = util::Json::object();
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto d) {
    out[backup_detail::Key<T>(d.name)] = backup_detail::Write(rec.*d.pointer);
  });
  if constexpr (std::is_same_v<T, domain::BanksoalChain>) {
    util::Json chains = util::Json::array();
    for (const auto& c : rec.chains) chains.push_back(c);
    out["Chains"] = std::move(chains);
  }
  return out;
}

// False when a known key holds a value of the wrong shape; `bad_key` then
// names that key as the document writes it.
template <class T>
bool BackupRecordRead(const util::Json& j, T& rec, std::string* bad_key = nullptr) {
  if (!j.is_object()) return false;
  std::vector<std::pair<std::string, const util::Json*>> keys;
  keys.reserve(j.size());
  for (auto it = j.begin(); it != j.end(); ++it) keys.emplace_back(backup_detail::Lower(it.key()), &it.value());
  auto find = [&](const std::string& name) -> const util::Json* {
    const std::string low = backup_detail::Lower(name);
    for (auto& [k, v] : keys)
      if (k == low) return v;
    return nullptr;
  };
  bool ok = true;
  auto read = [&](const std::string& key, auto& field) {
    if (!ok) return;
    if (const util::Json* v = find(key); v && !v->is_null() && !backup_detail::Read(*v, field)) {
      ok = false;
      if (bad_key) *bad_key = key;
    }
  };
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
      [&](auto d) { read(backup_detail::Key<T>(d.name), rec.*d.pointer); });
  if constexpr (std::is_same_v<T, domain::BanksoalChain>) read("Chains", rec.chains);
  return ok;
}

namespace backup_detail {
// `"pesertas" record 2 (Id "p2")`: one element of a document list, counted
// from 1, with its id when it has one.
std::string RecordLabel(std::string_view list, std::size_t index, const util::Json& element);
// The failure of reading one record of the document.
domain::Error Unreadable(std::string_view label, const util::Json& element, const std::string& bad_key);
}  // namespace backup_detail

// Reads one record of the document under `label` (its key); the failure
// names the record and the field.
template <class T>
domain::Error BackupRecordReadNamed(const util::Json& j, std::string_view label, T& rec) {
  std::string bad;
  if (BackupRecordRead(j, rec, &bad)) return {};
  return backup_detail::Unreadable("\"" + std::string(label) + "\"", j, bad);
}

template <class T>
util::Json BackupListJson(const std::vector<T>& list) {
  util::Json out = util::Json::array();
  for (const auto& r : list) out.push_back(BackupRecordJson(r));
  return out;
}

// null reads as an empty list. The failure names the list, the record and
// the field.
template <class T>
domain::Error BackupListRead(const util::Json* j, std::string_view list, std::vector<T>& out) {
  out.clear();
  if (!j || j->is_null()) return {};
  if (!j->is_array()) return domain::Error::New("backup document cannot be read: \"" + std::string(list) + "\" is not a list");
  out.reserve(j->size());
  std::string bad;
  for (std::size_t i = 0; i < j->size(); ++i) {
    const util::Json& e = (*j)[i];
    T rec{};
    if (!BackupRecordRead(e, rec, &bad))
      return backup_detail::Unreadable(backup_detail::RecordLabel(list, i, e), e, bad);
    out.push_back(std::move(rec));
  }
  return {};
}

// The member of a document object by key, case-insensitive; null when absent.
const util::Json* BackupMember(const util::Json& doc, std::string_view key);

}  // namespace helper
