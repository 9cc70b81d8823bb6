#pragma once
// A throw-away self-signed server certificate for 127.0.0.1, made with the openssl
// command in a temporary directory that goes with the object.

#include <string>

namespace kf_test {

class TestCert {
 public:
  TestCert();
  TestCert(const TestCert&) = delete;
  TestCert& operator=(const TestCert&) = delete;
  ~TestCert();

  bool ok() const { return ok_; }
  std::string cert() const { return dir_ + "/cert.pem"; }
  std::string key() const { return dir_ + "/key.pem"; }

 private:
  std::string dir_;
  bool ok_ = false;
};

}  // namespace kf_test
