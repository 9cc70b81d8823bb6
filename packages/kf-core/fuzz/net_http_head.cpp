// Fuzz target: the response head parser (status line, header lines, lossy UTF-8).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kf_core/net/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto head = kf_core::net::http::parse_response_head(input, "h");
  if (head) {
    // The status line parsed on its own gives the same status.
    const auto line_end = input.find("\r\n");
    const auto status = kf_core::net::http::parse_status_line(input.substr(0, line_end));
    if (status && *status != head->status) std::abort();
    for (const auto& [name, value] : head->headers)
      if (name.find("\r\n") != std::string::npos || value.find("\r\n") != std::string::npos) std::abort();
  } else if (head.error().message().rfind("invalid response from h: bad status line: \"", 0) != 0) {
    std::abort();
  }
  return 0;
}
