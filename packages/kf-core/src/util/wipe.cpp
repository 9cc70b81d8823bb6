#include "kf_core/util/wipe.hpp"

#include <openssl/crypto.h>

namespace kf_core::util {

void wipe(void* data, std::size_t size) noexcept {
  if (size != 0) OPENSSL_cleanse(data, size);
}

void wipe(std::string& text) noexcept {
  // Growing to the capacity never reallocates, and makes the spare bytes part of the string
  // so that they are overwritten too.
  text.resize(text.capacity());
  wipe(text.data(), text.size());
  text.clear();
}

}  // namespace kf_core::util
