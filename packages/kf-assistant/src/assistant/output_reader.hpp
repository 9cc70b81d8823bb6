#pragma once
// The reader threads of one tool run: each reads one output stream line by line into the
// run's line queue, held back while the queue is full (the tool then blocks on its pipe).
// A run can tell its readers to finish: each then reads what its pipe holds at that
// moment, without waiting for more, and ends, even though a process the tool started may
// still hold the pipe open.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "kf_core/assistant/queue.hpp"
#include "kf_core/util/unique_fd.hpp"

namespace kf_core::assistant::detail {

struct OutputLine {
  bool is_stderr = false;
  std::string text;
};

using LineSender = QueueSender<OutputLine>;
using LineReceiver = QueueReceiver<OutputLine>;

// Shared by the readers of one run: once signalled, they finish.
class FinishSignal {
 public:
  // Fails with errno when no pipe could be made.
  static std::expected<std::shared_ptr<FinishSignal>, int> make();
  void signal() const;
  int fd() const { return read_.get(); }

  FinishSignal(util::UniqueFd read, util::UniqueFd write) : read_(std::move(read)), write_(std::move(write)) {}

 private:
  util::UniqueFd read_;
  util::UniqueFd write_;
};

// Reads one stream until its end, a read error, a line that is not UTF-8, the queue going
// away, or the finish signal (then what the pipe holds is still read). Lines longer than
// keep_bytes are cut there, and lose the run of text the cut ends (drop_cut_run). The pipe end and the sending end go on return.
void read_output(util::UniqueFd fd, bool is_stderr, LineSender tx, std::shared_ptr<const FinishSignal> finish,
                 std::size_t keep_bytes);

}  // namespace kf_core::assistant::detail
