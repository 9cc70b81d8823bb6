#include <charconv>
#include <chrono>
#include <string_view>

#include "protocol.hpp"

namespace kelpforge_headless {

namespace {

// A whole number of milliseconds from 1 to the default (the longest a call may take).
std::expected<std::chrono::milliseconds, std::string> read_timeout(std::string_view text) {
  long long ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0 ||
      ms > kf_platform::kDefaultSecretServiceTimeout.count()) {
    return std::unexpected("--secret-service-timeout-ms needs a whole number from 1 to 10000, not \"" +
                           std::string(text) + "\"");
  }
  return std::chrono::milliseconds(ms);
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(int argc, char** argv) {
  CommandLine line;
  line.options.secret_store.kind = kelpforge_app_lib::SecretStoreChoice::Kind::Memory;
  if (argc > 0) line.launch_args.emplace_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--api-base" || arg == "--secret-store" || arg == "--secret-service-timeout-ms") {
      if (i + 1 >= argc) return std::unexpected(std::string(arg) + " needs a value");
      const std::string value = argv[++i];
      auto& store = line.options.secret_store;
      if (arg == "--api-base") {
        line.options.api_base_url = value;
      } else if (arg == "--secret-service-timeout-ms") {
        auto timeout = read_timeout(value);
        if (!timeout) return std::unexpected(timeout.error());
        store.service_timeout = *timeout;
      } else {
        const auto timeout = store.service_timeout;
        store = kf_platform::SecretStoreChoice::from_setting(value);
        store.service_timeout = timeout;
      }
      continue;
    }
    line.launch_args.emplace_back(arg);
  }
  return line;
}

}  // namespace kelpforge_headless
