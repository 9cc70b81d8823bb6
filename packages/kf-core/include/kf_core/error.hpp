#pragma once
// The error of the relay and its network client. It never reaches the page; the relay
// discards it or logs its text. Every variant has one fixed display text (message()).

#include <cstdint>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace kf_core::error {

// An operating-system I/O error, or an error of the layers right above the socket (the
// resolver, TLS) reported the same way. Callers ask for its kind, e.g. to tell a read
// timeout from a lost connection.
class IoError {
 public:
  enum class Kind {
    Other,
    WouldBlock,         // EAGAIN: a socket timeout expired
    TimedOut,           // ETIMEDOUT, or a connect attempt that ran out of time
    Interrupted,        // EINTR
    UnexpectedEof,      // the stream ended before the bytes a reader needed
    WriteZero,          // a write accepted no bytes
    ConnectionRefused,
    ConnectionReset,
    ConnectionAborted,
    BrokenPipe,
    NotConnected,
    AddrNotAvailable,
    InvalidInput,
  };

  // An operating-system error: "Connection refused (os error 111)".
  struct Os {
    int code = 0;
    bool operator==(const Os&) const = default;
  };
  // A kind with a text of our own (resolver, TLS, "no addresses resolved"): the text itself.
  struct Custom {
    Kind kind = Kind::Other;
    std::string text;
    bool operator==(const Custom&) const = default;
  };
  using Variant = std::variant<Os, Custom>;

  // Implicit from any case, so that `return IoError::Os{errno};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, IoError>)
  IoError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  static IoError from_errno(int err) { return Os{err}; }
  static IoError custom(Kind kind, std::string text) { return Custom{kind, std::move(text)}; }

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  // A custom error's kind, or the kind of the errno value.
  Kind kind() const;
  // True for the two ways a socket timeout shows: would-block and timed-out.
  [[nodiscard]] bool is_timeout() const { return kind() == Kind::WouldBlock || kind() == Kind::TimedOut; }
  std::string message() const;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  Variant value_;
};

struct Error {
  // Variants in this order; each data member is filled into its display text.
  struct Io { IoError source; };                                   // "io error: {}"
  struct Json { std::string detail; };                             // "json error: {}"
  struct Transport { std::string context; IoError source; };       // "failed to reach {}: {}"
  struct Api { std::string url; std::string message; std::uint16_t status; };  // "API error {} for {}: {}"
  struct InvalidResponse { std::string url; std::string message; };            // "invalid response from {}: {}"
  struct NotAuthenticated { std::string text; };                   // "not authenticated: {}"
  struct Crypto { std::string text; };                             // "crypto error: {}"
  struct Msg { std::string text; };                                // the text itself

  using Variant = std::variant<Io, Json, Transport, Api, InvalidResponse, NotAuthenticated, Crypto, Msg>;
  Variant value;

  Error(Io v) : value(std::move(v)) {}
  Error(Json v) : value(std::move(v)) {}
  Error(Transport v) : value(std::move(v)) {}
  Error(Api v) : value(std::move(v)) {}
  Error(InvalidResponse v) : value(std::move(v)) {}
  Error(NotAuthenticated v) : value(std::move(v)) {}
  Error(Crypto v) : value(std::move(v)) {}
  Error(Msg v) : value(std::move(v)) {}

  static Error msg(std::string text);
  static Error transport(std::string context, IoError source);

  std::string message() const;

  template <class V> [[nodiscard]] bool is() const { return std::holds_alternative<V>(value); }
  template <class V> const V* get() const { return std::get_if<V>(&value); }

  // The I/O error inside Io or Transport, else null.
  const IoError* io_source() const;
  // A Transport or Io error whose source is a socket timeout (would-block or timed-out).
  [[nodiscard]] bool is_timeout() const;
};

}  // namespace kf_core::error
