#pragma once
// kelpforge-headless: the application composed on the headless backend, driven by JSON lines.
//
// Each line of standard input is one request; each gets exactly one line on standard output,
// in order:
//   {"op":"invoke","cmd":C,"args":A,"window":"main","origin":"local"}
//       "window" and "origin" optional (defaults shown); "bytes_b64" (standard Base64) instead
//       of "args" sends a byte payload; "origin" may be "remote:<page URL>"; "top_frame"
//       (default true) false sends it from a sub-frame.
//       -> {"ok":V} | {"err":V} | {"timeout":true} after 60 s
//   {"op":"fetch","url":"/path?query"} -> {"status":N,"headers":{...},"body_b64":"..."}
//   {"op":"open_urls","urls":[...]}     -> {"ok":null} once handled (a deep-link report)
//   {"op":"close","window":L}           -> {"ok":null} once handled (a close request)
//   {"op":"windows"} -> {"ok":[{"label","url","title","width","height","max_width",
//                        "max_height","decorated","resizable","focused","visible"}...]}
//   {"op":"events"}  -> {"ok":[{"event","target","payload"}...]}   every event emitted so far
//   {"op":"evals"}   -> {"ok":[{"window","script"}...]}            every script evaluated
//   {"op":"opened"}  -> {"ok":["address"...]}                     every opener launch
//   anything else    -> {"error":"<why>"}
// End of input closes "main"; the process then ends as the application would.
// A launch while an instance of the same user runs (on the desktop or in this harness) is
// handed over to it, as the application's later launches are: the harness then answers no
// request, writes the application's line "Kelpforge is already running for this user; this
// launch was handed over to it" on standard error and ends with kHandedOverStatus.
//
// Command line: these options for tests, then the launch's arguments (the first argument that
// is no option, or everything after "--"; the program path is put first). An unknown option
// ends the harness with status 2 and a line naming it:
//   --api-base URL                   API base of the remote-desktop and relay commands
//   --secret-store DIR|none|memory|secret-service
//                                    credential store: files under DIR, never available,
//                                    memory (default), or the session's Secret Service (the
//                                    store the shipped program uses)
//   --secret-service-timeout-ms N    how long one Secret Service call may take before it is
//                                    given up, 1 to 10000 (the default)
//   -h, --help                       prints the options and ends with status 0

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lib/run_options.hpp"

namespace kelpforge_headless {

// The exit status after a hand-over to a running instance: not 0, since nothing was answered.
inline constexpr int kHandedOverStatus = 3;

struct CommandLine {
  std::vector<std::string> launch_args;  // program path first
  kelpforge_app_lib::RunOptions options;
  bool help = false;  // --help: print usage_text() and run nothing
};

// Separates the test options from the launch's arguments; an error text for an unknown option
// or a bad value.
std::expected<CommandLine, std::string> parse_command_line(int argc, char** argv);

// What --help prints.
std::string_view usage_text();

}  // namespace kelpforge_headless
