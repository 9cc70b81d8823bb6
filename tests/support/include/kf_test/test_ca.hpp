#pragma once
// A throw-away certificate authority made with `openssl req` in a sandbox directory, and
// leaf certificates it signs. Removed with the object. ok() is false when openssl failed; a
// sandbox that cannot be made throws, as every kf_test::TempDir does.

#include <string>

#include "kf_test/scoped_env.hpp"
#include "kf_test/temp_dir.hpp"

namespace kf_test {

class TestCa {
 public:
  explicit TestCa(const std::string& name = "Kelpforge Test CA");
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_; }
  std::string ca_cert() const { return dir_ + "/ca.pem"; }

  struct Leaf {
    std::string cert;
    std::string key;
    bool ok = false;
  };
  // A server certificate with the given subjectAltName text ("DNS:localhost,IP:127.0.0.1").
  Leaf issue(const std::string& stem, const std::string& subject_alt_names);

 private:
  TempDir sandbox_;
  std::string dir_;
  bool ok_ = false;
};

// Sets SSL_CERT_FILE for the life of the object (and restores the old value).
class ScopedCertFile : public ScopedEnv {
 public:
  explicit ScopedCertFile(const std::string& path) : ScopedEnv("SSL_CERT_FILE", path) {}
};

}  // namespace kf_test
