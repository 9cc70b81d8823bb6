/*
 * Splits the program's arguments into the harness's own options and the launch's argument list.
 * One index runs through argv: the first loop reads options until a plain argument or "--" stops
 * it, and the second copies what is left, unread, behind the program path. A bad option or value
 * ends the parse with an error text, so the caller gets no half-filled result.
 */
#include <charconv>
#include <chrono>
#include <string_view>

#include "protocol.hpp"

namespace kelpforge_headless {

namespace {

// A whole number of milliseconds from 1 to the default (the longest a call may take).
std::expected<std::chrono::milliseconds, std::string> read_timeout(std::string_view text) {
  // from_chars takes no leading space or plus sign and stops at the first character that does not
  // fit, so "500ms" leaves end short of the text and is refused. A minus sign does parse, which is
  // why the range check has to catch negative numbers as well as 0.
  long long ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0 ||
      ms > kf_platform::kDefaultSecretServiceTimeout.count()) {
    // The 10000 here and in usage_text() is written out while the check uses the constant, so a
    // change of the constant has to reach both texts.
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
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The first argument that is no option begins the launch's own; "--" only ends the options.
    if (!arg.starts_with('-') || arg == "-") break;
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--help" || arg == "-h") {
      line.help = true;
      return line;
    }
    if (arg != "--api-base" && arg != "--secret-store" && arg != "--secret-service-timeout-ms") {
      return std::unexpected("unknown option " + std::string(arg) + " (--help lists the options)");
    }
    // The next argument is the value whatever it looks like: "--api-base --help" sets the base to
    // "--help".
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
      // The assignment replaces the whole choice, its timeout included; putting the earlier
      // timeout back lets the two options come in either order.
      const auto timeout = store.service_timeout;
      store = kf_platform::SecretStoreChoice::from_setting(value);
      store.service_timeout = timeout;
    }
  }
  for (; i < argc; ++i) line.launch_args.emplace_back(argv[i]);
  return line;
}

// main() hands data() to fputs, so this has to stay a null-terminated literal.
std::string_view usage_text() {
  return "usage: kelpforge-headless [OPTION]... [LAUNCH ARGUMENT]...\n"
         "The application on the headless backend, driven by JSON lines on standard input (one answer\n"
         "line each on standard output; see app/headless/protocol.hpp). The options come first; the\n"
         "first argument that is no option, and everything after it (or after \"--\"), is the launch's\n"
         "own argument list, as a deep link or a second launch would pass it.\n"
         "\n"
         "  --api-base URL                   API base of the remote-desktop and relay commands\n"
         "                                   (the compiled-in stage's by default)\n"
         "  --secret-store DIR|none|memory|secret-service\n"
         "                                   credential store: files under DIR, never available,\n"
         "                                   memory (the default), or the session's Secret Service\n"
         "                                   (the store the shipped program uses)\n"
         "  --secret-service-timeout-ms N    how long one Secret Service call may take before it is\n"
         "                                   given up, 1 to 10000 (the default)\n"
         "  -h, --help                       print this and exit\n";
}

}  // namespace kelpforge_headless
