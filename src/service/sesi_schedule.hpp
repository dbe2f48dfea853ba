#pragma once
// Participants' sessions per schedule: the list, adding by exam number,
// delete, the workbook import and the copy of the participants' default sessions.
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/jadwal.hpp"
#include "dto/pagination.hpp"
#include "repository/sesi_schedule.hpp"

namespace service {

struct SesiScheduleReq {
  std::int64_t sesi = 0;
  std::string jadwal_id;
  std::vector<std::string> no_ujian;
};
BOOST_DESCRIBE_STRUCT(SesiScheduleReq, (), (sesi, jadwal_id, no_ujian))

struct SesiScheduleData {
  std::string id;
  std::int64_t sesi = 0;
  std::string jadwal_id;
  dto::PesertaShort peserta;  // id, name and no_ujian only
};
BOOST_DESCRIBE_STRUCT(SesiScheduleData, (), (id, sesi, jadwal_id, peserta))

class SesiScheduleService {
 public:
  SesiScheduleService(container::Repository repo, container::Helper help)
      : repo_(std::move(repo)), help_(std::move(help)) {}
  // Replaces the schedule's rows by one per participant with the participant's default session.
  domain::Error CopyDefault(const domain::Context& ctx, const std::string& jadwal_id);
  domain::Error Delete(const domain::Context& ctx, const std::vector<std::string>& ids);
  domain::Result<dto::Pagination<SesiScheduleData>> Index(const domain::Context& ctx,
                                                          const repository::QuerySesiSchedule& q);
  domain::Error Store(const domain::Context& ctx, const SesiScheduleReq& req);
  domain::Error StoreFromExcel(const domain::Context& ctx, const std::string& jadwal_id, const std::string& path);

 private:
  container::Repository repo_;
  container::Helper help_;
};

}  // namespace service
