// JSON request bodies read into records (the handlers' first step). Input: a
// request body.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "dto/media.hpp"
#include "dto/setting.hpp"
#include "dto/user.hpp"
#include "service/shortcut.hpp"
#include "util/json_record.hpp"
#include "util/validation.hpp"

// Reads the same text into four unrelated shapes, three records and one list, so a single input
// exercises several sets of fields. A failed read does not stop the ones after it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  dto::UserReq user;
  // The rules run only on a user that was read successfully.
  if (util::FromJsonText(text, user)) util::ValidateCheck(user);
  dto::CreateMediaReq media;
  util::FromJsonText(text, media);
  std::vector<dto::SettingData> settings;
  util::FromJsonText(text, settings);
  service::ShortcutRequest shortcut;
  util::FromJsonText(text, shortcut);
  return 0;
}
