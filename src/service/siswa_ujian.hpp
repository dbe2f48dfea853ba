#pragma once
// The administrators' view of pupils' exams: the sessions of one schedule
// page by page, reset (the pupil may sit the exam again) and forced finish.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/identity.hpp"
#include "domain/siswa_ujian.hpp"
#include "dto/pagination.hpp"

namespace service {

struct SiswaUjianData {
  std::string id;
  std::string mulai_ujian;         // "" when NULL
  std::string mulai_ujian_shadow;  // "" when NULL
  std::string selesai_ujian;       // "" when NULL
  std::int64_t sisa_waktu = 0;
  std::int64_t status_ujian = 0;
  domain::PesertaData peserta;  // id, nama and no_ujian; all empty when the participant is gone
};
BOOST_DESCRIBE_STRUCT(SiswaUjianData, (),
                      (id, mulai_ujian, mulai_ujian_shadow, selesai_ujian, sisa_waktu, status_ujian, peserta))

// The body of reset and finish.
struct SiswaUjianIds {
  std::vector<std::string> id;
};
BOOST_DESCRIBE_STRUCT(SiswaUjianIds, (), (id))

class SiswaUjianService {
 public:
  SiswaUjianService(container::Repository repo, container::Helper help)
      : repo_(std::move(repo)), help_(std::move(help)) {}

  domain::Result<dto::Pagination<SiswaUjianData>> Index(const domain::Context& ctx, domain::QuerySiswaUjian q);
  // Logs the pupils out and removes each session with its results and
  // answers, all in one transaction; ids that name no session are ignored.
  domain::Error Reset(const domain::Context& ctx, const std::vector<std::string>& ids);
  // Finishes the running sessions in the order given, logging their pupils
  // out. An unknown id stops the walk with ErrUjianNotFound; a failed finish
  // is reported after the other ids have been processed.
  domain::Error Finish(const domain::Context& ctx, const std::vector<std::string>& ids);

 private:
  container::Repository repo_;
  container::Helper help_;
};

}  // namespace service
