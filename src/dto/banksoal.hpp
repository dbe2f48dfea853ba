#pragma once
// Requests and answers of the question-bank routes. The list filter is
// dto::QueryBanksoal (dto/banksoal_query.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "dto/banksoal_query.hpp"
#include "dto/soal_service.hpp"
#include "util/validation.hpp"

namespace dto {

// One number per question type: questions per paper ("jumlah"), score share
// in percent ("persen"), or questions entered so far ("inputted"). The keys
// stand in this order on the wire.
struct TipeSoalCounter {
  std::int64_t pilihan_ganda = 0;          // type 1
  std::int64_t pilihan_ganda_komplek = 0;  // type 4
  std::int64_t pilihan_ganda_citra = 0;    // type 15
  std::int64_t menjodohkan = 0;            // type 5
  std::int64_t isian_singkat = 0;          // type 6
  std::int64_t listening = 0;              // type 3
  std::int64_t esay = 0;                   // type 2
  std::int64_t mengurutkan = 0;            // type 7
  std::int64_t benar_salah = 0;            // type 8
  std::int64_t setuju_tidak = 0;           // type 9
  std::int64_t menjodohkan_many = 0;       // type 10
  std::int64_t matrix_text = 0;            // type 11
  std::int64_t matrix_checkbox = 0;        // type 12
  std::int64_t groupping = 0;              // type 13
  std::int64_t blank_space = 0;            // type 14
  std::int64_t image_labeling = 0;         // type 16

  // The entry of question type 1..16; nullptr for any other number.
  std::int64_t* ForType(std::int64_t tipe) { return Slot(*this, tipe); }
  const std::int64_t* ForType(std::int64_t tipe) const { return Slot(*this, tipe); }
  std::int64_t Type(std::int64_t tipe) const {
    auto p = ForType(tipe);
    return p ? *p : 0;
  }
  // Whether the sixteen entries add up to exactly `total` (an overflowing sum never does).
  bool SumsTo(std::int64_t total) const {
    std::int64_t s = 0;
    for (int t = 1; t <= 16; ++t)
      if (__builtin_add_overflow(s, Type(t), &s)) return false;
    return s == total;
  }

 private:
  template <class Self>
  static auto Slot(Self& c, std::int64_t tipe) -> decltype(&c.pilihan_ganda) {
    switch (tipe) {
      case 1: return &c.pilihan_ganda;
      case 2: return &c.esay;
      case 3: return &c.listening;
      case 4: return &c.pilihan_ganda_komplek;
      case 5: return &c.menjodohkan;
      case 6: return &c.isian_singkat;
      case 7: return &c.mengurutkan;
      case 8: return &c.benar_salah;
      case 9: return &c.setuju_tidak;
      case 10: return &c.menjodohkan_many;
      case 11: return &c.matrix_text;
      case 12: return &c.matrix_checkbox;
      case 13: return &c.groupping;
      case 14: return &c.blank_space;
      case 15: return &c.pilihan_ganda_citra;
      case 16: return &c.image_labeling;
      default: return nullptr;
    }
  }
};
BOOST_DESCRIBE_STRUCT(TipeSoalCounter, (),
                      (pilihan_ganda, pilihan_ganda_komplek, pilihan_ganda_citra, menjodohkan, isian_singkat,
                       listening, esay, mengurutkan, benar_salah, setuju_tidak, menjodohkan_many, matrix_text,
                       matrix_checkbox, groupping, blank_space, image_labeling))

// One entry of a bank's supporting material; also the body of adding one.
struct BanksoalSupportData {
  std::string code;
  std::string type;
  std::string name;
  std::string value;
};
BOOST_DESCRIBE_STRUCT(BanksoalSupportData, (), (code, type, name, value))

// The bank form, for creating and changing a bank.
struct BanksoalCreateReq {
  std::string id;  // from the route path when changing, never from the body
  std::string kode_banksoal;
  std::string matpel_id;
  std::string competence_id;  // "" for none
  std::int64_t sequence_type = 0;
  TipeSoalCounter jumlah;
  TipeSoalCounter persen;

  static const std::vector<util::FieldRule<BanksoalCreateReq>>& ValidationRules() {
    static const std::vector<util::FieldRule<BanksoalCreateReq>> rules = {
        util::Rule("KodeBanksoal", &BanksoalCreateReq::kode_banksoal, "required"),
        util::Rule("MatpelId", &BanksoalCreateReq::matpel_id, "required,uuid"),
        util::Rule("SequenceType", &BanksoalCreateReq::sequence_type, "min=0,max=1"),
    };
    return rules;
  }
};
BOOST_DESCRIBE_STRUCT(BanksoalCreateReq, (), (kode_banksoal, matpel_id, competence_id, sequence_type, jumlah, persen))

// The body of locking and unlocking a bank.
struct BaksoalLockReq {
  std::string id;  // from the route path, never from the body
  std::string secret;

  static const std::vector<util::FieldRule<BaksoalLockReq>>& ValidationRules() {
    static const std::vector<util::FieldRule<BaksoalLockReq>> rules = {
        util::Rule("Secret", &BaksoalLockReq::secret, "required"),
    };
    return rules;
  }
};
BOOST_DESCRIBE_STRUCT(BaksoalLockReq, (), (secret))

// Questions copied from one bank ("id") into another ("target").
struct BanksoalPasteReq {
  std::string id;
  std::string target;
  std::vector<std::string> soals;
};
BOOST_DESCRIBE_STRUCT(BanksoalPasteReq, (), (id, target, soals))

// A bank handed to another administrator ("target").
struct BanksoalTransfer {
  std::string id;
  std::string target;
};
BOOST_DESCRIBE_STRUCT(BanksoalTransfer, (), (id, target))

// One bank of the list; also the head of the preview.
struct BanksoalData {
  std::string id;
  std::string competence_id;
  std::string competence_code;
  std::string competence_name;
  std::string kode_banksoal;
  TipeSoalCounter jumlah_soal;
  bool is_locked = false;
  std::string lock_by;
  TipeSoalCounter persen;
  TipeSoalCounter inputted;
  std::string matpel_id;
  std::string matpel_name;
  std::string author;
  std::string author_name;
  std::int64_t sequence_type = 0;
  std::optional<std::vector<BanksoalSupportData>> supports;  // null only in the preview head
};
BOOST_DESCRIBE_STRUCT(BanksoalData, (),
                      (id, competence_id, competence_code, competence_name, kode_banksoal, jumlah_soal, is_locked,
                       lock_by, persen, inputted, matpel_id, matpel_name, author, author_name, sequence_type,
                       supports))

// One entry of the select list.
struct BanksoalShort {
  std::string id;
  std::string kode_banksoal;
  std::string matpel_name;
};
BOOST_DESCRIBE_STRUCT(BanksoalShort, (), (id, kode_banksoal, matpel_name))

// One bank for the edit form.
struct BanksoalInquiry {
  std::string id;
  std::string kode_banksoal;
  std::string competence_id;
  std::string competence_code;
  std::string competence_name;
  std::string matpel_id;
  std::string matpel_name;
  std::int64_t sequence_type = 0;
  std::vector<BanksoalSupportData> supports;
};
BOOST_DESCRIBE_STRUCT(BanksoalInquiry, (),
                      (id, kode_banksoal, competence_id, competence_code, competence_name, matpel_id, matpel_name,
                       sequence_type, supports))

// The whole bank: its head and every question with its options.
struct BanksoalPreview {
  BanksoalData banksoal;
  std::vector<SoalData> soal;
};
BOOST_DESCRIBE_STRUCT(BanksoalPreview, (), (banksoal, soal))

// The Google Docs insert: the bank and a document id or address.
struct BanksoalGoogleInsertReq {
  std::string banksoal_id;
  std::string doc_id;
};
BOOST_DESCRIBE_STRUCT(BanksoalGoogleInsertReq, (), (banksoal_id, doc_id))

}  // namespace dto
