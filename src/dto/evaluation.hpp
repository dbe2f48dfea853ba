#pragma once
// Requests and answers of the correction desk.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "domain/soal_form.hpp"

namespace dto {

// An essay answer as stored in a row's "jawab": the typed text and the
// attached images ("text" of each is a storage-relative path).
struct FillEsayStudent {
  std::string text;
  std::vector<domain::IdTextData> images;
};
BOOST_DESCRIBE_STRUCT(FillEsayStudent, (), (text, images))

// One bank of the correction list.
struct BanksoalCorrectionData {
  std::string id;             // the bank id
  std::string banksoal_code;  // empty when the bank is gone
  std::int64_t total = 0;     // unchecked answers of the type
};
BOOST_DESCRIBE_STRUCT(BanksoalCorrectionData, (), (id, banksoal_code, total))

// One unchecked answer of the answer list.
struct EvaluationAnswer {
  std::string id;          // the answer row
  std::string pertanyaan;  // the question as stored
  std::string reference;   // the reference answer
  double similar = 0;      // 0..100
  std::string jawab;
  bool paper_answer = false;
  std::string paper_code;
  std::string paper_url;  // always empty
  std::string ai_opinion;
};
BOOST_DESCRIBE_STRUCT(EvaluationAnswer, (),
                      (id, pertanyaan, reference, similar, jawab, paper_answer, paper_code, paper_url, ai_opinion))

// A manual correction: the answer row and the fraction of the weight (1 is
// full marks).
struct EvaluationReq {
  std::string id;
  double point = 0;
};
BOOST_DESCRIBE_STRUCT(EvaluationReq, (), (id, point))

// The model's opinion on one answer; the score is only a suggestion.
struct EvaluationAiRes {
  std::string id;
  std::string ai_opinion;
  double point = 0;
};
BOOST_DESCRIBE_STRUCT(EvaluationAiRes, (), (id, ai_opinion, point))

// The top-left corner of one uploaded scan, awaiting its code.
struct EvaluationPaperCrop {
  std::string id;     // the crop id
  std::string image;  // the crop's asset URL
};
BOOST_DESCRIBE_STRUCT(EvaluationPaperCrop, (), (id, image))

// The code read on a crop.
struct EvaluationPaperCodeReq {
  std::string code;
};
BOOST_DESCRIBE_STRUCT(EvaluationPaperCodeReq, (), (code))

}  // namespace dto
