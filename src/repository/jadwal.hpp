#pragma once
// Exam schedules (table "jadwals"). Single-row reads give an empty record
// (empty id) and no error when nothing matches; every change writes the whole
// record back.
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/jadwal.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class JadwalRepository {
 public:
  virtual ~JadwalRepository() = default;
  // Rows passing every given filter, newest created_at first.
  virtual domain::Result<std::vector<domain::Jadwal>> Find(const domain::Context& ctx, const domain::QueryJadwal& q) = 0;
  // Active schedules (status 1), newest created_at first.
  virtual domain::Result<std::vector<domain::Jadwal>> FindActive(const domain::Context& ctx) = 0;
  virtual domain::Result<domain::Jadwal> FindById(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Result<std::vector<domain::Jadwal>> FindByIds(const domain::Context& ctx,
                                                                const std::vector<std::string>& ids) = 0;
  virtual domain::Result<std::vector<domain::Jadwal>> FindByEventIds(const domain::Context& ctx,
                                                                     const std::vector<std::string>& event_ids) = 0;
  virtual domain::Result<std::vector<domain::Jadwal>> FindByIdsAndEventId(const domain::Context& ctx,
                                                                          const std::vector<std::string>& ids,
                                                                          const std::string& event_id) = 0;
  virtual domain::Error Save(const domain::Context& ctx, const domain::Jadwal& j) = 0;
  virtual domain::Error Update(const domain::Context& ctx, const domain::Jadwal& j) = 0;
  virtual domain::Error DeleteById(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Error DeleteAll(const domain::Context& ctx) = 0;
  // The same inside the caller's transaction (the purge).
  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
  // The row, locked until the transaction ends (a resume that races another
  // sees the first one's result); an empty record when none.
  virtual domain::Result<domain::Jadwal> FindByIdForUpdateTx(db::Tx& tx, const std::string& id) = 0;
  virtual domain::Error UpdateTx(db::Tx& tx, const domain::Jadwal& j) = 0;
};

// Explicit participant lists of "SP" schedules (table "jadwals_peserta"). A
// participant is listed at most once per schedule (a unique index): SaveAll
// skips pairs that are already listed.
class JadwalPesertaRepository {
 public:
  virtual ~JadwalPesertaRepository() = default;
  virtual domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::JadwalPeserta>& rows) = 0;
  virtual domain::Error DeleteByIds(const domain::Context& ctx, const std::vector<std::string>& ids) = 0;
  virtual domain::Result<std::vector<domain::JadwalPeserta>> FindByJadwalIds(
      const domain::Context& ctx, const std::vector<std::string>& jadwal_ids) = 0;
  virtual domain::Result<domain::JadwalPeserta> FindByJadwalAndPeserta(const domain::Context& ctx,
                                                                       const std::string& jadwal_id,
                                                                       const std::string& peserta_id) = 0;
  virtual domain::Error DeleteAll(const domain::Context& ctx) = 0;
  // The same inside the caller's transaction (the purge).
  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
};

std::shared_ptr<JadwalRepository> NewJadwalRepository(std::shared_ptr<db::Pool> pool);
std::shared_ptr<JadwalPesertaRepository> NewJadwalPesertaRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
