/*
 * Gives I/O errors a kind and every error its text. An IoError holds either an errno, whose kind
 * and text are worked out on each call, or a kind and text stated when it was made. Error holds
 * one of several alternatives, some of which wrap an IoError; message words each in its own way,
 * while io_source and is_timeout look through to the I/O error underneath.
 */
#include "kf_core/error.hpp"

#include <cerrno>
#include <utility>

#include <fmt/core.h>

#include "kf_core/util/os_error.hpp"

namespace kf_core::error {

namespace {

// Codes without a case of their own become Other, so callers that need to tell them apart have to
// look at more than the kind.
IoError::Kind kind_of_errno(int err) {
  using K = IoError::Kind;
  switch (err) {
    case EAGAIN: return K::WouldBlock;
#if EWOULDBLOCK != EAGAIN
    // Where both names have the same number, a second case label would not compile, hence the
    // condition around it.
    case EWOULDBLOCK: return K::WouldBlock;
#endif
    case EINPROGRESS: return K::WouldBlock;
    case ETIMEDOUT: return K::TimedOut;
    case EINTR: return K::Interrupted;
    case ECONNREFUSED: return K::ConnectionRefused;
    case ECONNRESET: return K::ConnectionReset;
    case ECONNABORTED: return K::ConnectionAborted;
    case EPIPE: return K::BrokenPipe;
    case ENOTCONN: return K::NotConnected;
    case EADDRNOTAVAIL: return K::AddrNotAvailable;
    case EINVAL: return K::InvalidInput;
    default: return K::Other;
  }
}

}  // namespace

IoError::Kind IoError::kind() const {
  if (const auto* os = std::get_if<Os>(&value_)) return kind_of_errno(os->code);
  return std::get<Custom>(value_).kind;
}

std::string IoError::message() const {
  if (const auto* os = std::get_if<Os>(&value_)) {
    // errno 0 is no error number to show.
    return os->code != 0 ? util::os_error_text(os->code) : util::errno_text(0);
  }
  return std::get<Custom>(value_).text;
}

Error Error::msg(std::string text) { return Msg{std::move(text)}; }

Error Error::transport(std::string context, IoError source) {
  return Transport{std::move(context), std::move(source)};
}

// The visitor has no catch-all, so a new alternative does not compile until it gets its wording
// here. Msg is shown bare, without a prefix.
std::string Error::message() const {
  struct Visitor {
    std::string operator()(const Io& e) const { return fmt::format("io error: {}", e.source.message()); }
    std::string operator()(const Json& e) const { return fmt::format("json error: {}", e.detail); }
    std::string operator()(const Transport& e) const {
      return fmt::format("failed to reach {}: {}", e.context, e.source.message());
    }
    std::string operator()(const Api& e) const {
      return fmt::format("API error {} for {}: {}", e.status, e.url, e.message);
    }
    std::string operator()(const InvalidResponse& e) const {
      return fmt::format("invalid response from {}: {}", e.url, e.message);
    }
    std::string operator()(const NotAuthenticated& e) const { return fmt::format("not authenticated: {}", e.text); }
    std::string operator()(const Crypto& e) const { return fmt::format("crypto error: {}", e.text); }
    std::string operator()(const Msg& e) const { return e.text; }
  };
  return std::visit(Visitor{}, value);
}

// The pointer leads into this Error and is valid only as long as it lives unchanged. Null means
// that no I/O error is held.
const IoError* Error::io_source() const {
  if (const auto* t = get<Transport>()) return &t->source;
  if (const auto* i = get<Io>()) return &i->source;
  return nullptr;
}

// Only a held I/O error can count as a timeout: an Api error answers false even with status 504.
bool Error::is_timeout() const {
  const IoError* io = io_source();
  return io != nullptr && io->is_timeout();
}

}  // namespace kf_core::error
