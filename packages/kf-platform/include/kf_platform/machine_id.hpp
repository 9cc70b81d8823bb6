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
#include <utility>

namespace kf_platform {

class MachineIdError {
 public:
  enum class Kind {
    Unreadable,  // no file could be read: "{path}: {system's error}" for the first file
    NoValidId,   // a file was read but none held an id: "No valid machine id in {paths joined by " or "}."
  };

  static MachineIdError unreadable(const std::filesystem::path& path, int os_error);
  static MachineIdError no_valid_id(std::span<const std::filesystem::path> paths);

  Kind kind() const { return kind_; }
  std::string message() const { return text_; }

  friend bool operator==(const MachineIdError&, const MachineIdError&) = default;

 private:
  MachineIdError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// /etc/machine-id, then /var/lib/dbus/machine-id.
std::span<const std::filesystem::path> standard_machine_id_paths();

// The first file of `paths` that holds a machine id gives the answer; a file that is missing,
// unreadable, empty, "uninitialized" or malformed is passed over. A file holds an id when its
// content, without surrounding white space, is exactly 32 hexadecimal digits.
std::expected<std::string, MachineIdError> hardware_uuid(
    std::span<const std::filesystem::path> paths = standard_machine_id_paths());

}  // namespace kf_platform
