#pragma once
#include <string>
#include <vector>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/jurusan.hpp"

namespace service {

class JurusanService {
 public:
  explicit JurusanService(container::Repository repo) : repo_(std::move(repo)) {}
  domain::Error Delete(const domain::Context& ctx, const std::string& id);
  // Every department, sorted by name; [] when there is none.
  domain::Result<std::vector<dto::JurusanData>> Select(const domain::Context& ctx);
  domain::Error Store(const domain::Context& ctx, const dto::JurusanReq& req);
  // `req.id` names the department.
  domain::Error Update(const domain::Context& ctx, const dto::JurusanReq& req);

 private:
  container::Repository repo_;
};

}  // namespace service
