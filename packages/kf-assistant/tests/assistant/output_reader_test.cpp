// A reader thread's queue weighs each line by the memory the line holds, so that the
// queue's bound is a bound on what the lines of a flood keep.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "assistant/output_reader.hpp"

namespace {

using namespace kf_core::assistant;
using kf_core::util::UniqueFd;

TEST(OutputReader, AQueuedLineWeighsAtLeastWhatItHolds) {
  for (const std::size_t length : {std::size_t{100}, std::size_t{300'000}, std::size_t{1'000'000}}) {
    SCOPED_TRACE(length);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd read_end(fds[0]);
    std::thread writer([fd = UniqueFd(fds[1]), length] {
      const std::string line = std::string(length, 'a') + "\n";
      for (std::size_t at = 0; at < line.size();) {
        const ssize_t n = ::write(fd.get(), line.data() + at, line.size() - at);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
    });
    auto finish = detail::FinishSignal::make();
    ASSERT_TRUE(finish);
    auto [tx, rx] = make_queue<detail::OutputLine>();
    detail::read_output(std::move(read_end), false, std::move(tx), std::move(*finish), 2'000'000);
    writer.join();

    const std::size_t weight = rx.queued_bytes();
    auto received = rx.try_receive();
    ASSERT_EQ(received.status, detail::LineReceiver::Status::Item);
    EXPECT_EQ(received.item->text.size(), length);
    EXPECT_GE(weight, received.item->text.capacity());
  }
}

}  // namespace
