#pragma once
// What the fixtures that start a login keyring on a session bus share: the password the
// keyring is unlocked with and whether the Secret Service's name has an owner.

#include <cstdlib>
#include <string_view>

namespace kf_test::detail {

// The password the test sessions unlock the login keyring with.
inline constexpr std::string_view kTestKeyringPassword = "kf-test";

// Whether the Secret Service's name has an owner on the session bus, asked with dbus-send.
inline bool secret_service_has_owner() {
  return std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                     "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | "
                     "grep -q 'boolean true'") == 0;
}

}  // namespace kf_test::detail
