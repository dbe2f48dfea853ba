#pragma once
// Administrators for integration tests: rows inserted with SQL, the password
// hashed here with bcrypt, and small HTTP helpers around the login routes.
#include <crypt.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/harness.hpp"

namespace qvtest {

// A cheap bcrypt hash (cost 4): any cost verifies the same way.
inline std::string Bcrypt(const std::string& password, const char* prefix = "$2a$") {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_gensalt_rn(prefix, 4, nullptr, 0, setting, sizeof setting);
  crypt_data data;
  std::memset(&data, 0, sizeof data);
  return crypt_rn(password.c_str(), setting, &data, sizeof data);
}

// Inserts a user and gives its id.
inline std::string InsertUser(const Server& s, const std::string& email, const std::string& password,
                              const std::string& role, const std::string& name = "Admin") {
  static int n = 0;
  std::string num = std::to_string(++n);
  std::string id = "00000000-0000-4000-8000-" + std::string(12 - num.size(), '0') + num;
  Sql(s.Database(), "INSERT INTO users (id, name, email, password, role, created_at) VALUES ('" + id + "','" +
                                name + "','" + email + "','" + Bcrypt(password) + "','" + role + "', now())");
  return id;
}

inline HttpResponse AdminLogin(const Server& s, const std::string& email, const std::string& password) {
  return s.Request("POST", "/api/v1/token/generate", nlohmann::json{{"email", email}, {"password", password}}.dump(),
                   {{"Content-Type", "application/json"}});
}

// Logs in and gives the token ("" on failure).
inline std::string AdminToken(const Server& s, const std::string& email, const std::string& password) {
  auto r = AdminLogin(s, email, password);
  if (r.status != 200) return "";
  return Body(r)["data"]["token"].get<std::string>();
}

}  // namespace qvtest
