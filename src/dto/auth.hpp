#pragma once
// Login request and answer, and the JSON form of the request identities.
#include <string>

#include <boost/describe.hpp>

#include "domain/identity.hpp"
#include "util/json.hpp"

namespace dto {

struct AuthReq {
  std::string email;
  std::string password;
};
BOOST_DESCRIBE_STRUCT(AuthReq, (), (email, password))

struct AuthRes {
  std::string token;  // the plain login token, told to the client once
  domain::UserData user;
};

// {"id","name","email","role","menus"}; menus with sorted keys.
inline util::Json UserDataJson(const domain::UserData& u) {
  util::Json menus = util::Json::object();
  for (const auto& [k, v] : u.menus) menus[k] = v;
  return util::Json{{"id", u.id}, {"name", u.name}, {"email", u.email}, {"role", u.role}, {"menus", menus}};
}

inline util::Json PesertaDataJson(const domain::PesertaData& p) {
  return util::Json{{"id", p.id}, {"name", p.name}, {"no_ujian", p.no_ujian}, {"ava", p.ava}, {"status", p.status}};
}

// False when the text is not such an object.
inline bool PesertaDataFromJson(const std::string& text, domain::PesertaData& out) {
  auto j = util::ParseJson(text);
  if (j.is_discarded() || !j.is_object()) return false;
  auto str = [&](const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  out.id = str("id");
  out.name = str("name");
  out.no_ujian = str("no_ujian");
  out.ava = str("ava");
  auto st = j.find("status");
  out.status = st != j.end() && st->is_number_integer() ? st->get<std::int64_t>() : 0;
  return true;
}

}  // namespace dto
