#pragma once
// Participants, groups and uploads for the participant and group tests:
// a server with a full-access administrator, JSON calls, workbooks and zip
// archives written with libzip.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/harness.hpp"
#include "support/uploads.hpp"
#include "util/ids.hpp"

namespace qvtest {

inline const char* kNotFound = "Data yang diminta tidak ditemukan";
inline const char* kValidation = "beberapa data yang dikirim tidak valid, pastikan semua field terisi";

// A server with a full-access administrator and JSON calls.
struct Site {
  Server server;
  Admin admin = CreateAdmin(server.Database());

  HttpResponse Call(const std::string& method, const std::string& target, const Json& body = nullptr) const {
    Headers h = admin.Auth();
    std::string text;
    if (!body.is_null()) {
      text = body.is_string() ? body.get<std::string>() : body.dump();
      h.emplace_back("Content-Type", "application/json");
    }
    return server.Request(method, target, text, h);
  }
  std::string Sql(const std::string& sql) const { return qvtest::Sql(server.Database(), sql); }
  HttpResponse Upload(const std::string& target, const std::string& field, const std::string& bytes,
                      const Fields& values = {}) const {
    return PostFile(server, target, admin.Auth(), field, "upload.bin", bytes, values);
  }

  // A religion and a department with these codes; gives their ids.
  std::pair<std::string, std::string> MasterData(const std::string& agama_code, const std::string& jurusan_code) const {
    std::string a = util::NewUUID(), j = util::NewUUID();
    Sql("INSERT INTO agamas (id, kode, nama) VALUES ('" + a + "','" + agama_code + "','Agama " + agama_code + "')");
    Sql("INSERT INTO jurusans (id, kode, nama) VALUES ('" + j + "','" + jurusan_code + "','Jurusan " + jurusan_code +
        "')");
    return {a, j};
  }

  // A participant row; gives its id.
  std::string Peserta(const std::string& no, const std::string& extra_cols = "", const std::string& extra_vals = "") const {
    std::string id = util::NewUUID();
    Sql("INSERT INTO pesertas (id, sesi, no_ujian, nama, \"password\", status" + extra_cols + ") VALUES ('" + id +
        "', 1, '" + no + "', 'Nama " + no + "', 'pw', 1" + extra_vals + ")");
    return id;
  }
};

// Rows of string cells from row 2 on (row 1 is a header).
inline std::string Sheet(const std::vector<std::vector<std::string>>& rows, const std::string& sheet = "Sheet1") {
  std::vector<Cell> cells{{0, 0, "header"}};
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      cells.push_back({static_cast<int>(r + 1), static_cast<int>(c), rows[r][c]});
  return Workbook(cells, sheet);
}

// One zip entry: a file (with content), a folder (name ending in "/"), or a
// symbolic link (content is its target). `mode` is the Unix mode recorded.
struct ZipEntry {
  std::string name;
  std::string content;
  unsigned mode = 0100644;
};

inline std::string Zip(const std::vector<ZipEntry>& entries) {
  std::string path = "/tmp/ps-" + util::NewUUID() + ".zip";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& e : entries) {
    zip_int64_t idx;
    if (!e.name.empty() && e.name.back() == '/') {
      idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
      idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    EXPECT_GE(idx, 0) << e.name << ": " << zip_strerror(z);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);  // fastest
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  EXPECT_EQ(zip_close(z), 0);
  std::string bytes = ReadFile(path);
  std::filesystem::remove(path);
  return bytes;
}

}  // namespace qvtest
