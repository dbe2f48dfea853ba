/*
 * Carries schedule data between JSON bodies and the code behind the schedule routes.
 * BOOST_DESCRIBE_STRUCT lists the members that take part in JSON under their C++ names, so
 * renaming a described member changes the wire format. Two of the request bodies also offer
 * ValidationRules, a table that pairs a field label with a member pointer and a rule text. An
 * inquiry_key appears on both sides: the upload inquiry's answer holds one, and the create and
 * duplicate bodies take one.
 */
#pragma once
// Request and answer records of the exam schedules.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "domain/identity.hpp"
#include "domain/jadwal.hpp"
#include "dto/banksoal.hpp"
#include "util/validation.hpp"

namespace dto {

// A schedule in short: select lists and the events' schedule lists.
struct JadwalShort {
  std::string id;
  std::string alias;
  std::string tanggal;
};
BOOST_DESCRIBE_STRUCT(JadwalShort, (), (id, alias, tanggal))

// The body of create and update; lama and min_test in minutes.
struct CreateJadwalReq {
  std::string id;  // from the route on update, never from the body
  std::string alias;
  std::string participant;
  std::vector<std::string> banksoal_id;
  std::string event_id;
  std::vector<std::string> group_id;
  std::int64_t lama = 0;
  std::int64_t min_test = 0;
  std::int64_t transition_time = 0;
  domain::JadwalSetting setting;
  std::string tanggal;
  bool view_result = false;
  std::string waktu;
  // The optional keeps "no list" apart from an empty list; JadwalData uses the same type, so the
  // difference can be shown again when listing.
  std::optional<std::vector<std::string>> mulai_sesi;
  std::string inquiry_key;

  static const std::vector<util::FieldRule<CreateJadwalReq>>& ValidationRules() {
    // Built once, on the first call, and shared by later ones; a function-local static makes that
    // first build thread-safe. The bank list is checked by length (min=1), while event_id,
    // group_id, min_test, mulai_sesi and inquiry_key have no rule and may stay empty or 0.
    static const std::vector<util::FieldRule<CreateJadwalReq>> rules = {
        util::Rule("Alias", &CreateJadwalReq::alias, "required"),
        util::Rule("Participant", &CreateJadwalReq::participant, "required"),
        util::Rule("BanksoalId", &CreateJadwalReq::banksoal_id, "min=1"),
        util::Rule("Lama", &CreateJadwalReq::lama, "required"),
        util::Rule("Tanggal", &CreateJadwalReq::tanggal, "required"),
        util::Rule("Waktu", &CreateJadwalReq::waktu, "required"),
    };
    return rules;
  }
};
// The absence of id from this list is what keeps a body from setting it; adding it would let JSON
// choose which schedule an update touches.
BOOST_DESCRIBE_STRUCT(CreateJadwalReq, (),
                      (alias, participant, banksoal_id, event_id, group_id, lama, min_test, transition_time, setting,
                       tanggal, view_result, waktu, mulai_sesi, inquiry_key))

struct GroupShort {
  std::string id;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(GroupShort, (), (id, name))

// An item of the schedule list; lama in seconds as stored.
struct JadwalData {
  std::string id;
  std::string alias;
  std::string tanggal;
  std::string mulai;
  // The request body counts in minutes, so a schedule created with lama 90 is listed here as 5400.
  std::int64_t lama = 0;
  std::int64_t status = 0;
  std::int64_t sesi = 0;
  std::int64_t transition_time = 0;
  std::string event_id;
  std::string event_name;
  std::vector<BanksoalShort> banksoal;
  std::vector<GroupShort> group;
  std::int64_t min_test = 0;
  domain::JadwalSetting setting;
  bool view_result = false;
  std::optional<std::vector<std::string>> mulai_sesi;
  std::string participant;
  std::string author;
  std::string author_name;
};
BOOST_DESCRIBE_STRUCT(JadwalData, (),
                      (id, alias, tanggal, mulai, lama, status, sesi, transition_time, event_id, event_name, banksoal,
                       group, min_test, setting, view_result, mulai_sesi, participant, author, author_name))

struct JadwalTransferReq {
  std::string id;
  std::string target;
};
BOOST_DESCRIBE_STRUCT(JadwalTransferReq, (), (id, target))

struct JadwalStatusReq {
  std::int64_t status = 0;
};
BOOST_DESCRIBE_STRUCT(JadwalStatusReq, (), (status))

struct JadwalSesiReq {
  std::int64_t sesi = 0;
};
BOOST_DESCRIBE_STRUCT(JadwalSesiReq, (), (sesi))

struct DuplicateJadwalReq {
  // Described, unlike the id of CreateJadwalReq: here the body itself names the schedule, hence
  // the rule on it.
  std::string id;
  std::string inquiry_key;

  static const std::vector<util::FieldRule<DuplicateJadwalReq>>& ValidationRules() {
    static const std::vector<util::FieldRule<DuplicateJadwalReq>> rules = {
        util::Rule("Id", &DuplicateJadwalReq::id, "required"),
        util::Rule("InquiryKey", &DuplicateJadwalReq::inquiry_key, "required"),
    };
    return rules;
  }
};
BOOST_DESCRIBE_STRUCT(DuplicateJadwalReq, (), (id, inquiry_key))

// The upload inquiry's answer.
struct JadwalInqSpecificData {
  std::string inquiry_key;
  std::int64_t total_data = 0;
};
BOOST_DESCRIBE_STRUCT(JadwalInqSpecificData, (), (inquiry_key, total_data))

// The short participant view of the schedule lists.
using PesertaShort = domain::PesertaData;

// PesertaShort is a plain alias, so a field added to domain::PesertaData and described there also
// shows up inside the records below.
struct ParticipantNDoneData {
  std::vector<PesertaShort> peserta;
  std::string inquiry_key;
};
BOOST_DESCRIBE_STRUCT(ParticipantNDoneData, (), (peserta, inquiry_key))

struct JadwalPesertaMasterData {
  std::string id;
  PesertaShort peserta;
};
BOOST_DESCRIBE_STRUCT(JadwalPesertaMasterData, (), (id, peserta))

struct CreateJadwalPesertaReq {
  std::string jadwal_id;
  std::vector<std::string> no_ujian;
};
BOOST_DESCRIBE_STRUCT(CreateJadwalPesertaReq, (), (jadwal_id, no_ujian))

// {"id": [...]}: the delete bodies of the lists.
struct IdListReq {
  std::vector<std::string> id;
};
BOOST_DESCRIBE_STRUCT(IdListReq, (), (id))

}  // namespace dto
