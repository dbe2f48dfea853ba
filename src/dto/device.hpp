#pragma once
// Device registration and verification bodies, and the device as monitors see it.
#include <string>

#include <boost/describe.hpp>

namespace dto {

struct DeviceReq {
  std::string device_id;
  std::string device_os;
  std::string device_name;
  std::string IpAddress;  // not from JSON: the client address
  std::string PesertaId;  // not from JSON: the pupil whose login token came with it ("" when none)
};
BOOST_DESCRIBE_STRUCT(DeviceReq, (), (device_id, device_os, device_name))

struct DeviceVerifiedReq {
  std::string device_id;
};
BOOST_DESCRIBE_STRUCT(DeviceVerifiedReq, (), (device_id))

struct DeviceData {
  bool is_active = false;
  bool is_focus = false;
  std::string device_os;
  std::string device_name;
  std::string ip_address;
  std::string peserta_id;  // empty when unbound
};
BOOST_DESCRIBE_STRUCT(DeviceData, (), (is_active, is_focus, device_os, device_name, ip_address, peserta_id))

}  // namespace dto
