#pragma once
#include <memory>
#include <string>
#include <vector>

#include "domain/agama.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"

namespace db { class Pool; }

namespace repository {

// The religions: filled from outside, only read here.
class AgamaRepository {
 public:
  virtual ~AgamaRepository() = default;
  // Every row ordered by name.
  virtual domain::Result<std::vector<domain::Agama>> Find(const domain::Context& ctx) = 0;
  virtual domain::Result<std::vector<domain::Agama>> FindByCodes(const domain::Context& ctx,
                                                                 const std::vector<std::string>& codes) = 0;
  // An empty record when none.
  virtual domain::Result<domain::Agama> FindById(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Result<std::vector<domain::Agama>> FindByIds(const domain::Context& ctx,
                                                               const std::vector<std::string>& ids) = 0;
};

std::shared_ptr<AgamaRepository> NewAgamaRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
