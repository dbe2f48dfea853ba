#pragma once
// Participants' sessions per exam schedule (table "sesi_schedules"). A
// participant has at most one row per schedule (a unique index): the inserts
// skip pairs that already have a row.
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/sesi_schedule.hpp"
#include "dto/pagination.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

// The session list's filter: both values always apply.
struct QuerySesiSchedule {
  dto::PaginationReq pagination;
  std::string JadwalId;
  std::int64_t Sesi = 0;
};

class SesiScheduleRepository {
 public:
  virtual ~SesiScheduleRepository() = default;
  virtual domain::Error DeleteAllTx(db::Tx& tx) = 0;
  virtual domain::Error DeleteById(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Error DeleteByJadwal(const domain::Context& ctx, const std::string& jadwal_id) = 0;
  virtual domain::Error DeleteByJadwalTx(db::Tx& tx, const std::string& jadwal_id) = 0;
  // Every row, no order.
  virtual domain::Result<std::vector<domain::SesiSchedule>> Find(const domain::Context& ctx) = 0;
  virtual domain::Result<domain::SesiSchedule> FindById(const domain::Context& ctx, const std::string& id) = 0;
  // The participant's row of the schedule; an empty record (sesi 0) when none.
  virtual domain::Result<domain::SesiSchedule> FindByJadwalAndStudent(const domain::Context& ctx,
                                                                      const std::string& jadwal_id,
                                                                      const std::string& student_id) = 0;
  virtual domain::Result<std::vector<domain::SesiSchedule>> FindByJadwalId(const domain::Context& ctx,
                                                                           const std::string& jadwal_id) = 0;
  virtual domain::Result<std::vector<domain::SesiSchedule>> FindByStudentsAndJadwals(
      const domain::Context& ctx, const std::vector<std::string>& student_ids,
      const std::vector<std::string>& jadwal_ids) = 0;
  // Rows of one schedule and session, newest first.
  virtual domain::Result<dto::Pagination<domain::SesiSchedule>> Paginate(const domain::Context& ctx,
                                                                         const QuerySesiSchedule& q) = 0;
  virtual domain::Error Save(const domain::Context& ctx, const std::vector<domain::SesiSchedule>& rows) = 0;
  virtual domain::Error SaveAllTx(db::Tx& tx, const std::vector<domain::SesiSchedule>& rows) = 0;
};

std::shared_ptr<SesiScheduleRepository> NewSesiScheduleRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
