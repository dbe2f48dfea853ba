#pragma once
// Exam results for administrators: the paged list, the preview of one result
// with its answers, and regeneration of a schedule's results.
#include <memory>
#include <string>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/hasil_ujian.hpp"
#include "dto/pagination.hpp"
#include "util/json.hpp"

namespace container {
struct Repository;
struct Helper;
}  // namespace container

namespace service {

class HasilUjianService {
 public:
  virtual ~HasilUjianService() = default;
  // The page of `HasilUjianData` items (the pagination record as JSON).
  virtual domain::Result<util::Json> Index(const domain::Context& ctx, const dto::QueryHasilUjian& q) = 0;
  // `HasilUjianPreviewData`: "resume" and "answers".
  virtual domain::Result<util::Json> Show(const domain::Context& ctx, const std::string& id) = 0;
  // Every result of the schedule scored afresh, hundreds of sessions per
  // transaction; each session ends rescored whole or as it was.
  virtual domain::Error Regenerate(const domain::Context& ctx, const std::string& jadwal_id) = 0;
};

std::shared_ptr<HasilUjianService> NewHasilUjianService(const container::Repository& repo,
                                                        const container::Helper& help);

}  // namespace service
