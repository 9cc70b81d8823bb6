#pragma once
// The fatal-error report: names the thread, the source location and the message, on
// standard error.
//
//   thread 'main' panicked at app/src/lib/run.cpp:42:7:
//   error while running the application: ...

#include <source_location>
#include <string_view>

namespace kf_webview {

void write_fatal_report(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace kf_webview
