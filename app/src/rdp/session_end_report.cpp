#include "rdp/session_end_report.hpp"

#include "rdp/api_client.hpp"

namespace kelpforge_app_lib::rdp::commands {

SessionEndReport api_session_end_report(std::string api_base) {
  return [api_base = std::move(api_base)](const kf_core::token::BearerToken& token, std::string_view session_id,
                                          std::string_view end_reason) {
    auto client = api_client::client_for_token(api_base, token);
    // The ICE connection type and byte counts belong to a live transport; none exists here.
    return client.session_end(session_id, end_reason, std::nullopt, std::nullopt, std::nullopt);
  };
}

}  // namespace kelpforge_app_lib::rdp::commands
