#include "kf_webview/fatal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

namespace kf_webview {

namespace {

std::string current_thread_name() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
  return name;
}

std::string_view relative_source_path(std::string_view file) {
  // Show the path from the repository root, not the build machine's checkout location.
  for (std::string_view root : {"/app/", "/packages/", "/tools/"}) {
    if (auto at = file.rfind(root); at != std::string_view::npos) return file.substr(at + 1);
  }
  return file;
}

}  // namespace

void write_fatal_report(std::string_view message, std::source_location where) {
  std::string thread = current_thread_name();
  // The main thread carries the program's name; report it as "main".
  if (getpid() == gettid()) thread = "main";
  const std::string report = fmt::format("thread '{}' panicked at {}:{}:{}:\n{}\n", thread,
                                         relative_source_path(where.file_name()), where.line(), where.column(), message);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kf_webview
