#pragma once
// Exam events: select list, list with their schedules, create, rename, delete.
#include <optional>
#include <string>
#include <vector>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/event.hpp"

namespace service {

class EventService {
 public:
  explicit EventService(container::Repository repo) : repo_(std::move(repo)) {}
  // Newest first; nullopt (JSON null) when there is no event.
  domain::Result<std::optional<std::vector<dto::EventUjianData>>> Select(const domain::Context& ctx);
  // Newest first, each with its schedules by date; [] when there is no event.
  domain::Result<std::vector<dto::EventUjianView1>> Index(const domain::Context& ctx);
  domain::Error Store(const domain::Context& ctx, const dto::EventUjianReq& req);
  // `req.id` names the event.
  domain::Error Update(const domain::Context& ctx, const dto::EventUjianReq& req);
  // Only the event row goes; its schedules and seats keep its id.
  domain::Error Delete(const domain::Context& ctx, const std::string& id);

 private:
  container::Repository repo_;
};

}  // namespace service
