#pragma once
// Every setting held in the general cache under "zub-setting:" + code, so hot
// paths (the exam-browser guard, participant login) never read the table.
#include <string>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"

namespace helper {

class SettingSingletonHelper {
 public:
  explicit SettingSingletonHelper(container::Repository repo) : repo_(std::move(repo)) {}

  // Loads every row of the settings table into the cache.
  domain::Error Load(const domain::Context& ctx);
  // Re-reads one code; a code without row keeps its cached value.
  domain::Error Reload(const domain::Context& ctx, const std::string& code);
  // The cached value; the empty text when the code was never loaded.
  std::string Get(const domain::Context& ctx, const std::string& code);

 private:
  container::Repository repo_;
};

}  // namespace helper
