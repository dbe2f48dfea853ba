#pragma once
// An exam device: one installation of an exam client, known by the device id
// the client chooses (table "devices").
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct Device {
  std::string id;                         // UUID made at the first registration
  std::optional<std::string> peserta_id;  // the participant bound at login; NULL when unbound
  std::string device_id;                  // the client's own key for the device
  std::string device_os;
  std::string device_name;  // "ChromeExtQuorvaneCBT" marks the browser-extension client
  std::string ip_address;
  std::int64_t out_count = 0;  // losses of focus since the latest registration or block
  std::optional<util::Time> last_verified_at;
  std::optional<util::Time> created_at;
};

BOOST_DESCRIBE_STRUCT(Device, (),
                      (id, peserta_id, device_id, device_os, device_name, ip_address, out_count, last_verified_at,
                       created_at))

// The marker name of the browser-extension client; only a registration that
// presents the exam-browser secret may store it.
inline constexpr const char* kExtensionDeviceName = "ChromeExtQuorvaneCBT";

}  // namespace domain
