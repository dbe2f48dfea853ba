/*
 * Runs the fake Google service on loopback and writes credential files for it. The constructor
 * makes two RSA keys but gives the script the public numbers of the first alone; WriteCredential
 * chooses which private key goes into the file. Both keys live as long as the object.
 */
#include "fakes/google_docs.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "fakes/fake_process.hpp"
#include "support/harness.hpp"

namespace qvtest {

namespace {

std::string NewKeyPem(std::string* n_hex, std::string* e_hex) {
  EVP_PKEY* pkey = EVP_RSA_gen(2048);
  if (!pkey) throw std::runtime_error("EVP_RSA_gen");
  if (n_hex && e_hex) {
    BIGNUM *n = nullptr, *e = nullptr;
    // Given a null pointer, this call allocates the BIGNUM, which the caller must free.
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e);
    char* nh = BN_bn2hex(n);
    char* eh = BN_bn2hex(e);
    *n_hex = nh;
    *e_hex = eh;
    OPENSSL_free(nh);
    OPENSSL_free(eh);
    BN_free(n);
    BN_free(e);
  }
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // data points into the BIO's own buffer without a terminating NUL, so it is copied by length
  // before BIO_free.
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  EVP_PKEY_free(pkey);
  return pem;
}

const char* const kEmail = "importer@exam-tests.iam.example";

}  // namespace

FakeGoogle::FakeGoogle(const std::string& fixture_dir) {
  std::string n, e;
  pem_ = NewKeyPem(&n, &e);
  other_pem_ = NewKeyPem(nullptr, nullptr);
  port_ = FreePort();
  pid_ = StartFake("google_docs.py", {std::to_string(port_), n, e, kEmail, fixture_dir});
  // Up to 2400 tries 25 ms apart, about a minute, for the script to begin listening.
  for (int i = 0; i < 2400 && !CanConnect(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

FakeGoogle::~FakeGoogle() { StopFake(pid_); }

std::string FakeGoogle::WriteCredential(const std::string& path, bool other_key) const {
  nlohmann::json j = {{"type", "service_account"},
                      {"project_id", "exam-tests"},
                      {"private_key_id", "k1"},
                      {"private_key", other_key ? other_pem_ : pem_},
                      {"client_email", kEmail},
                      {"token_uri", Base() + "/token"}};
  // The temporary stream closes at the end of this statement, so its contents are flushed before
  // the path is returned.
  std::ofstream(path) << j.dump();
  return path;
}

}  // namespace qvtest
