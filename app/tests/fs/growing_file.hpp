#pragma once
// A writer that keeps extending a file while the file commands read it: from the first read
// of the file on (inotify's IN_ACCESS), it grows the file by 1 MiB at a time until it is
// stopped or the file has grown by `cap` bytes. The growth is a hole (ftruncate), so no disk
// is used whatever a reader that follows it reads.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "kf_core/util/unique_fd.hpp"

namespace kelpforge_app_lib::fs::testing {

class GrowingFile {
 public:
  GrowingFile(const std::filesystem::path& path, std::uint64_t cap)
      : watch_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), file_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) {
    if (!watch_ || !file_ || ::inotify_add_watch(watch_.get(), path.c_str(), IN_ACCESS) < 0)
      throw std::runtime_error("cannot watch " + path.string());
    thread_ = std::thread([this, cap] { grow(cap); });
  }
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;
  ~GrowingFile() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t grown() const { return grown_.load(); }

 private:
  void grow(std::uint64_t cap) {
    pollfd pfd{watch_.get(), POLLIN, 0};
    while (!stop_.load()) {
      if (::poll(&pfd, 1, 20) > 0) break;
    }
    struct stat st {};
    if (::fstat(file_.get(), &st) != 0) return;
    constexpr std::uint64_t kStep = 1 << 20;
    while (!stop_.load() && grown_.load() < cap) {
      if (::ftruncate(file_.get(), st.st_size + static_cast<off_t>(grown_.load() + kStep)) != 0) return;
      grown_ += kStep;
    }
  }

  kf_core::util::UniqueFd watch_;
  kf_core::util::UniqueFd file_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> grown_{0};
  std::thread thread_;
};

}  // namespace kelpforge_app_lib::fs::testing
