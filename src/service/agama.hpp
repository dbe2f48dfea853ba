#pragma once
#include <vector>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/agama.hpp"

namespace service {

class AgamaService {
 public:
  explicit AgamaService(container::Repository repo) : repo_(std::move(repo)) {}
  // Every religion, sorted by name; [] when there is none.
  domain::Result<std::vector<dto::AgamaData>> Select(const domain::Context& ctx);

 private:
  container::Repository repo_;
};

}  // namespace service
