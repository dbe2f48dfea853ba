#pragma once
// Finishing one exam session with its automatic scoring. Exam delivery calls
// it through the helper container's `EvaluationHelper`.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "util/time.hpp"

namespace helper {

// A session that RescoreAll left as it was, and why.
struct RescoreMiss {
  std::string id;
  bool no_session = false;  // the session could not be read or does not exist
  domain::Error err;
};

class EvaluateHelper {
 public:
  virtual ~EvaluateHelper() = default;
  // Closes the session `id` (status 3, finish time, remaining time), scores its
  // answers and inserts its result, in one transaction. A session already
  // finished is success and writes nothing; a missing session or schedule
  // answers domain::ErrUjianNotFound.
  virtual domain::Error FinishExam(const domain::Context& ctx, const std::string& id) = 0;
  // Scores the session `id` afresh, in one transaction: its result, its
  // correction log and the grading of its answers are replaced by what
  // finishing computes from the stored answers now. For a finished session
  // the finish time, the remaining time and the result's duration stay those
  // of the original finish; a session that is not finished is finished now,
  // as FinishExam does. On any failure nothing changes.
  virtual domain::Error Rescore(const domain::Context& ctx, const std::string& id) = 0;
  // Rescore of many sessions, each with the outcome Rescore gives it, but
  // hundreds in one transaction with set-based writes, so that a whole
  // schedule takes seconds. A batch that fails is rolled back whole and its
  // sessions are then rescored one at a time: a failure never leaves a
  // session half rescored. Answers the sessions left as they were.
  virtual std::vector<RescoreMiss> RescoreAll(const domain::Context& ctx, const std::vector<std::string>& ids) = 0;
};

}  // namespace helper

namespace container {
struct Repository;
}

namespace helper {

// `evaluateHelper` over the repository container; `clock` gives the finish
// instant (tests fix it to compare exact timings).
std::shared_ptr<EvaluateHelper> NewEvaluateHelper(const container::Repository& repo,
                                                  std::function<util::Time()> clock = util::Now);

}  // namespace helper
