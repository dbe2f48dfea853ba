#pragma once
// The three result workbooks of one schedule: one sheet per question bank
// with results, a title block, the common columns and the layout's own
// columns: points per question (GenerateExcel), chosen options
// (GenerateExcelFarnix) or competence points (GenerateExcelDolvra).
//
// A workbook is written row by row: the answer rows are read for a few
// hundred results at a time, just before their rows are written, and every
// written row goes to the file. An export holds the results and their
// participants, not the schedule's answers, whatever their number.
#include <functional>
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

// Every answer row of these participants in the schedule, oldest first.
using AnswerReader =
    std::function<domain::Result<std::vector<domain::JawabanPeserta>>(const std::vector<std::string>& peserta_ids)>;

// An AnswerReader over rows already in memory (oldest first).
AnswerReader AnswersOf(std::vector<domain::JawabanPeserta> rows);

struct Excel {
  std::vector<domain::HasilUjian> hu;        // sorted by the participant's exam number
  std::vector<domain::Peserta> pse;
  AnswerReader pj;                           // read as the rows are written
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
  // Refuses a bank without competence items (nothing is saved, no answer is
  // read).
  domain::Result<std::string> GenerateExcelDolvra() const;
  // That refusal alone, from the results, banks and competence items: the
  // first bank taken that has no items, or no error. Needs neither the
  // questions nor the answers, so an export can be refused before reading them.
  domain::Error CompetenceRefusal() const;
};

Excel NewExcel(std::vector<domain::HasilUjian> hu, std::vector<domain::Peserta> pse, AnswerReader pj,
               std::vector<domain::Soal> pso, std::vector<domain::Banksoal> bks, std::vector<domain::JawabanSoal> js,
               domain::Jadwal jd, std::vector<domain::CompetenceItem> cmp, std::vector<domain::Jurusan> jrp,
               std::vector<domain::Group> grp, std::string storage);

}  // namespace collection::hasil_ujian
