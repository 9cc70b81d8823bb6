#pragma once
// One store's link to the Secret Service: a SecretService proxy with its open session, made on
// first use and kept for later calls. A daemon that restarts gets a new unique name on the bus
// and knows nothing of the old session, so the kept proxy is dropped when the name's owner is
// no longer the one it was opened with, or when a call through it answers that the name or
// its objects are unknown; the next call connects again.
//
// A session bus that restarts closes the connection under the kept proxy. The proxy is then
// dropped too, before a new one is opened: GLib hands out one shared session-bus connection
// for as long as anyone holds it, so only once the proxies on the closed one are gone does the
// next proxy get a connection to the new bus. (libsecret opens its proxies on that shared
// connection only.) For the same reason the shared connection no longer ends the process when
// the bus closes it.
//
// Every method may be called from any thread; each blocks its caller (bounded by nothing but
// the cancellable) and is meant for the threads that make the store's calls.

#include <libsecret/secret.h>

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "kf_platform/secret_store_error.hpp"

namespace kf_platform::detail {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;

// The well-known name of the Secret Service on the session bus.
inline constexpr const char* kSecretServiceName = "org.freedesktop.secrets";

// No bus, no Secret Service on it, a locked or missing collection, a dismissed prompt: the
// store is out of reach. Anything else the service reports is a failure of the store.
SecretStoreError to_store_error(const GError* error);

// True for the errors that say the service we talk to has left: its name has no owner (any
// more), the objects of our session are gone, or the connection to the bus is closed.
[[nodiscard]] bool is_service_gone(const GError* error);

class SecretServiceConnection {
 public:
  // The kept proxy when its connection is open and its owner is still the owner of the
  // service's name, else a new one (opened with a session, replacing the kept one).
  std::expected<ServicePtr, SecretStoreError> service(GCancellable* cancellable);

  // Forgets `used` if it is still the kept proxy (a call through it found the service gone,
  // or its connection closed).
  void drop(SecretService* used);

 private:
  std::mutex mutex_;  // guards kept_ and owner_
  ServicePtr kept_;
  std::string owner_;  // the unique bus name kept_ was opened with
};

}  // namespace kf_platform::detail
