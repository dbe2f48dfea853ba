#pragma once
// The question editor's record: the body of the create and update routes and
// the data of the reverse route. One block per question type (none for type
// 15; types 11, 12 and 13 share the record of type 11); only the block of the
// chosen type is read. JSON reading and writing go through util/json_record.hpp
// (util::ToJson, util::FromJson, util::FromJsonText).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "domain/soal_form.hpp"
#include "util/json_record.hpp"

namespace dto {

using domain::IdTextData;
using domain::TipeSoal14Place;
using domain::TipeSoal16Pointer;

struct TipeSoal1Option {
  std::string id;
  bool is_correct = false;
  std::string literal;
};
BOOST_DESCRIBE_STRUCT(TipeSoal1Option, (), (id, is_correct, literal))

struct TipeSoal1 {
  std::string question;
  std::optional<std::vector<TipeSoal1Option>> options;
};
BOOST_DESCRIBE_STRUCT(TipeSoal1, (), (question, options))

struct TipeSoal2 {
  std::string question;
  std::string reference;
  bool paper_answer = false;
};
BOOST_DESCRIBE_STRUCT(TipeSoal2, (), (question, reference, paper_answer))

struct TipeSoal3 {
  std::string question;
  std::string direction;
  std::string audio;  // asset URL of the listening audio
  std::optional<std::vector<TipeSoal1Option>> options;
};
BOOST_DESCRIBE_STRUCT(TipeSoal3, (), (question, direction, audio, options))

struct TipeSoal4 {
  std::string question;
  std::optional<std::vector<TipeSoal1Option>> options;
};
BOOST_DESCRIBE_STRUCT(TipeSoal4, (), (question, options))

struct TipeSoalPair {
  std::string id;
  std::string left_id;
  std::string left;
  std::string right_id;
  std::string right;
};
BOOST_DESCRIBE_STRUCT(TipeSoalPair, (), (id, left_id, left, right_id, right))

struct TipeSoal5 {
  std::string question;
  std::optional<std::vector<TipeSoalPair>> pairs;
};
BOOST_DESCRIBE_STRUCT(TipeSoal5, (), (question, pairs))

struct TipeSoal6 {
  std::string answer_id;
  std::string question;
  bool case_sensitive = false;
  std::optional<std::vector<std::string>> answers;
};
BOOST_DESCRIBE_STRUCT(TipeSoal6, (), (answer_id, question, case_sensitive, answers))

struct TipeSoal7 {
  std::string answer_id;
  std::string question;
  std::optional<std::vector<IdTextData>> items;  // in the correct order
};
BOOST_DESCRIBE_STRUCT(TipeSoal7, (), (answer_id, question, items))

struct TipeSoal8Option {
  std::string id;
  std::string right;
  std::string text;
};
BOOST_DESCRIBE_STRUCT(TipeSoal8Option, (), (id, right, text))

struct TipeSoal8 {
  std::string answer_id;
  std::string question;
  std::optional<std::vector<TipeSoal8Option>> items;
};
BOOST_DESCRIBE_STRUCT(TipeSoal8, (), (answer_id, question, items))

struct TipeSoal9 {
  std::string answer_id;
  std::string question;
  std::optional<std::vector<IdTextData>> items;
};
BOOST_DESCRIBE_STRUCT(TipeSoal9, (), (answer_id, question, items))

struct TipeSoal10 {
  std::string question;
  std::optional<std::vector<std::string>> answer_pair_ids;
  std::optional<std::vector<std::string>> answer_wd_ids;
  std::optional<std::vector<TipeSoalPair>> pairs;
  std::optional<std::vector<IdTextData>> codomains_no_domains;  // json: "codomainsNoDomains" (the distractors)
  static constexpr util::JsonKey json_keys[] = {{"codomains_no_domains", "codomainsNoDomains"}};
};
BOOST_DESCRIBE_STRUCT(TipeSoal10, (), (question, answer_pair_ids, answer_wd_ids, pairs, codomains_no_domains))

// Types 11, 12 (matrix) and 13 (grouping: header = group headings, matrix =
// one row of items per group).
struct TipeSoal11 {
  std::string answer_id;
  std::string question;
  std::optional<std::vector<IdTextData>> header;
  std::optional<std::vector<std::vector<IdTextData>>> matrix;
};
BOOST_DESCRIBE_STRUCT(TipeSoal11, (), (answer_id, question, header, matrix))

struct TipeSoal14 {
  std::string answer_id;
  std::string question;
  std::optional<std::vector<TipeSoal14Place>> places;
};
BOOST_DESCRIBE_STRUCT(TipeSoal14, (), (answer_id, question, places))

struct TipeSoal16 {
  std::string image;
  std::string question;
  std::optional<std::vector<TipeSoal16Pointer>> pointers;
};
BOOST_DESCRIBE_STRUCT(TipeSoal16, (), (image, question, pointers))

struct CreateSoalReq {
  std::string id;  // never in JSON: the update route sets it from the path
  bool used = false;
  std::string banksoal_id;  // never in JSON: the create route sets it from the query
  std::int64_t tipe_soal = 0;
  std::string competence_item_id;
  bool case_sensitive = false;
  bool absolute_eval = false;
  std::int64_t layout = 0;
  TipeSoal1 tipe_soal_1;
  TipeSoal2 tipe_soal_2;
  TipeSoal3 tipe_soal_3;
  TipeSoal4 tipe_soal_4;
  TipeSoal5 tipe_soal_5;
  TipeSoal6 tipe_soal_6;
  TipeSoal7 tipe_soal_7;
  TipeSoal8 tipe_soal_8;
  TipeSoal9 tipe_soal_9;
  TipeSoal10 tipe_soal_10;
  TipeSoal11 tipe_soal_11;
  TipeSoal11 tipe_soal_12;
  TipeSoal11 tipe_soal_13;
  TipeSoal14 tipe_soal_14;
  TipeSoal16 tipe_soal_16;
};
// id and banksoal_id are left out on purpose: they never travel in JSON.
BOOST_DESCRIBE_STRUCT(CreateSoalReq, (),
                      (used, tipe_soal, competence_item_id, case_sensitive, absolute_eval, layout, tipe_soal_1,
                       tipe_soal_2, tipe_soal_3, tipe_soal_4, tipe_soal_5, tipe_soal_6, tipe_soal_7, tipe_soal_8,
                       tipe_soal_9, tipe_soal_10, tipe_soal_11, tipe_soal_12, tipe_soal_13, tipe_soal_14,
                       tipe_soal_16))

}  // namespace dto
