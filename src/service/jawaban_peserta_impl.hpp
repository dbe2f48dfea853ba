#pragma once
// The answer-sheet service's state, shared by its two source files: delivery
// (jawaban_peserta.cpp) and the participant's writes (jawaban_peserta_submit.cpp).
#include <mutex>
#include <string>
#include <unordered_set>

#include "service/jawaban_peserta.hpp"

namespace service {

// Seconds after the end of an exam during which writes are still taken, for
// answers that were on their way when the time ran out.
inline constexpr std::int64_t kAnswerGraceSeconds = 15;

class jawabanPesertaService final : public JawabanPesertaService {
 public:
  jawabanPesertaService(container::Repository repo, container::Helper helper, config::Config cfg)
      : repo_(std::move(repo)), helper_(std::move(helper)), cfg_(std::move(cfg)) {}

  domain::Result<dto::DeltaRes> Index(const domain::Context& ctx) override;
  domain::Error Store(const domain::Context& ctx, const std::string& id, const std::string& jawab) override;
  domain::Error Doubt(const domain::Context& ctx, const std::string& id, bool ragu) override;
  domain::Result<dto::UploadAnswerRes> Upload(const domain::Context& ctx, const std::string& id,
                                              const std::string& base64) override;

 private:
  // Insert-if-absent on the lock map; false when the key is held.
  bool TryLock(const std::string& key);
  void Unlock(const std::string& key);

  container::Repository repo_;
  container::Helper helper_;
  config::Config cfg_;
  std::mutex mu_;
  std::unordered_set<std::string> locks_;
};

}  // namespace service
