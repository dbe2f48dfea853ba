#pragma once
// The participant's answer sheet: its delivery (the paper built once, the
// clock, the current part) and the participant's writes to it (answers,
// unsure marks, essay photos). The participant is always the one the guard
// stored in the context.
#include <memory>
#include <string>

#include "config/config.hpp"
#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/jawaban_peserta.hpp"

namespace service {

class JawabanPesertaService {
 public:
  virtual ~JawabanPesertaService() = default;

  // The current part of the running exam. Builds and stores the whole paper
  // on the first call (once per participant and schedule, whatever runs
  // alongside), writes the remaining time, and finishes the exam when its
  // time is over. ErrUjianNotFound without a running session;
  // ErrRaceConditionError while another delivery of the participant runs.
  virtual domain::Result<dto::DeltaRes> Index(const domain::Context& ctx) = 0;
  // Stores the answer on the participant's row of the running session.
  // ErrUjianNotFound (no running session, no such row, question gone),
  // ErrUjianInvalid (the session's time is over), ErrAnswerInvalid (shape).
  virtual domain::Error Store(const domain::Context& ctx, const std::string& id, const std::string& jawab) = 0;
  // Sets or clears the unsure mark; refusals as Store.
  virtual domain::Error Doubt(const domain::Context& ctx, const std::string& id, bool ragu) = 0;
  // Adds a photo to the participant's essay row of the running session.
  virtual domain::Result<dto::UploadAnswerRes> Upload(const domain::Context& ctx, const std::string& id,
                                                      const std::string& base64) = 0;
};

std::shared_ptr<JawabanPesertaService> NewJawabanPesertaService(container::Repository repo, container::Helper helper,
                                                                config::Config cfg);

}  // namespace service
