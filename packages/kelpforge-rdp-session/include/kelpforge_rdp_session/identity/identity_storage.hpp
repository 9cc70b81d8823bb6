#pragma once
// Where device identities are kept. A default-constructed value is the product's setting:
// the desktop's Secret Service as the Keychain, the fallback file under the XDG data home,
// the machine id of kf_platform and the process-wide account locks. Tests and the headless
// harness replace parts of it.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelpforge_rdp_session/identity/account_guards.hpp"
#include "kf_platform/secret_store.hpp"

namespace kelpforge_rdp_session::identity {

// Opens the Keychain for one operation.
using KeychainOpener =
    std::function<std::expected<std::shared_ptr<kf_platform::SecretStore>, kf_platform::SecretStoreError>()>;

// Reads the machine id that the fallback key is bound to; a failure is a display text.
using MachineIdReader = std::function<std::expected<std::string, std::string>()>;

// The 36-byte domain-separation label in front of the machine id in the fallback key's
// derivation. It is no secret: the same in every installation.
inline constexpr std::string_view kDefaultFallbackKeyLabel = "KF-RDP/identity-file-key/v1/argon2id";
static_assert(kDefaultFallbackKeyLabel.size() == 36);

struct FallbackFileSettings {
  // The per-user data directory; the fallback directory is its child "Kelpforge". Empty:
  // the XDG data home ($XDG_DATA_HOME, else ~/.local/share), looked up on every use.
  std::filesystem::path data_dir;
  // The derivation label. Files written under one label cannot be read under another.
  std::string key_label = std::string(kDefaultFallbackKeyLabel);
  // Empty: kf_platform::hardware_uuid() (/etc/machine-id, then /var/lib/dbus/machine-id).
  MachineIdReader machine_id;
  // The user whose private folder the fallback folder must be. Empty: the process's
  // effective user (tests name another to see a foreign folder refused).
  std::optional<uid_t> user;
};

struct IdentityStorage {
  // Empty: the desktop's Secret Service.
  KeychainOpener keychain;
  FallbackFileSettings fallback;
  // Null: account_guards::process_guards(). Whoever sets it keeps the registry alive for as
  // long as this value and every identity loaded through it are used.
  AccountGuards* guards = nullptr;
  // How long a load waits for another process's load of the same account before it fails:
  // the Keychain's own timeout, so that a load waits through no more than that twice.
  std::chrono::milliseconds lock_wait = kf_platform::kDefaultSecretServiceTimeout;
};

}  // namespace kelpforge_rdp_session::identity
