#pragma once
// Request and answer records of the school subjects.
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "dto/agama.hpp"
#include "dto/jurusan.hpp"
#include "dto/user.hpp"
#include "util/validation.hpp"

namespace dto {

struct MatpelReq {
  std::string id;  // from the route path, never from the body
  std::string kode;      // stored as "kode_mapel"
  std::string name;      // stored as "nama"
  std::string agama_id;  // empty: no religion
  std::vector<std::string> jurusans;    // department ids; empty: none
  std::vector<std::string> correctors;  // user ids; empty: none

  static const std::vector<util::FieldRule<MatpelReq>>& ValidationRules() {
    static const std::vector<util::FieldRule<MatpelReq>> rules = {
        util::Rule("Kode", &MatpelReq::kode, "required"),
        util::Rule("Name", &MatpelReq::name, "required"),
    };
    return rules;
  }
};
BOOST_DESCRIBE_STRUCT(MatpelReq, (), (kode, name, agama_id, jurusans, correctors))

// One item of the full list, links resolved.
struct MatpelData {
  std::string id;
  std::string kode;
  std::string nama;
  AgamaData agama;                     // three empty texts when none resolves
  std::vector<JurusanData> jurusans;   // [] when none
  std::vector<UserShort> correctors;   // [] when none
};
BOOST_DESCRIBE_STRUCT(MatpelData, (), (id, kode, nama, agama, jurusans, correctors))

// One item of the select list: the name is "name" here, "nama" in the full list.
struct MatpelShort {
  std::string id;
  std::string kode;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(MatpelShort, (), (id, kode, name))

// The body of the multiple delete.
struct MatpelDeleteReq {
  std::vector<std::string> id;
};
BOOST_DESCRIBE_STRUCT(MatpelDeleteReq, (), (id))

}  // namespace dto
