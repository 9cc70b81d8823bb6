#pragma once
// Shared helpers of the identity tests: a private temporary directory, a storage setting over
// it, a Keychain that can be told to fail, and a recorder of diagnostic events.

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelpforge_rdp_session/api/session_error.hpp"
#include "kelpforge_rdp_session/identity/account_guards.hpp"
#include "kelpforge_rdp_session/identity/identity_storage.hpp"
#include "kelpforge_rdp_session/identity/local_identity.hpp"
#include "kf_core/log.hpp"
#include "kf_platform/secret_store.hpp"
#include "kf_test/temp_dir.hpp"

namespace kelpforge_rdp_session::identity::testing {

using kf_test::TempDir;

// The account the tests store the identity under.
inline const std::string kAccount = "pq-identity-v1:ai.kelpforge.app";

// A freshly minted identity, as it is stored.
inline PersistedIdentity sample_record() {
  auto live = mint_fresh();
  EXPECT_TRUE(live.has_value());
  return PersistedIdentity::from_live(live->current, live->chain, live->kem_sk, live->sig_sk);
}

// Waits (at most `limit`) until `lock` has `n` holders and waiters.
inline bool wait_queued(const AccountLock& lock, std::uint64_t n, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (lock.queued() != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The text of a SessionError::Identity, or a description of what came instead.
inline std::string identity_text(const api::SessionError& error) {
  if (const auto* identity = std::get_if<api::SessionError::Identity>(&error.value())) return identity->text;
  return "<not Identity: " + error.message() + ">";
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A Keychain in memory whose operations can be made to fail one kind at a time, and which
// counts and records what it is asked.
class ScriptedKeychain final : public kf_platform::SecretStore {
 public:
  std::atomic<bool> fail_read{false};
  std::atomic<bool> fail_write{false};
  std::atomic<bool> fail_remove{false};
  // Each read takes at least this long, so that overlapping callers would interleave.
  std::atomic<int> read_delay_ms{0};

  // The item's value as stored, or none.
  std::optional<std::string> value(std::string_view service, std::string_view account) const {
    std::scoped_lock held(mutex_);
    auto it = items_.find(key(service, account));
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  void put(std::string_view service, std::string_view account, std::string value) {
    std::scoped_lock held(mutex_);
    items_[key(service, account)] = std::move(value);
  }
  // Every call in order: "get <account>", "set <account>", "remove <account>".
  std::vector<std::string> calls() const {
    std::scoped_lock held(mutex_);
    return calls_;
  }

 protected:
  std::expected<std::optional<kf_core::util::SecretBuffer>, kf_platform::SecretStoreError> read(
      std::string_view service, std::string_view account) override {
    if (const int delay = read_delay_ms; delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::scoped_lock held(mutex_);
    calls_.push_back("get " + std::string(account));
    if (fail_read) return std::unexpected(kf_platform::SecretStoreError::no_storage_access("keyring is locked"));
    auto it = items_.find(key(service, account));
    if (it == items_.end()) return std::optional<kf_core::util::SecretBuffer>();
    return std::optional<kf_core::util::SecretBuffer>(kf_core::util::SecretBuffer(std::string_view(it->second)));
  }
  std::expected<void, kf_platform::SecretStoreError> write(std::string_view service, std::string_view account,
                                                           std::string_view value) override {
    std::scoped_lock held(mutex_);
    calls_.push_back("set " + std::string(account));
    if (fail_write) return std::unexpected(kf_platform::SecretStoreError::platform_failure("write refused"));
    items_[key(service, account)] = std::string(value);
    return {};
  }
  std::expected<bool, kf_platform::SecretStoreError> erase(std::string_view service, std::string_view account) override {
    std::scoped_lock held(mutex_);
    calls_.push_back("remove " + std::string(account));
    if (fail_remove) return std::unexpected(kf_platform::SecretStoreError::platform_failure("remove refused"));
    return items_.erase(key(service, account)) > 0;
  }

 private:
  static std::string key(std::string_view service, std::string_view account) {
    return std::string(service) + '\0' + std::string(account);
  }
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
  std::vector<std::string> calls_;
};

// Every diagnostic event emitted while it lives: level, message and extra fields.
class EventRecorder {
 public:
  struct Recorded {
    kf_core::log::Level level;
    std::string target;
    std::string message;
    std::map<std::string, std::string> fields;  // without "message"
  };

  EventRecorder() {
    previous_ = kf_core::log::set_sink([this](const kf_core::log::Event& event) {
      Recorded r{event.level, std::string(event.target), {}, {}};
      for (const auto& f : event.fields) {
        if (f.name == "message") {
          r.message = f.value;
        } else {
          r.fields[f.name] = f.value;
        }
      }
      std::scoped_lock held(mutex_);
      events_.push_back(std::move(r));
    });
  }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;
  ~EventRecorder() { kf_core::log::set_sink(std::move(previous_)); }

  std::vector<Recorded> events() const {
    std::scoped_lock held(mutex_);
    return events_;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.message);
    return out;
  }
  void clear() {
    std::scoped_lock held(mutex_);
    events_.clear();
  }

 private:
  kf_core::log::Sink previous_;
  mutable std::mutex mutex_;
  std::vector<Recorded> events_;
};

inline constexpr std::string_view kTestMachineId = "00112233-4455-6677-8899-AABBCCDDEEFF";

// Fallback settings over `dir` with a fixed machine id.
inline FallbackFileSettings fallback_in(const std::filesystem::path& dir,
                                        std::string machine_id = std::string(kTestMachineId)) {
  FallbackFileSettings settings;
  settings.data_dir = dir;
  settings.machine_id = [machine_id]() -> std::expected<std::string, std::string> { return machine_id; };
  return settings;
}

// A storage setting for one test: the given Keychain, the fallback file under `dir`, and
// account locks of the test's own.
struct TestStorage {
  std::shared_ptr<ScriptedKeychain> keychain = std::make_shared<ScriptedKeychain>();
  AccountGuards guards;
  IdentityStorage storage;

  explicit TestStorage(const std::filesystem::path& dir) {
    storage.keychain = [k = keychain]() -> std::expected<std::shared_ptr<kf_platform::SecretStore>,
                                                         kf_platform::SecretStoreError> { return k; };
    storage.fallback = fallback_in(dir);
    storage.guards = &guards;
  }
};

}  // namespace kelpforge_rdp_session::identity::testing
