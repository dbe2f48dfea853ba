#pragma once
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/setting.hpp"

namespace db { class Pool; }

namespace repository {

class SettingRepository {
 public:
  virtual ~SettingRepository() = default;
  virtual domain::Result<std::vector<domain::Setting>> Find(const domain::Context& ctx) = 0;
  virtual domain::Result<std::vector<domain::Setting>> FindByCodes(const domain::Context& ctx,
                                                                   const std::vector<std::string>& codes) = 0;
  // Code and value of that row; two empty texts when none.
  virtual domain::Result<domain::Setting> FindByCode(const domain::Context& ctx, const std::string& code) = 0;
  // A code without row changes nothing.
  virtual domain::Error Update(const domain::Context& ctx, const std::string& code, const std::string& value) = 0;
};

std::shared_ptr<SettingRepository> NewSettingRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
