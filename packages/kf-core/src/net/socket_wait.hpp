#pragma once
// Waiting for a socket to become ready under a connection's limits: a stop request and
// a deadline for the whole exchange. Used before each read and write of a plain stream,
// and by the socket layer under TLS, so that neither a silent peer nor one that trickles
// a byte now and then holds a request or a handshake past them.

#include <poll.h>

#include <expected>

#include "kf_core/net/conn.hpp"

namespace kf_core::net::conn::detail {

// Returns once the socket is ready for `events` (or has failed: the read or write then
// tells how). Fails with "stopped" (ConnectionAborted) once the stop flag is set and with
// "deadline of the exchange passed" (TimedOut) once the deadline is past.
std::expected<void, IoError> wait_socket(int fd, short events, const WaitLimits& limits);

}  // namespace kf_core::net::conn::detail
