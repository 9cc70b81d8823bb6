#pragma once
// What the relay thread runs: one relay session after another (mint a relay token, open
// the relay WebSocket, serve jobs) until its stop flag is set, with an exponential
// backoff between sessions. Failures are retried forever and reported to nobody.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "kf_core/assistant/device.hpp"
#include "kf_core/assistant/job_endings.hpp"
#include "kf_core/assistant/spawn.hpp"
#include "kf_core/assistant/stop_signal.hpp"
#include "kf_core/assistant/tool_processes.hpp"
#include "kf_core/error.hpp"
#include "kf_core/net/http_client.hpp"
#include "kf_core/token.hpp"

namespace kf_core::assistant::serve_impl {

using device::StopFlag;
using assistant::StopSignal;
using assistant::ToolProcesses;
using error::Error;

// What the relay thread is started with; owned by the thread.
struct ServeOptions {
  std::string api_base;   // API base URL of the compiled-in environment
  token::BearerToken token;  // the access token, the thread's own copy
  std::string device_id;  // trimmed
  bool reconnect = true;  // false: one session, and its result
  // Where the tools of this relay's jobs are recorded while they run (none: not recorded).
  std::shared_ptr<ToolProcesses> tools = nullptr;
  // Where the final frames of jobs that a link could not take wait for the next link of
  // this device; shared with the relays that replace this one (none: a session of its own).
  std::shared_ptr<device::JobEndings> endings = nullptr;
};

inline constexpr std::chrono::milliseconds kFirstBackoff{1000};
inline constexpr std::chrono::milliseconds kBackoffDoublingCap{15000};  // doubled once more: 30 s
inline constexpr std::chrono::milliseconds kWaitSlice{200};

// Sleeps for the given time; the waits between sessions go through it, one slice at a time.
using Sleep = std::function<void(std::chrono::milliseconds)>;

// The relay's network client: user agent "kelpforge-cli/0.1.0", 15 s connect, 30 s HTTP
// and 120 s WebSocket timeouts, 16 MiB body and 64 MiB frame caps, the given TLS setup.
net::HttpClient relay_http_client(std::shared_ptr<const net::conn::TlsConfig> tls_config);

// The reconnect loop around any session: the first session at once, then waits of 1, 2,
// 4, 8, 16 and then 30 s before the next ones, in slices of at most 200 ms that re-check
// the stop flag; a session that ended without error makes the next wait 1 s. With
// reconnect false it runs one session and returns its result; otherwise it returns
// success, and only once the stop flag is set.
std::expected<void, Error> run_sessions(const std::function<std::expected<void, Error>()>& session, bool reconnect,
                                        const StopFlag& stop, const Sleep& sleep);

// One session: mint, connect, device loop until the link ends or a stop is requested. The
// loop wakes for a stop at once; a running job then gets its final frame before the link
// is let go.
std::expected<void, Error> serve_session(const net::HttpClient& client, const ServeOptions& options,
                                         const std::shared_ptr<const spawn::CliAgentSpawner>& spawner,
                                         const std::shared_ptr<StopSignal>& stop,
                                         const std::shared_ptr<device::JobEndings>& endings);

// The relay thread's work: one TLS setup, one client and one spawner for all sessions.
std::expected<void, Error> serve(const ServeOptions& options, const std::shared_ptr<StopSignal>& stop);
std::expected<void, Error> serve(const ServeOptions& options, const std::shared_ptr<StopSignal>& stop,
                                 const Sleep& sleep);

}  // namespace kf_core::assistant::serve_impl
