#pragma once
#include <map>
#include <string>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"

namespace service {

class InfoFeatureService {
 public:
  InfoFeatureService(container::Repository repo, container::Helper helper)
      : repo_(std::move(repo)), helper_(std::move(helper)) {}
  // Feature code to the public URL of its file; the last row of a code wins.
  domain::Result<std::map<std::string, std::string>> Index(const domain::Context& ctx);

 private:
  container::Repository repo_;
  container::Helper helper_;
};

struct MatrixData {
  std::string server_time;
  std::string server_host;
  std::string zub_version;
};

class MatrixService {
 public:
  domain::Result<MatrixData> Index(const domain::Context& ctx);
};

}  // namespace service
