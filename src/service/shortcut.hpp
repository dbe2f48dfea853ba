#pragma once
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"

namespace service {

// Body of the create route; every key optional, no rules.
struct ShortcutRequest {
  std::string name;
  std::string destination;
  std::string icon64;  // PNG or JPEG data URL; empty: no icon
};
BOOST_DESCRIBE_STRUCT(ShortcutRequest, (), (name, destination, icon64))

struct ShortcutData {
  std::string id;
  std::string name;
  std::string destination;
  std::string icon;  // asset URL, or "" without an icon
};
BOOST_DESCRIBE_STRUCT(ShortcutData, (), (id, name, destination, icon))

// An administrator's own shortcuts; the owner is always the caller.
class ShortcutService {
 public:
  ShortcutService(container::Repository repo, container::Helper helper) : repo_(std::move(repo)), helper_(std::move(helper)) {}
  domain::Error Create(const domain::Context& ctx, const ShortcutRequest& req);
  domain::Error Delete(const domain::Context& ctx, const std::string& id);
  domain::Result<std::vector<ShortcutData>> Index(const domain::Context& ctx);

 private:
  container::Repository repo_;
  container::Helper helper_;
};

}  // namespace service
