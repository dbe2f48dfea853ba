#pragma once
// The fake Google token and Docs endpoints (google_docs.py beside this file)
// run on loopback.
#include <string>

namespace qvtest {

// The fake Google service on a free port, serving FIXTURE_DIR; killed when
// this goes out of scope.
class FakeGoogle {
 public:
  explicit FakeGoogle(const std::string& fixture_dir);
  ~FakeGoogle();
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;
  int Port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // A service-account key file for the key the fake checks; with `other_key`
  // one signed by a different key.
  std::string WriteCredential(const std::string& path, bool other_key = false) const;

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string pem_, other_pem_;
};

}  // namespace qvtest
