// A participant's answer text (input: the "jawab" of a submission): the check
// at submission for every question type, then the same text as a stored
// value, read back by the answer sheet and by the scoring for one question of
// each type, and the sheet written out as the server sends it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/support/papers.hpp"
#include "collection/beta.hpp"
#include "collection/delta.hpp"
#include "config/config.hpp"
#include "helper/storage.hpp"
#include "util/json_record.hpp"
#include "util/student_answer.hpp"

namespace {

struct Paper {
  std::vector<qvtest::papers::Question> all = qvtest::papers::AllTypes("bank");
  std::vector<domain::Soal> questions;
  std::vector<domain::JawabanSoal> options;
  Paper() {
    for (const auto& q : all) {
      questions.push_back(q.soal);
      options.insert(options.end(), q.options.begin(), q.options.end());
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Paper paper;
  static const helper::StorageHelper storage{config::Config{}};
  const std::string text(reinterpret_cast<const char*>(data), size);

  (void)util::RefusedAnswerTypes(text);

  std::vector<domain::JawabanPeserta> rows;
  for (const auto& q : paper.all) {
    domain::JawabanPeserta row;
    row.id = "row-" + q.soal.id;
    row.soal_id = q.soal.id;
    row.jawab = text;
    row.answered = true;
    rows.push_back(std::move(row));
  }
  auto sheet = collection::NewDelta(rows, paper.questions, paper.options, true, storage, "http://cbt.test")->Get();
  for (const auto& a : sheet) (void)util::Dump(util::ToJson(a));

  const domain::Banksoal bank;
  const domain::CompetenceItem item;
  for (std::size_t i = 0; i < paper.all.size(); ++i)
    (void)collection::beta::New(paper.all[i].soal, bank, item, paper.all[i].options, rows[i]).GetCorrectionPoint();
  return 0;
}
