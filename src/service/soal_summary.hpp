#pragma once
// Question statistics: each generation adds one row per question that has
// answer rows, keeping the rows of earlier generations.
#include <memory>
#include <string>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"

namespace service {

class SoalSummaryService {
 public:
  virtual ~SoalSummaryService() = default;
  // Nothing is written for a bank without answer rows; an unknown bank gives
  // ErrDataNotFound. Generations of one bank run one at a time.
  virtual domain::Error Generate(const domain::Context& ctx, const std::string& id) = 0;
};

std::shared_ptr<SoalSummaryService> NewSoalSummary(container::Repository repo);

}  // namespace service
