#pragma once
// A participant's own results, as the exam routes list them. The results
// subsystem provides the implementation.
#include <memory>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "domain/context.hpp"
#include "domain/error.hpp"

namespace container {
struct Repository;
}

namespace service {

struct HasilUjianShort {
  std::string id;      // the result id
  std::string ujian;   // the schedule's alias
  double check_point = 0;  // the final score
};
BOOST_DESCRIBE_STRUCT(HasilUjianShort, (), (id, ujian, check_point))

class HasilUjianPesertaService {
 public:
  virtual ~HasilUjianPesertaService() = default;
  // The participant's results whose schedule lets results be viewed.
  virtual domain::Result<std::vector<HasilUjianShort>> Index(const domain::Context& ctx,
                                                             const std::string& peserta_id) = 0;
};

// `hasilUjianPesertaService`: one line per result of a schedule that still
// exists and has view_result on, in the order the results are read; [] when
// none.
std::shared_ptr<HasilUjianPesertaService> NewHasilUjianPesertaService(const container::Repository& repo);

}  // namespace service
