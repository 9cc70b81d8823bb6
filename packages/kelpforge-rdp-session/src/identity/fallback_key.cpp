// Where the fallback file lies and the key that seals it.

#include <argon2.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "failure_text.hpp"
#include "file_io.hpp"
#include "kelpforge_rdp_crypto/os_random.hpp"
#include "kelpforge_rdp_session/identity/fallback_file.hpp"
#include "kf_core/util/file_lock.hpp"
#include "kf_core/util/hex.hpp"
#include "kf_core/util/os_error.hpp"
#include "kf_core/util/sha256.hpp"
#include "kf_platform/machine_id.hpp"
#include "kf_core/util/secret_buffer.hpp"
#include "kf_platform/user_dirs.hpp"
#include "kf_core/util/unique_fd.hpp"

namespace kelpforge_rdp_session::identity {
namespace {

namespace fs = std::filesystem;
using api::SessionError;

using detail::failure;

std::expected<std::string, std::string> read_machine_id(const FallbackFileSettings& settings) {
  if (settings.machine_id) return settings.machine_id();
  auto id = kf_platform::hardware_uuid();
  if (!id) return std::unexpected(id.error().message());
  return std::move(*id);
}

using Salt = std::array<std::uint8_t, kSaltSize>;

// The salt file's 32 bytes. A salt file longer than this is refused without reading it.
std::expected<Salt, SessionError> read_salt(const fs::path& path) {
  constexpr std::size_t kReadBound = 4096;
  auto content = detail::read_regular_file(path, kReadBound);
  if (!content) {
    if (const auto* too_large = std::get_if<detail::ReadFailure::TooLarge>(&content.error().value())) {
      return std::unexpected(failure(fmt::format("salt file has bad length {}", too_large->size)));
    }
    return std::unexpected(failure("salt read: " + content.error().message()));
  }
  if (content->size() != kSaltSize) {
    return std::unexpected(failure(fmt::format("salt file has bad length {}", content->size())));
  }
  Salt salt{};
  std::copy(content->begin(), content->end(), salt.begin());
  return salt;
}

// The salt of this installation, made now when there is none. When another thread or process
// made one meanwhile, that one is kept and used, so files sealed with it stay readable.
std::expected<Salt, SessionError> load_or_create_salt(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return read_salt(path);
  Salt salt{};
  if (auto drawn = kelpforge_rdp_crypto::os_random::fill(salt); !drawn) {
    return std::unexpected(failure("salt random: " + drawn.error().message()));
  }
  auto written = detail::write_private_file(path, salt, detail::WriteMode::CreateOnly);
  if (!written) return std::unexpected(std::move(written.error()));
  if (!*written) return read_salt(path);
  return salt;
}

}  // namespace

std::string fallback_file_name(std::string_view account) {
  std::string input(kFileNameLabel);
  input.append(account);
  const auto digest = kf_core::util::sha256(input);
  return "rdp-identity-" + kf_core::util::hex_lower(std::span<const std::uint8_t>(digest).first(8)) + ".json.age";
}

std::expected<fs::path, SessionError> fallback_dir(const FallbackFileSettings& settings) {
  fs::path data_dir = settings.data_dir;
  if (data_dir.empty()) {
    auto xdg = kf_platform::user_dir(kf_platform::XdgEnvironment::from_process(), kf_platform::UserDir::Data);
    if (!xdg) return std::unexpected(failure(std::string(kDataDirUnknown)));
    data_dir = std::move(*xdg);
  }
  fs::path dir = data_dir / kFallbackDirName;
  if (auto made = detail::make_dirs_0700(dir); !made) return std::unexpected(failure("create_dir: " + made.error()));
  // A folder that another user owns or may write to is no place for the identity: that user
  // could plant a file and salt of their own (the file key comes only from public inputs).
  const kf_core::util::UniqueFd opened(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) return std::unexpected(failure("create_dir: " + kf_core::util::errno_text(errno)));
  auto fault = kf_core::util::private_folder_fault(opened.get(), settings.user.value_or(::geteuid()));
  if (!fault) return std::unexpected(failure("create_dir: " + kf_core::util::errno_text(fault.error())));
  if (*fault) {
    return std::unexpected(failure(fmt::format("unsafe data folder: {} {}", dir.string(), kf_core::util::describe(**fault))));
  }
  return dir;
}

std::expected<fs::path, SessionError> fallback_path_for(const FallbackFileSettings& settings,
                                                        std::string_view account) {
  auto dir = fallback_dir(settings);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return *dir / fallback_file_name(account);
}

std::expected<FileKey, SessionError> derive_fallback_key(const FallbackFileSettings& settings) {
  auto machine_id = read_machine_id(settings);
  if (!machine_id) return std::unexpected(failure("machine id: " + machine_id.error()));
  auto dir = fallback_dir(settings);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto salt = load_or_create_salt(*dir / kSaltFileName);
  if (!salt) return std::unexpected(std::move(salt.error()));

  // label || machine id, wiped when this function returns.
  std::string input;
  input.reserve(settings.key_label.size() + machine_id->size());
  input.append(settings.key_label).append(*machine_id);
  const kf_core::util::SecretBuffer password(std::move(input));

  FileKey key;
  const int rc = ::argon2_hash(kArgon2Passes, kArgon2MemoryKib, kArgon2Lanes, password.view().data(), password.size(),
                               salt->data(), salt->size(), key.data(), key.size(), nullptr, 0, Argon2_id,
                               ARGON2_VERSION_13);
  if (rc != ARGON2_OK) return std::unexpected(failure(std::string("argon2 derive: ") + ::argon2_error_message(rc)));
  return key;
}

}  // namespace kelpforge_rdp_session::identity
