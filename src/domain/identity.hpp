#pragma once
// Who is calling: the administrator stored under "x-user" and the participant
// stored under "x-peserta" by the request guards.
#include <cstdint>
#include <map>
#include <string>

#include <boost/describe.hpp>

namespace domain {

struct UserData {
  std::string id;
  std::string name;
  std::string email;
  std::string role;
  std::map<std::string, bool> menus;
};

struct PesertaData {
  std::string id;
  std::string name;
  std::string no_ujian;
  std::string ava;
  std::int64_t status = 0;

  bool Empty() const { return id.empty() && name.empty() && no_ujian.empty() && ava.empty() && status == 0; }
};
BOOST_DESCRIBE_STRUCT(PesertaData, (), (id, name, no_ujian, ava, status))

}  // namespace domain
