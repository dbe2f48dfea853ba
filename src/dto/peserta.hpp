#pragma once
// Participant filter, list rows and request bodies of the participant routes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "domain/identity.hpp"
#include "domain/peserta.hpp"
#include "dto/pagination.hpp"
#include "util/validation.hpp"

namespace dto {

// The participant filter. Handlers fill it from their query strings; each list
// field is a filter only when non-empty. GroupId is widened by the group rule
// (GroupService's groupFiltering) before it reaches the repository.
struct QueryPeserta {
  PaginationReq pagination;           // "page", "perPage"
  std::vector<std::string> Id;        // participant ids
  std::string NoUjian;                // a piece of the exam number (LIKE, case-sensitive)
  bool FilterLogin = false;           // only participants with a live login
  std::vector<std::string> JurusanId;
  std::vector<std::string> AgamaId;
  std::vector<std::string> GroupId;
  std::string RoomId;
  std::string EventId;                // read by the ledger only
  std::int64_t Status = -1;           // below 0: any status
};

// The participant as other records show it: id, name and exam number, with
// the photo and the status where a view asks for them.
inline domain::PesertaData PesertaView(const domain::Peserta& p, std::string ava = {}, std::int64_t status = 0) {
  return {p.id, p.nama, p.no_ujian, std::move(ava), status};
}

// One row of the administrators' participant list.
struct PesertaDetailData {
  std::string id;
  std::int64_t sesi = 0;
  std::string no_ujian;
  std::string agama_id;
  std::string agama_name;
  std::string jurusan_id;
  std::string jurusan_name;
  std::string nama;
  std::string password;
  std::int64_t status = 0;
  std::string block_reason;  // "" when none
  std::string block_time;    // "YYYY-MM-DD HH:MM:SS" local, "" when never blocked
  bool antiblock = false;
  std::string ava;           // public URL, "" without a photo
};
BOOST_DESCRIBE_STRUCT(PesertaDetailData, (),
                      (id, sesi, no_ujian, agama_id, agama_name, jurusan_id, jurusan_name, nama, password, status,
                       block_reason, block_time, antiblock, ava))

// Body of create and update. "ava": "", "DELETED" or an image data URL.
struct CreatePesertaReq {
  std::string Id;  // the path id on update, never from the body
  std::int64_t sesi = 0;
  std::string no_ujian;
  std::string agama_id;
  std::string jurusan_id;
  std::string nama;
  std::string password;
  std::int64_t status = 0;
  std::string block_reason;
  bool antiblock = false;
  std::string ava;

  static const std::vector<util::FieldRule<CreatePesertaReq>>& ValidationRules() {
    static const std::vector<util::FieldRule<CreatePesertaReq>> rules = {
        util::Rule("Sesi", &CreatePesertaReq::sesi, "required"),
        util::Rule("NoUjian", &CreatePesertaReq::no_ujian, "required"),
        util::Rule("AgamaId", &CreatePesertaReq::agama_id, "required"),
        util::Rule("JurusanId", &CreatePesertaReq::jurusan_id, "required"),
        util::Rule("Nama", &CreatePesertaReq::nama, "required"),
        util::Rule("Password", &CreatePesertaReq::password, "required"),
    };
    return rules;
  }
};
BOOST_DESCRIBE_STRUCT(CreatePesertaReq, (),
                      (sesi, no_ujian, agama_id, jurusan_id, nama, password, status, block_reason, antiblock, ava))

// {"id": [...]}: login reset, deletion, new passwords, member deletion.
struct PesertaIdsReq {
  std::vector<std::string> id;
};
BOOST_DESCRIBE_STRUCT(PesertaIdsReq, (), (id))

// {"ids": [...], "reason": "..."}: activation and blocking.
struct PesertaStatusReq {
  std::vector<std::string> ids;
  std::string reason;
};
BOOST_DESCRIBE_STRUCT(PesertaStatusReq, (), (ids, reason))

}  // namespace dto
