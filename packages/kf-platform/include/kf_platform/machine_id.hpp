#pragma once
// The machine's identity: what the hardware UUID is on a Mac. It is the systemd / D-Bus machine
// id, read from /etc/machine-id and then from /var/lib/dbus/machine-id: 32 hexadecimal digits
// (128 bits). It is handed out in the form of a Mac's hardware UUID: upper case, grouped
// 8-4-4-4-12 with '-' (e.g. "00112233-4455-6677-8899-AABBCCDDEEFF"), so that values derived
// from it see the same shape on both systems. The same machine id always gives the same text.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kf_platform {

class MachineIdError {
 public:
  // No file could be read: "{path}: {system's error}" for the first file.
  struct Unreadable {
    std::filesystem::path path;
    int os_error = 0;
    bool operator==(const Unreadable&) const = default;
  };
  // A file was read but none held an id: "No valid machine id in {paths joined by " or "}."
  struct NoValidId {
    std::vector<std::filesystem::path> paths;
    bool operator==(const NoValidId&) const = default;
  };
  using Variant = std::variant<Unreadable, NoValidId>;

  // Implicit from any case, so that `return MachineIdError::Unreadable{...};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, MachineIdError>)
  MachineIdError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  std::string message() const;

  friend bool operator==(const MachineIdError&, const MachineIdError&) = default;

 private:
  Variant value_;
};

// /etc/machine-id, then /var/lib/dbus/machine-id.
std::span<const std::filesystem::path> standard_machine_id_paths();

// The first file of `paths` that holds a machine id gives the answer; a file that is missing,
// unreadable, empty, "uninitialized" or malformed is passed over. A file holds an id when its
// content, without surrounding white space, is exactly 32 hexadecimal digits.
std::expected<std::string, MachineIdError> hardware_uuid(
    std::span<const std::filesystem::path> paths = standard_machine_id_paths());

}  // namespace kf_platform
