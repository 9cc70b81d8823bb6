#pragma once
// SHA-256 over data that arrives in pieces.

#include <memory>
#include <string>
#include <string_view>

namespace kelpforge_app_lib::fs {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view bytes);
  // The digest as 64 lowercase hexadecimal characters; the stream is spent afterwards.
  std::string finish_hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace kelpforge_app_lib::fs
