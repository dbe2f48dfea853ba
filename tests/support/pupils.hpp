#pragma once
// Pupils' side of an exam for integration tests: participants inserted with
// SQL, settings changed through the settings route (which reloads the
// cache), devices registered and participants logged in over HTTP.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/harness.hpp"
#include "util/ids.hpp"

namespace qvtest {

inline constexpr const char* kJson = "application/json";

struct Pupil {
  std::string id, no_ujian, password;
};

// Inserts an active participant.
inline Pupil InsertPupil(const Server& s, const std::string& no_ujian, const std::string& extra_cols = "",
                         const std::string& extra_vals = "") {
  Pupil p{util::NewUUID(), no_ujian, "pw-" + no_ujian};
  Sql(s.Database(), "INSERT INTO pesertas (id, no_ujian, nama, \"password\", status, sesi" + extra_cols +
                                ") VALUES ('" + p.id + "','" + no_ujian + "','Siswa " + no_ujian + "','" + p.password +
                                "',1,1" + extra_vals + ")");
  return p;
}

inline void SetSetting(const Server& s, const Admin& admin, const std::string& code,
                       const std::string& value) {
  auto r = s.Request("PATCH", "/api/v1/settings", nlohmann::json::array({{{"code", code}, {"value", value}}}).dump(),
                     admin.Auth());
  if (r.status != 200) throw std::runtime_error("setting " + code + ": " + r.body);
}

inline HttpResponse RegisterDevice(const Server& s, const std::string& device_id,
                                           const std::string& name = "Chrome", Headers h = {}) {
  return s.Request("POST", "/api/v1/zub-browser/devices",
                   nlohmann::json{{"device_id", device_id}, {"device_os", "Linux"}, {"device_name", name}}.dump(),
                   std::move(h));
}

inline HttpResponse PupilLogin(const Server& s, const std::string& no_ujian, const std::string& password,
                                  const std::string& device_id, const std::string& agent = "Mozilla/5.0 Chrome/120") {
  return s.Request("POST", "/api/v1/token-peserta/generate",
                   nlohmann::json{{"no_ujian", no_ujian}, {"password", password}, {"device_id", device_id}}.dump(),
                   {{"User-Agent", agent}});
}

// Registers a device for the pupil and logs in; the token ("" on failure).
inline std::string LoginPupil(const Server& s, const Pupil& p) {
  const std::string device = "dev-" + p.no_ujian;
  RegisterDevice(s, device);
  auto r = PupilLogin(s, p.no_ujian, p.password, device);
  if (r.status != 200) return "";
  return Body(r)["data"]["token"].get<std::string>();
}

}  // namespace qvtest
