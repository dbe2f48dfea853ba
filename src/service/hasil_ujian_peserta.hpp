#pragma once
// A participant's own results: the score of each finished exam whose
// schedule lets participants see it.
#include <string>
#include <vector>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/hasil_ujian.hpp"

namespace service {

class HasilUjianPesertaService {
 public:
  explicit HasilUjianPesertaService(container::Repository repo) : repo_(std::move(repo)) {}
  // One line per result of a schedule that still exists and has view_result
  // on, in the order the results are read; [] when none.
  domain::Result<std::vector<dto::HasilUjianShort>> Index(const domain::Context& ctx, const std::string& peserta_id);

 private:
  container::Repository repo_;
};

}  // namespace service
