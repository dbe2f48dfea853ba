#pragma once
// A participant (table "pesertas").
// In backups a record's keys are its column names in PascalCase (id -> Id);
// a "json:" note marks a key that departs from that rule.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct Peserta {
  std::string id;  // UUID
  std::int64_t sesi = 0;  // default exam session number
  std::string no_ujian;   // exam number, also the login name
  std::string agama_id;
  std::string jurusan_id;
  std::string nama;
  std::string password;
  std::optional<std::string> api_token;  // SHA-256 hex of the live login token; NULL when logged out
  std::int64_t status = 0;               // 1 active, 0 blocked
  std::optional<std::string> block_reason;
  bool antiblock = false;                // json: "AntiBlock"
  std::optional<std::string> ava;        // storage-relative photo path
  std::optional<util::Time> blocked_at;
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
};

BOOST_DESCRIBE_STRUCT(Peserta, (),
                      (id, sesi, no_ujian, agama_id, jurusan_id, nama, password, api_token, status, block_reason,
                       antiblock, ava, blocked_at, created_at, updated_at))

}  // namespace domain
