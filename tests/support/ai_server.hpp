#pragma once
// Tests of the AI features against the real binary: the fake chat-completion
// vendor lives through the test, while the server (and its database) can be
// started again with other settings.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "fakes/fake_vendor.hpp"
#include "support/harness.hpp"

namespace qvtest {

class AiServerTest : public ::testing::Test {
 protected:
  using Settings = std::map<std::string, std::string>;

  void SetUp() override {
    REQUIRE_DB();
    vendor = std::make_unique<FakeVendor>();
    Start({});
  }

  // A new server (and database) with these settings over the test's own and
  // the vendor's; then the test's rows.
  void Start(const Settings& env) {
    Settings all{
        {"OPEN_AI_ACTIVE", "true"},
        {"OPEN_AI_MODEL", "gpt-4o-mini"},
        {"OPEN_AI_FIRST_VENDOR_URL", vendor->BaseUrl()},
    };
    for (const auto& [k, v] : Own()) all[k] = v;
    for (const auto& [k, v] : env) all[k] = v;
    server.reset();
    server = std::make_unique<Server>(all);
    admin = CreateAdmin(server->Database());
    Seed();
  }

  // The settings every server of the test has (at least the access key).
  virtual Settings Own() const = 0;
  // Rows every server of the test starts with.
  virtual void Seed() {}

  std::string Sql(const std::string& q) const { return qvtest::Sql(server->Database(), q); }

  std::unique_ptr<FakeVendor> vendor;
  std::unique_ptr<Server> server;
  Admin admin;
};

}  // namespace qvtest
