/*
 * Turns each case of the relay error into the text the page receives, by visiting the variant with
 * one lambda for each case.
 */
#include "agent_relay/error.hpp"

#include <fmt/format.h>

#include "kf_core/util/os_error.hpp"
#include "kf_core/util/overload.hpp"

namespace kelpforge_app_lib::agent_relay {
using kf_core::util::Overload;

// No lambda here takes just anything, so a case added to Variant does not compile until it has its
// text.
std::string RelayError::message() const {
  return std::visit(Overload{
                        [](const InvalidDeviceId&) { return std::string("invalid device_id"); },
                        [](const InvalidAuthToken&) { return std::string("invalid auth_token"); },
                        [](const StatePoisoned&) { return std::string("agent-relay state poisoned"); },
                        [](const ThreadNotStarted& e) {
                          // The only text that varies: it carries the system's reason for the
                          // error number.
                          return fmt::format("failed to start agent-relay thread: {}",
                                             kf_core::util::os_error_text(e.error_number));
                        },
                    },
                    value_);
}

}  // namespace kelpforge_app_lib::agent_relay
