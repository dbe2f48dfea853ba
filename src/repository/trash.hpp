#pragma once
// The change log of used banks: one line per entry in
// <storage>/violation/trash-YYYY-MM-DD.txt (local date), each line a header
// object {"Time","Id","Cor"} followed directly by the entity as it was.
#include "util/text.hpp"
#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "config/config.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace repository {

namespace trash_detail {
using util::PascalCase;
util::Json Value(const std::string& v);
util::Json Value(const util::Time& v);
util::Json Value(const std::optional<std::string>& v);  // {"String","Valid"}
util::Json Value(const std::optional<util::Time>& v);   // {"Time","Valid"}
template <class T>
  requires std::is_arithmetic_v<T>
util::Json Value(T v) {
  return v;
}
}  // namespace trash_detail

// A record as the change log writes it: its own field names in PascalCase, in
// declared order; nullable texts and times as {"String"|"Time", "Valid"}.
template <class T>
util::Json TrashEntity(const T& rec) {
  util::Json out = util::Json::object();
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
      [&](auto d) { out[trash_detail::PascalCase(d.name)] = trash_detail::Value(rec.*d.pointer); });
  return out;
}
// A list of records; an empty list is written null.
template <class T>
util::Json TrashEntity(const std::vector<T>& list) {
  if (list.empty()) return nullptr;
  util::Json out = util::Json::array();
  for (const auto& r : list) out.push_back(TrashEntity(r));
  return out;
}

class TrashRepository {
 public:
  virtual ~TrashRepository() = default;
  // Appends one entry; the action ("UPDATE_QUESTION", ...) and correlation id
  // go into the header.
  virtual domain::Error Store(const domain::Context& ctx, const std::string& action, const std::string& cor,
                              const util::Json& entity) = 0;
};

std::shared_ptr<TrashRepository> NewTrashRepository(const config::Config& cfg);

}  // namespace repository
