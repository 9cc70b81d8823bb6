/*
 * Turns a setting or a SecretStoreChoice into an open store. SecretStoreSource keeps a store
 * opened at construction and hands it out from open(); for a directory it opens a new one at each
 * call.
 */
#include "kf_platform/secret_store_choice.hpp"

#include <utility>

namespace kf_platform {

// The names must match exactly: "Memory" is taken as a relative directory of that name, and so is
// any misspelling.
SecretStoreChoice SecretStoreChoice::from_setting(std::string_view setting) {
  if (setting == "memory") return {Kind::Memory, {}};
  if (setting == "none") return {Kind::Unavailable, {}};
  if (setting == "secret-service") return {Kind::System, {}};
  return {Kind::Directory, std::filesystem::path(setting)};
}

std::expected<std::unique_ptr<SecretStore>, SecretStoreError> open_secret_store(const SecretStoreChoice& choice) {
  switch (choice.kind) {
    case SecretStoreChoice::Kind::System: return make_secret_service_store({choice.service_timeout});
    case SecretStoreChoice::Kind::Memory: return make_memory_secret_store();
    case SecretStoreChoice::Kind::Unavailable: return make_unavailable_secret_store();
    case SecretStoreChoice::Kind::Directory: break;
  }
  return make_file_secret_store(choice.dir);
}

SecretStoreSource::SecretStoreSource(SecretStoreChoice choice) : choice_(std::move(choice)) {
  if (choice_.kind == SecretStoreChoice::Kind::Directory) return;
  // A failure is not reported here: kept_ stays empty, and open() then tries again and returns the
  // error.
  if (auto opened = open_secret_store(choice_)) kept_ = std::move(*opened);
}

SecretStoreSource::SecretStoreSource(std::shared_ptr<SecretStore> store, std::chrono::milliseconds service_timeout)
    : kept_(store ? std::move(store) : std::shared_ptr<SecretStore>(make_unavailable_secret_store())) {
  choice_.service_timeout = service_timeout;
}

std::expected<std::shared_ptr<SecretStore>, SecretStoreError> SecretStoreSource::open() const {
  if (kept_) return kept_;
  auto opened = open_secret_store(choice_);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::shared_ptr<SecretStore>(std::move(*opened));
}

std::expected<std::unique_ptr<SecretStore>, SecretStoreError> open_secret_store(std::string_view setting,
                                                                              SecretServiceOptions service) {
  // from_setting() would take an empty setting for a directory with an empty path, so it is
  // refused here first with an error of its own.
  if (setting.empty()) return std::unexpected(SecretStoreError::no_storage_access("no secret store was named"));
  auto choice = SecretStoreChoice::from_setting(setting);
  choice.service_timeout = service.timeout;
  return open_secret_store(choice);
}

}  // namespace kf_platform
