#pragma once
// Exam sessions (table "siswa_ujians"). Single-row reads give an empty record
// (empty id) and no error when nothing matches; Update writes every column.
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/siswa_ujian.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class SiswaUjianRepository {
 public:
  virtual ~SiswaUjianRepository() = default;
  virtual domain::Error Save(const domain::Context& ctx, const domain::SiswaUjian& s) = 0;
  virtual domain::Error Update(const domain::Context& ctx, const domain::SiswaUjian& s) = 0;
  virtual domain::Result<domain::SiswaUjian> FindById(const domain::Context& ctx, const std::string& id) = 0;
  // Every session of the schedule, no order.
  virtual domain::Result<std::vector<domain::SiswaUjian>> FindByJadwalId(const domain::Context& ctx,
                                                                         const std::string& jadwal_id) = 0;
  virtual domain::Error UpdateTx(db::Tx& tx, const domain::SiswaUjian& s) = 0;
};

std::shared_ptr<SiswaUjianRepository> NewSiswaUjianRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
