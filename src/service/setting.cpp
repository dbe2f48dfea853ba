/*
 * Reads and writes run-time settings whose handling depends on the ending of their code: one
 * suffix marks image paths, another HTML text, and other values pass unchanged. Update turns
 * incoming values into their stored form, an image path or HTML with a placeholder for the asset
 * address. Present does the reverse for PackagedSetting and Show. PackagedSetting and
 * ValidateSecret read through the settings singleton, while Show reads the rows directly, so
 * Update must reload each code in the singleton after writing its row.
 */
#include "service/setting.hpp"

#include <openssl/crypto.h>

#include "helper/setting_singleton.hpp"
#include "helper/storage.hpp"
#include "repository/setting.hpp"
#include "util/banner.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace service {
namespace {

constexpr std::string_view kImageSuffix = "_1712LGX";
constexpr std::string_view kHtmlSuffix = "_PARSEDXX88";
constexpr const char* kFinishCode = "EXAM_TEXT_FINISH_PARSEDXX88";
constexpr const char* kFinishText =
    "<p>Ujian ini hanyalah salah satu dari banyak langkah yang akan kalian lalui. Dan <strong>hari ini</strong>, "
    "kalian membuktikan bahwa kalian mampu. Banggalah pada diri kalian sendiri!</p>";

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the suffix.
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" in "aba" gives "aabaa". An empty search text would match at
// every position, hence the early return.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

// The lists are function statics, so the returned pointer stays valid after the call. An unknown
// package gives null, which the caller must test.
const std::vector<std::string>* PackageCodes(const std::string& pc) {
  static const std::vector<std::string> admin = {"INSTANT_NAME", "INSTANT_CITY", "INSTANT_LOGO_1712LGX",
                                                 "INSTANT_KOP_1712LGX"};
  static const std::vector<std::string> exam = {"INSTANT_NAME",
                                                "INSTANT_CITY",
                                                "INSTANT_LOGO_1712LGX",
                                                "EXAM_TEXT_WELCOME_PARSEDXX88",
                                                "EXAM_TEXT_FINISH_PARSEDXX88",
                                                "EXAM_THEME",
                                                "SECRET_ZUB_LOGOUT_ACTIVE",
                                                "AUTO_BLOCK"};
  if (pc == kPackageDashboardAdmin) return &admin;
  if (pc == kPackageExamSite) return &exam;
  return nullptr;
}

}  // namespace

std::string SettingService::Present(const std::string& code, const std::string& value) const {
  if (value.empty()) return value;
  if (EndsWith(code, kImageSuffix)) return helper_.StorageHelper->GetAssetURL(value);
  if (EndsWith(code, kHtmlSuffix)) return util::TemplateReplace(value, {{"BaseURL", cfg_.Server.ServerAssetURL}});
  return value;
}

domain::Result<std::vector<dto::SettingData>> SettingService::PackagedSetting(const domain::Context& ctx,
                                                                              const std::string& pc) {
  const auto* codes = PackageCodes(pc);
  if (!codes) return domain::Error::New("package setting not found");
  std::vector<dto::SettingData> out;
  for (const auto& code : *codes) {
    std::string value = Present(code, helper_.SettingSingletonHelper->Get(ctx, code));
    // The fallback is tested after Present and therefore reaches the client exactly as written
    // above, without placeholder replacement.
    if (code == kFinishCode && value.empty()) value = kFinishText;
    out.push_back({code, value});
  }
  // These entries come from the configuration or are fixed, not from stored settings, and are
  // added to either package.
  out.push_back({"SOCKET_ACTIVE", cfg_.Server.WebSocketActive ? "Y" : "N"});
  out.push_back({"AI_ACTIVE", cfg_.OpenAI.Active ? "Y" : "N"});
  out.push_back({"ZUB_VERSION", util::kVersion});
  out.push_back({"INSTANT_EDITABLE", "Y"});
  return out;
}

domain::Result<std::vector<dto::SettingData>> SettingService::Show(const domain::Context& ctx,
                                                                   const std::vector<std::string>& codes) {
  auto rows = repo_.SettingRepository->FindByCodes(ctx, codes);
  if (!rows.ok()) return util::Logged(ctx, "[ID:201222-2-087023]", rows.err);
  std::vector<dto::SettingData> out;
  // The answer follows the rows found, not the codes asked for.
  for (const auto& r : rows.value) out.push_back({r.code, Present(r.code, r.value)});
  return out;
}

domain::Error SettingService::Update(const domain::Context& ctx, const std::vector<dto::SettingData>& items) {
  for (const auto& item : items) {
    std::string value = item.value;
    // Declared outside the image branch so that the guard lives until the row update below has
    // succeeded; leaving on a failed update skips Keep.
    std::optional<helper::StoredFile> stored_image;
    if (EndsWith(item.code, kImageSuffix) && !value.empty()) {
      auto stored = helper_.StorageHelper->StoreBase64Image(ctx, "zub-setting", value);
      if (!stored.ok()) return util::Logged(ctx, "[ID:201223-1-029023]", stored.err);
      value = stored.value;
      stored_image.emplace(*helper_.StorageHelper, stored.value);
    }
    // Storing the placeholder lets saved HTML follow a later change of the asset address. With the
    // address "A/", the text "src=A/x.png" is stored as "src={{.BaseURL}}x.png".
    if (EndsWith(item.code, kHtmlSuffix) && !cfg_.Server.ServerAssetURL.empty())
      value = ReplaceAll(value, cfg_.Server.ServerAssetURL, "{{.BaseURL}}");
    // Items are written one by one, so those before a failing item stay updated.
    if (auto err = repo_.SettingRepository->Update(ctx, item.code, value)) {
      return util::Logged(ctx, "[ID:201222-1-509023]", err);
    }
    if (stored_image) stored_image->Keep();  // the row names it now
    if (auto err = helper_.SettingSingletonHelper->Reload(ctx, item.code)) {
      return util::Logged(ctx, "[ID:1712502544]", err);
    }
  }
  return {};
}

domain::Error SettingService::ValidateSecret(const domain::Context& ctx, const std::string& secret) {
  std::string want = helper_.SettingSingletonHelper->Get(ctx, "SECRET_ZUB_BROWSER");
  // CRYPTO_memcmp reads the same number of bytes from both buffers, so the lengths must be
  // compared first. Its running time does not tell where the bytes differ. An unset secret refuses
  // every input.
  if (!want.empty() && want.size() == secret.size() && CRYPTO_memcmp(want.data(), secret.data(), want.size()) == 0)
    return {};
  return domain::Error::New("validating secret failed");
}

}  // namespace service
