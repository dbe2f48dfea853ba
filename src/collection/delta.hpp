#pragma once
// Question presentation: the rows of one part of a participant's sheet turned
// into what the exam page shows. Each question goes out with its text, its
// choices laid out for its type and the participant's current answer, and
// never with any part of its key (correct flags, label marks, pairings,
// accepted answers, positions, true/false keys, fillable cell texts, group
// membership, place positions, pointer labels, reference essays). Choices of
// several types come in a new random order on every call. Pure: reads no
// table, writes nothing, never fails.
#include <memory>
#include <string>
#include <vector>

#include "domain/jawaban_peserta.hpp"
#include "domain/jawaban_soal.hpp"
#include "domain/soal.hpp"
#include "dto/jawaban_peserta.hpp"

namespace helper { class StorageHelper; }

namespace collection {

class DeltaCollection {
 public:
  virtual ~DeltaCollection() = default;
  // One entry per row whose question is known, in row order.
  virtual std::vector<dto::DeltaAnswer> Get() = 0;
};

// `acak_opsi`: the schedule's "shuffle the options" option. `asset_base_url`
// (SERVER_ASSET_URL) replaces "{{.BaseURL}}" in texts; `storage` makes the
// public URLs of stored files.
std::unique_ptr<DeltaCollection> NewDelta(std::vector<domain::JawabanPeserta> rows, std::vector<domain::Soal> questions,
                                          std::vector<domain::JawabanSoal> options, bool acak_opsi,
                                          const helper::StorageHelper& storage, std::string asset_base_url);

// The question's supports as sent: "LISTENING_AUDIO" as a public URL and
// "DIRECTION_AUDIO" as stored; every other key (the reference essay) dropped.
std::map<std::string, std::string> GetQuestionSupports(const domain::Soal& question,
                                                       const helper::StorageHelper& storage);

}  // namespace collection
