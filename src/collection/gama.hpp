#pragma once
// Paper assembly: one participant's answer sheet for one schedule, built from
// the bank's questions in one of three modes (competence blueprint, manual
// sequence, by question type), each row carrying its part and the untouched
// answer of its question type. Reads no table, writes nothing, never fails.
//
// The rows' created_at stamps fix the sheet order: each row gets the build
// time plus its offset in microseconds, and offsets rise in sheet order.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/banksoal.hpp"
#include "domain/competence_item.hpp"
#include "domain/jawaban_peserta.hpp"
#include "domain/jawaban_soal.hpp"
#include "domain/soal.hpp"

namespace collection {

// What the assembly needs of the session and the schedule.
struct GamaSheet {
  std::string peserta_id;
  std::string jadwal_id;    // the session's schedule
  std::string banksoal_id;  // the session's bank
  bool acak_soal = false;   // the schedule's "shuffle the questions" option
};

class GamaCollection {
 public:
  virtual ~GamaCollection() = default;
  // Every part of the paper in sheet order; possibly empty.
  virtual std::vector<domain::JawabanPeserta> GetAll() = 0;
};

// `questions` in the order the delivery reads them (by sequence when the
// bank's sequence_type is 1, else by type then creation); `options` ascending
// created_at; `items` the blueprint's items in any order (empty without one).
std::unique_ptr<GamaCollection> NewGama(std::vector<domain::Soal> questions, std::vector<domain::JawabanSoal> options,
                                        std::vector<domain::CompetenceItem> items, domain::Banksoal bank,
                                        GamaSheet sheet);

// The untouched answer of a question of its type, read from its option rows
// (ascending created_at; null when it has none), with the paper code of an
// essay answered on paper. nullopt: the question gets no row (types 11 to 14
// without options, types outside 1 to 16).
struct InitialAnswer {
  std::string jawab;
  std::optional<std::string> paper_code;
};
std::optional<InitialAnswer> GetInitialAnswer(const domain::Soal& question,
                                              const std::vector<domain::JawabanSoal>* options);

}  // namespace collection
