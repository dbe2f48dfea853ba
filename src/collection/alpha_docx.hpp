#pragma once
// The imported-question builder: records read from documents (helper::Soul) to
// question rows and option rows in the stored forms of their types.
#include <map>
#include <string>
#include <vector>

#include "domain/banksoal.hpp"
#include "domain/competence_item.hpp"
#include "domain/jawaban_soal.hpp"
#include "domain/soal.hpp"
#include "helper/document.hpp"
#include "util/time.hpp"

namespace collection {

class AlphaDocxCollection {
 public:
  AlphaDocxCollection(std::vector<helper::Soul> souls, domain::Banksoal bks,
                      const std::vector<domain::CompetenceItem>& items);

  struct Rows {
    std::vector<domain::Soal> soals;
    std::vector<domain::JawabanSoal> jawabans;
  };
  // Questions of the types 1, 2, 4 to 10 and 15, in record order; other
  // records are passed over. Rows get strictly increasing creation times so
  // that the stored order is the document's order.
  Rows Get();

  using Built = std::pair<domain::Soal, std::vector<domain::JawabanSoal>>;
  Built GetQuestionType01(const helper::Soul& s);
  Built GetQuestionType02(const helper::Soul& s);
  Built GetQuestionType04(const helper::Soul& s);
  Built GetQuestionType05(const helper::Soul& s);
  Built GetQuestionType06(const helper::Soul& s);
  Built GetQuestionType07(const helper::Soul& s);
  Built GetQuestionType08(const helper::Soul& s);
  Built GetQuestionType09(const helper::Soul& s);
  Built GetQuestionType10(const helper::Soul& s);
  Built GetQuestionType15(const helper::Soul& s);

 private:
  domain::Soal Question(const helper::Soul& s, int type, bool absolute, bool with_item = true);
  domain::JawabanSoal Option(const domain::Soal& q, std::string text, bool correct,
                             std::optional<std::string> label);
  Built Lettered(const helper::Soul& s, int type, bool absolute, const std::vector<std::string>& keys);
  util::Time Tick();

  std::vector<helper::Soul> souls_;
  domain::Banksoal bks_;
  std::map<std::string, domain::CompetenceItem> cmp_;
  util::Time last_{};
};

}  // namespace collection
