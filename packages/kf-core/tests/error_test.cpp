/*
 * Fixes the text of the error variants and what is left of an operating system error once it is
 * wrapped. An errno value becomes an IoError, which Error::transport stores with a context, and
 * the tests then read its kind, its number and the timeout answer back through the outer error.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "kf_core/error.hpp"

namespace {

using kf_core::error::Error;
using kf_core::error::IoError;

TEST(Error, DisplayTexts) {
  const IoError refused = IoError::from_errno(ECONNREFUSED);
  // Taken from the error itself, so the rows below test the text around it; the system's own
  // wording is checked in the next test.
  const std::string refused_text = refused.message();
  struct Case {
    Error error;
    std::string want;
  };
  const Case cases[] = {
      {Error::Io{refused}, "io error: " + refused_text},
      {Error::Json{"expected value at line 1 column 1"}, "json error: expected value at line 1 column 1"},
      {Error::transport("relay.example", refused), "failed to reach relay.example: " + refused_text},
      {Error::Api{"https://h/v1/x", "expired", 401}, "API error 401 for https://h/v1/x: expired"},
      {Error::InvalidResponse{"h", "bad status line: \"abc\""}, "invalid response from h: bad status line: \"abc\""},
      {Error::NotAuthenticated{"no token"}, "not authenticated: no token"},
      {Error::Crypto{"bad key"}, "crypto error: bad key"},
      {Error::msg("plain text"), "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.want);
}

TEST(Error, OsErrorTextCarriesTheNumber) {
  // 111 is the Linux number of ECONNREFUSED, which ties this text to that platform.
  EXPECT_EQ(IoError::from_errno(ECONNREFUSED).message(), "Connection refused (os error 111)");
  EXPECT_EQ(IoError::custom(IoError::Kind::Other, "no addresses resolved").message(), "no addresses resolved");
}

TEST(Error, TransportKeepsTheIoErrorKind) {
  struct Case {
    int err;
    IoError::Kind kind;
    bool timeout;
  };
  // EAGAIN counts as a timeout because a socket with a receive timeout reports it on expiry.
  // ENOENT falls into Other, yet its number is kept.
  const Case cases[] = {
      {EAGAIN, IoError::Kind::WouldBlock, true},   {ETIMEDOUT, IoError::Kind::TimedOut, true},
      {ECONNRESET, IoError::Kind::ConnectionReset, false}, {EPIPE, IoError::Kind::BrokenPipe, false},
      {ENOENT, IoError::Kind::Other, false},
  };
  for (const auto& c : cases) {
    const Error e = Error::transport("websocket", IoError::from_errno(c.err));
    ASSERT_NE(e.io_source(), nullptr);
    EXPECT_EQ(e.io_source()->kind(), c.kind) << c.err;
    EXPECT_EQ(e.io_source()->value(), IoError::Variant(IoError::Os{c.err}));
    EXPECT_EQ(e.is_timeout(), c.timeout) << c.err;
  }
  EXPECT_EQ(Error::msg("x").io_source(), nullptr);
  EXPECT_FALSE(Error::msg("x").is_timeout());
}

}  // namespace
