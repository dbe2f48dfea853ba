#pragma once
// Participant login tokens. For now only the look-up behind the participant
// guard; the participant login itself lands with exam delivery.
#include <string>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/identity.hpp"

namespace service {

class AuthPesertaService {
 public:
  AuthPesertaService(container::Repository repo, container::Helper helper)
      : repo_(std::move(repo)), helper_(std::move(helper)) {}

  // The participant behind a token: general cache "x-peserta:" + hash, else
  // the participant whose stored token hash matches (then cached). Every
  // field empty when none matches or a read fails.
  domain::PesertaData ValidateToken(const domain::Context& ctx, const std::string& token);

 private:
  container::Repository repo_;
  container::Helper helper_;
};

inline std::string PesertaCacheKey(const std::string& hash) { return "x-peserta:" + hash; }

}  // namespace service
