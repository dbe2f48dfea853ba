#pragma once
// The explicit participant list of one schedule, kept by administrators.
#include <string>
#include <vector>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/jadwal.hpp"

namespace service {

class JadwalPesertaMasterService {
 public:
  explicit JadwalPesertaMasterService(container::Repository repo) : repo_(std::move(repo)) {}
  // The listed participants, newest participant first; [] for an unknown schedule.
  domain::Result<std::vector<dto::JadwalPesertaMasterData>> Index(const domain::Context& ctx,
                                                                  const std::string& jadwal_id);
  // Lists the holders of the exam numbers; refuses the whole list when one is
  // already listed ("peserta [%s] telah ada di jadwal ujian").
  domain::Error Store(const domain::Context& ctx, const std::string& jadwal_id,
                      const std::vector<std::string>& no_ujian);
  domain::Error Delete(const domain::Context& ctx, const std::vector<std::string>& ids);

 private:
  container::Repository repo_;
};

}  // namespace service
