#include <string_view>

#include "protocol.hpp"

namespace kelpforge_headless {

std::expected<CommandLine, std::string> parse_command_line(int argc, char** argv) {
  CommandLine line;
  line.options.secret_store.kind = kelpforge_app_lib::SecretStoreChoice::Kind::Memory;
  if (argc > 0) line.launch_args.emplace_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--api-base" || arg == "--secret-store") {
      if (i + 1 >= argc) return std::unexpected(std::string(arg) + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--api-base") {
        line.options.api_base_url = value;
      } else if (value == "memory") {
        line.options.secret_store = {kelpforge_app_lib::SecretStoreChoice::Kind::Memory, {}};
      } else if (value == "none") {
        line.options.secret_store = {kelpforge_app_lib::SecretStoreChoice::Kind::Unavailable, {}};
      } else {
        line.options.secret_store = {kelpforge_app_lib::SecretStoreChoice::Kind::Directory, value};
      }
      continue;
    }
    line.launch_args.emplace_back(arg);
  }
  return line;
}

}  // namespace kelpforge_headless
