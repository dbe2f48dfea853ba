#pragma once
// What the answer sheet sends and takes: the delivered sheet, its entries and
// the participant's submissions.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "domain/soal_form.hpp"
#include "dto/banksoal.hpp"
#include "util/json.hpp"

namespace dto {

// One question as the participant sees it: no key, choices per type.
struct DeltaQuestion {
  std::string id;
  util::Json qanswers;  // the choices; shape per question type
  std::string question;  // asset links expanded
  std::int64_t tipe_soal = 0;
  std::int64_t layout = 0;
  bool paper_answer = false;
  std::map<std::string, std::string> supports;  // the two audio keys only
};
BOOST_DESCRIBE_STRUCT(DeltaQuestion, (), (id, qanswers, question, tipe_soal, layout, paper_answer, supports))

// One row of the sheet with the participant's current answer.
struct DeltaAnswer {
  std::string id;
  util::Json jawab;  // shape per question type
  bool answered = false;
  bool ragu = false;
  std::string paper_code;
  DeltaQuestion question;
};
BOOST_DESCRIBE_STRUCT(DeltaAnswer, (), (id, jawab, answered, ragu, paper_code, question))

struct DeltaDetail {
  std::int64_t sisa_waktu = 0;
  bool allow_void = false;
  std::int64_t last_part = 0;
  std::int64_t total_part = 0;
  bool transition = false;
  std::int64_t transition_wait = 0;
};
BOOST_DESCRIBE_STRUCT(DeltaDetail, (), (sisa_waktu, allow_void, last_part, total_part, transition, transition_wait))

struct DeltaRes {
  bool finished = false;
  DeltaDetail detail;
  std::vector<DeltaAnswer> answers;
  std::vector<BanksoalSupportData> supports;
};
BOOST_DESCRIBE_STRUCT(DeltaRes, (), (finished, detail, answers, supports))

struct JawabanSubmit {
  std::string id;
  std::string jawab;
};
BOOST_DESCRIBE_STRUCT(JawabanSubmit, (), (id, jawab))

struct RaguReq {
  std::string id;
  bool ragu = false;
};
BOOST_DESCRIBE_STRUCT(RaguReq, (), (id, ragu))

struct UploadReq {
  std::string id;
  std::string base64;
};
BOOST_DESCRIBE_STRUCT(UploadReq, (), (id, base64))

struct UploadAnswerRes {
  std::string url;
  domain::IdTextData image;
};
BOOST_DESCRIBE_STRUCT(UploadAnswerRes, (), (url, image))

}  // namespace dto
