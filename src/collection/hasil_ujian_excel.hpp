#pragma once
// The three result workbooks of one schedule: one sheet per question bank
// with results, a title block, the common columns and the layout's own
// columns: points per question (GenerateExcel), chosen options
// (GenerateExcelFarnix) or competence points (GenerateExcelDolvra).
#include <string>
#include <vector>

#include "domain/banksoal.hpp"
#include "domain/competence_item.hpp"
#include "domain/error.hpp"
#include "domain/group.hpp"
#include "domain/hasil_ujian.hpp"
#include "domain/jadwal.hpp"
#include "domain/jawaban_peserta.hpp"
#include "domain/jawaban_soal.hpp"
#include "domain/jurusan.hpp"
#include "domain/peserta.hpp"
#include "domain/soal.hpp"

namespace collection::hasil_ujian {

struct Excel {
  std::vector<domain::HasilUjian> hu;        // sorted by the participant's exam number
  std::vector<domain::Peserta> pse;
  std::vector<domain::JawabanPeserta> pj;    // oldest first
  std::vector<domain::Soal> pso;             // by tipe_soal, then created_at
  std::vector<domain::Banksoal> bks;
  std::vector<domain::JawabanSoal> js;       // oldest first
  domain::Jadwal jd;
  std::vector<domain::CompetenceItem> cmp;   // oldest first
  std::vector<domain::Jurusan> jrp;
  std::vector<domain::Group> grp;
  std::string storage;                       // the storage folder

  // Each writes the workbook into "excel-output" of the storage folder and
  // answers its storage-relative path.
  domain::Result<std::string> GenerateExcel() const;
  domain::Result<std::string> GenerateExcelFarnix() const;
  // Refuses a bank without competence items (nothing is saved).
  domain::Result<std::string> GenerateExcelDolvra() const;
};

Excel NewExcel(std::vector<domain::HasilUjian> hu, std::vector<domain::Peserta> pse,
               std::vector<domain::JawabanPeserta> pj, std::vector<domain::Soal> pso,
               std::vector<domain::Banksoal> bks, std::vector<domain::JawabanSoal> js, domain::Jadwal jd,
               std::vector<domain::CompetenceItem> cmp, std::vector<domain::Jurusan> jrp,
               std::vector<domain::Group> grp, std::string storage);

}  // namespace collection::hasil_ujian
