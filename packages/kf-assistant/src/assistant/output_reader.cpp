#include "assistant/output_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "assistant/line_cutter.hpp"
#include "kf_core/assistant/held_text.hpp"

namespace kf_core::assistant::detail {

namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;
constexpr std::size_t kLineOverhead = 64;
constexpr std::size_t kDefaultPipeBytes = 64 * 1024;

// How much a pipe can hold: what is left to read once the writers are no longer waited for.
std::size_t pipe_capacity(int fd) {
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  return size > 0 ? static_cast<std::size_t>(size) : kDefaultPipeBytes;
}

// What a queued line weighs against the queue's capacity: the memory its text holds.
std::size_t line_weight(const OutputLine& line) { return held_bytes(line.text) + kLineOverhead; }

}  // namespace

std::expected<std::shared_ptr<FinishSignal>, int> FinishSignal::make() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(errno);
  return std::make_shared<FinishSignal>(util::UniqueFd(fds[0]), util::UniqueFd(fds[1]));
}

// The byte is never read: the pipe stays readable for every reader from now on.
void FinishSignal::signal() const {
  const char byte = 1;
  while (::write(write_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

void read_output(util::UniqueFd fd, bool is_stderr, LineSender tx, std::shared_ptr<const FinishSignal> finish,
                 std::size_t keep_bytes) {
  LineCutter lines(keep_bytes);
  // A cut line goes on as its kept part, without the run the cut ends: the normaliser
  // caps and marks it.
  const std::size_t cut_run = cut_run_bound(keep_bytes);
  const LineCutter::Deliver deliver = [&](std::string text, bool cut) {
    if (cut) drop_cut_run(text, cut_run);
    OutputLine line{is_stderr, std::move(text)};
    const std::size_t weight = line_weight(line);
    return tx.send_within_capacity(std::move(line), weight);
  };
  char buf[kReadBuffer];
  bool finishing = false;
  std::size_t left = 0;  // while finishing: bytes still to take from the pipe
  for (;;) {
    if (!finishing) {
      // A full queue is waited out before more is read, not with the next line in hand:
      // the lines in flight are then the queue's and at most the one being read.
      if (!tx.wait_for_room()) return;
      pollfd fds[2] = {{fd.get(), POLLIN, 0}, {finish->fd(), POLLIN, 0}};
      const int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return;
      if ((fds[1].revents & POLLIN) != 0) {
        finishing = true;
        left = pipe_capacity(fd.get());
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return;
      }
    }
    const std::size_t want = finishing ? std::min(sizeof buf, left) : sizeof buf;
    const ssize_t n = want == 0 ? 0 : ::read(fd.get(), buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && finishing && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      (void)lines.finish(deliver);
      return;
    }
    if (n < 0) return;
    if (n == 0) {
      (void)lines.finish(deliver);
      return;
    }
    if (!lines.feed(std::string_view(buf, static_cast<std::size_t>(n)), deliver)) return;
    if (finishing) left -= static_cast<std::size_t>(n);
  }
}

}  // namespace kf_core::assistant::detail
