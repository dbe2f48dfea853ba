#pragma once
// Run-time settings: the public packages, reading and writing codes, and the
// exam-browser secret check.
#include <string>
#include <vector>

#include "config/config.hpp"
#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/setting.hpp"

namespace service {

inline constexpr const char* kPackageDashboardAdmin = "vvFPPTu-dashboard-admin";
inline constexpr const char* kPackageExamSite = "or1F6hqi-exam-site";

class SettingService {
 public:
  SettingService(container::Repository repo, container::Helper helper, config::Config cfg)
      : repo_(std::move(repo)), helper_(std::move(helper)), cfg_(std::move(cfg)) {}

  domain::Result<std::vector<dto::SettingData>> PackagedSetting(const domain::Context& ctx, const std::string& pc);
  domain::Result<std::vector<dto::SettingData>> Show(const domain::Context& ctx, const std::vector<std::string>& codes);
  domain::Error Update(const domain::Context& ctx, const std::vector<dto::SettingData>& items);
  // No error when the secret equals the non-empty "SECRET_ZUB_BROWSER".
  domain::Error ValidateSecret(const domain::Context& ctx, const std::string& secret);

 private:
  // Image paths become asset URLs and "{{.BaseURL}}" in HTML the asset address.
  std::string Present(const std::string& code, const std::string& value) const;
  container::Repository repo_;
  container::Helper helper_;
  config::Config cfg_;
};

}  // namespace service
