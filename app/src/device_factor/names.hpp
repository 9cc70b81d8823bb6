#pragma once
// The fixed names of the device factor's stored state. The credential-store service and the
// Secure Enclave key label are the application identifier's first two parts followed by
// ".device-factor" and ".device-factor.p256".

#include <string_view>

#include "config/app_context.hpp"

namespace kelpforge_app_lib::device_factor {

namespace detail {

// "ai.kelpforge" of "ai.kelpforge.app": everything before the second '.'.
constexpr std::string_view identifier_prefix(std::string_view identifier) {
  const auto first = identifier.find('.');
  if (first == std::string_view::npos) return identifier;
  return identifier.substr(0, identifier.find('.', first + 1));
}

inline constexpr std::string_view kPrefix = identifier_prefix(config::kIdentifier);

template <std::size_t N>
struct Joined {
  char text[N + 1] = {};
  constexpr Joined(std::string_view a, std::string_view b) {
    std::size_t at = 0;
    for (char c : a) text[at++] = c;
    for (char c : b) text[at++] = c;
  }
  constexpr std::string_view view() const { return {text, N}; }
};

inline constexpr std::string_view kServiceSuffix = ".device-factor";
inline constexpr std::string_view kLabelSuffix = ".device-factor.p256";
inline constexpr Joined<kPrefix.size() + kServiceSuffix.size()> kServiceText{kPrefix, kServiceSuffix};
inline constexpr Joined<kPrefix.size() + kLabelSuffix.size()> kLabelText{kPrefix, kLabelSuffix};

}  // namespace detail

// The credential-store service that holds both items of the device factor.
inline constexpr std::string_view kKeychainService = detail::kServiceText.view();
// The label of the Secure Enclave key.
inline constexpr std::string_view kSecureEnclaveLabel = detail::kLabelText.view();

// Accounts within kKeychainService.
inline constexpr std::string_view kSoftwareKeyAccount = "ecdsa-p256-pkcs8";
inline constexpr std::string_view kFingerprintAccount = "install-fingerprint";

// The device kind that the platform expects for a key held by the desktop application; the
// page registers the key under the same word.
inline constexpr std::string_view kDeviceKind = "desktop";

// Renaming either would orphan the keys that installations already hold.
static_assert(kKeychainService == "ai.kelpforge.device-factor");
static_assert(kSecureEnclaveLabel == "ai.kelpforge.device-factor.p256");

}  // namespace kelpforge_app_lib::device_factor
