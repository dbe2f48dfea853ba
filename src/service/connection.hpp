#pragma once
// Focus and visibility reports of exam clients: passed to the monitors,
// counted on the reporting device, and at the configured limit the
// participant bound to the device is blocked.
#include <memory>
#include <string>

#include <boost/describe.hpp>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"

namespace service {

class AuthPesertaService;
class HubService;

struct FocusChange {
  std::string device_id;
  bool is_focus = false;
};
BOOST_DESCRIBE_STRUCT(FocusChange, (), (device_id, is_focus))

// MAX_COUNTER_OUT as the limit: its integer value, at least 1.
long long FocusLimit(const std::string& setting);

class ConnectionService {
 public:
  // `hub` is none while the websocket is switched off: reports then only count.
  ConnectionService(container::Repository repo, container::Helper help, std::shared_ptr<AuthPesertaService> auth,
                    std::shared_ptr<HubService> hub)
      : repo_(std::move(repo)), help_(std::move(help)), auth_(std::move(auth)), hub_(std::move(hub)) {}

  // AUTO_BLOCK is exactly "Y".
  bool AutoBlockActive(const domain::Context& ctx) const;

  struct Outcome {
    int status = 200;          // the bare status to answer
    domain::Error read_error;  // a failed device read: answered with the envelope
  };
  // One report. With `caller` set (the visibility route), a device bound to
  // another participant counts as unbound.
  Outcome Report(const domain::Context& ctx, const FocusChange& req, const std::string* caller);

 private:
  container::Repository repo_;
  container::Helper help_;
  std::shared_ptr<AuthPesertaService> auth_;
  std::shared_ptr<HubService> hub_;
};

}  // namespace service
