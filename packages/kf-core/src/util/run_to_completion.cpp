// Running a program to completion with both output streams captured up to a cap.

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "kf_core/util/child_process.hpp"

namespace kf_core::util {
namespace {

// What one stream has brought so far.
struct Captured {
  std::string& bytes;
  bool& over_cap;
};

// Keeps up to cap bytes of what one read brought, and notes when there was more; false at
// end of file or on an error (the descriptor is then closed), or when nothing is waiting.
bool read_some(UniqueFd& fd, Captured captured, std::size_t cap) {
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      const std::size_t room = cap - std::min(cap, captured.bytes.size());
      const std::size_t kept = std::min(room, static_cast<std::size_t>(n));
      captured.bytes.append(buffer.data(), kept);
      if (kept < static_cast<std::size_t>(n)) captured.over_cap = true;
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return false;
    fd.reset();
    return false;
  }
}

// Reads both streams until each is at end of file or, when the child's exit can be watched
// (exited is a pid descriptor), until the child has exited and what it wrote has been read:
// something the program started in the background that kept its streams open does not hold
// the wait up.
void drain(UniqueFd& out, UniqueFd& err, const UniqueFd& exited, ProcessOutput& output, std::size_t cap) {
  struct Stream {
    UniqueFd* fd;
    Captured captured;
  };
  const std::array<Stream, 2> streams{{{&out, {output.stdout_bytes, output.stdout_over_cap}},
                                       {&err, {output.stderr_bytes, output.stderr_over_cap}}}};
  for (;;) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    for (const auto& stream : streams) {
      if (stream.fd->get() >= 0) fds[count++] = pollfd{stream.fd->get(), POLLIN, 0};
    }
    if (count == 0) return;
    const nfds_t stream_count = count;
    if (exited.get() >= 0) fds[count++] = pollfd{exited.get(), POLLIN, 0};
    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (count > stream_count && fds[stream_count].revents != 0) {
      // The child is gone: take what is left in the pipes without waiting for more.
      for (const auto& stream : streams) {
        if (stream.fd->get() < 0) continue;
        const int flags = ::fcntl(stream.fd->get(), F_GETFL);
        if (flags >= 0) (void)::fcntl(stream.fd->get(), F_SETFL, flags | O_NONBLOCK);
        while (stream.fd->get() >= 0 && read_some(*stream.fd, stream.captured, cap)) {
        }
      }
      return;
    }
    for (nfds_t i = 0; i < stream_count; ++i) {
      if (fds[i].revents == 0) continue;
      for (const auto& stream : streams) {
        if (stream.fd->get() == fds[i].fd) (void)read_some(*stream.fd, stream.captured, cap);
      }
    }
  }
}

}  // namespace

std::expected<ProcessOutput, int> run_to_completion(const std::string& program, const std::vector<std::string>& args,
                                                    std::size_t output_cap, std::optional<int> program_fd) {
  auto child = spawn_child(program, args, SpawnOptions{.program_fd = program_fd});
  if (!child) return std::unexpected(child.error());

  // Without pid descriptors (an old kernel) the streams' end of file alone ends the reading.
  const UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, child->pid, 0)));
  ProcessOutput output;
  drain(child->stdout_read, child->stderr_read, exited, output, output_cap);
  output.exit_code = wait_child(child->pid);
  return output;
}

}  // namespace kf_core::util
