#pragma once
// The ledger workbooks: every result of a participant on a row of its own
// under the participant's merged number and name (Generate), or one row per
// participant with a column per schedule and bank (GenerateTellomar).
#include <string>
#include <vector>

#include "domain/error.hpp"
#include "domain/event.hpp"
#include "domain/group.hpp"
#include "domain/jurusan.hpp"
#include "dto/ledger_peserta.hpp"

namespace collection::ledger {

struct Excel {
  std::string storage;  // the storage folder
  domain::Event event;
  std::vector<domain::Jurusan> jurusan;
  std::vector<domain::Group> group;
  std::vector<dto::LedgerPesertaData> data;
  std::vector<dto::LedgerJadwalData> data2;  // sorted by Order

  // Each writes into "excel-output" of the storage folder and answers the
  // storage-relative path.
  domain::Result<std::string> Generate() const;
  domain::Result<std::string> GenerateTellomar() const;
};

Excel NewExcel(std::string storage, std::vector<dto::LedgerPesertaData> data, std::vector<dto::LedgerJadwalData> data2,
               domain::Event event, std::vector<domain::Jurusan> jurusan, std::vector<domain::Group> group);

// The points of a result as "%2.f/%2.f": (auto + manual) and the maximum,
// each rounded half to even (" 8/10" for 7.5 of 10).
std::string PointText(const dto::HasilUjianLedgerData& r);

}  // namespace collection::ledger
