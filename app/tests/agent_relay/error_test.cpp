// The texts of the relay commands' errors, as the page receives them.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "agent_relay/error.hpp"

namespace kelpforge_app_lib::agent_relay {
namespace {

TEST(RelayError, EachCaseHasItsFixedText) {
  struct Case {
    RelayError error;
    std::string want;
  };
  const Case cases[] = {
      {RelayError::InvalidDeviceId{}, "invalid device_id"},
      {RelayError::InvalidAuthToken{}, "invalid auth_token"},
      {RelayError::StatePoisoned{}, "agent-relay state poisoned"},
      {RelayError::ThreadNotStarted{EAGAIN},
       "failed to start agent-relay thread: Resource temporarily unavailable (os error 11)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.want);
}

}  // namespace
}  // namespace kelpforge_app_lib::agent_relay
