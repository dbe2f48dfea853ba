#pragma once
// The participants' ledger: each participant with the results it holds.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "domain/identity.hpp"

namespace dto {

struct HasilUjianLedgerData {
  std::string id;
  std::string jadwal_id;
  std::string banksoal_id;    // empty when the bank no longer exists
  std::string banksoal_code;
  std::string matpel_name;    // empty when the bank has no (named) subject
  std::string matpel_code;
  std::string jadwal_alias;
  double check_point_max = 0;
  double check_point = 0;
  double check_point_auto = 0;
  double check_point_manual = 0;
};
BOOST_DESCRIBE_STRUCT(HasilUjianLedgerData, (),
                      (id, jadwal_id, banksoal_id, banksoal_code, matpel_name, matpel_code, jadwal_alias,
                       check_point_max, check_point, check_point_auto, check_point_manual))

struct LedgerPesertaData {
  domain::PesertaData peserta;                // "ava" empty, "status" 0
  std::vector<HasilUjianLedgerData> results;  // [] when none
};
BOOST_DESCRIBE_STRUCT(LedgerPesertaData, (), (peserta, results))

// One (schedule, bank) pair among the ledger's results, for the workbooks.
struct LedgerJadwalData {
  std::string JadwalId;
  std::string BanksoalId;
  std::string MatpelName;
  std::string MatpelCode;
  std::string JadwalAlias;
  std::string BanksoalCode;
  std::int64_t Order = 0;  // the schedule's created_at, Unix nanoseconds
};

}  // namespace dto
