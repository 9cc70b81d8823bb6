#pragma once
// Loading the fallback file with the cause of a failure told apart: the file itself (it cannot
// be read, or its content is damaged or sealed under another key) or what lies around it (no
// folder, no key to open it with).

#include <expected>
#include <optional>
#include <string_view>

#include "kelpforge_rdp_session/api/session_error.hpp"
#include "kelpforge_rdp_session/identity/identity_storage.hpp"
#include "kelpforge_rdp_session/identity/persisted_identity.hpp"

namespace kelpforge_rdp_session::identity::detail {

struct FileLoadFailure {
  api::SessionError error;  // as load_from_file reports it
  bool file_at_fault;       // the file cannot be read or opened: a new identity would replace it
};

// load_from_file, its failure with its cause.
std::expected<std::optional<PersistedIdentity>, FileLoadFailure> load_from_file_checked(
    const FallbackFileSettings& settings, std::string_view account);

}  // namespace kelpforge_rdp_session::identity::detail
