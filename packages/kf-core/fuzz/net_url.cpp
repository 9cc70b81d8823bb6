// Fuzz target: the URL parser never crashes, and what it accepts is usable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kf_core/net/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto url = kf_core::net::url::Url::parse(input);
  if (!url) {
    if (url.error().message().empty()) std::abort();
    return 0;
  }
  if (url->host.empty() || url->path.empty() || url->path.front() != '/') std::abort();
  if (url->websocket && url->port == 0 && url->host.empty()) std::abort();
  const std::string host = url->host_header();
  if (host.empty()) std::abort();
  return 0;
}
