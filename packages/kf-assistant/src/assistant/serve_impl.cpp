/*
 * Keeps a device attached to the relay, one session after another. A session mints a connect
 * token, opens the relay channel with what the mint returned and runs the device loop on that
 * channel until it comes back. What must outlive a session (the HTTP client, the spawner and the
 * job endings) is built once and lent to each session through a closure, while a separate loop
 * decides whether to start another and how long to wait first. One stop signal reaches the client,
 * the device loop and the waits in between.
 */
#include "kf_core/assistant/serve_impl.hpp"

#include <algorithm>
#include <thread>

#include "kf_core/assistant/device_loop.hpp"
#include "kf_core/assistant/transport.hpp"

namespace kf_core::assistant::serve_impl {

namespace {

using namespace std::chrono_literals;

bool stopped(const StopFlag& stop) { return stop->load(std::memory_order_seq_cst); }

void real_sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace

net::HttpClient relay_http_client(std::shared_ptr<const net::conn::TlsConfig> tls_config) {
  net::HttpClient client;
  client.user_agent = "kelpforge-cli/0.1.0";
  client.connect_timeout = 15s;
  client.http_timeout = 30s;
  client.ws_timeout = 120s;
  client.tls_config = std::move(tls_config);
  client.max_body_bytes = 16 * 1024 * 1024;
  client.max_frame_bytes = 64 * 1024 * 1024;
  return client;
}

std::expected<void, Error> run_sessions(const std::function<std::expected<void, Error>()>& session, bool reconnect,
                                        const StopFlag& stop, const Sleep& sleep) {
  if (stopped(stop)) return {};
  std::chrono::milliseconds backoff = kFirstBackoff;
  for (;;) {
    auto result = session();
    if (result) {
      if (!reconnect || stopped(stop)) return {};
      backoff = kFirstBackoff;
    } else {
      // Tested before the stop flag, so without reconnect a failure reaches the caller even when a
      // stop caused it.
      if (!reconnect) return std::unexpected(std::move(result.error()));
      // Failures are retried without a word: the error is dropped here.
      if (stopped(stop)) return {};
    }

    // Slept in slices so that a stop is noticed within one kWaitSlice. The last slice is cut to
    // fit: 250 ms in slices of 100 would be 100, 100 and 50.
    for (auto remaining = backoff; remaining > 0ms && !stopped(stop);) {
      const auto slice = std::min(remaining, kWaitSlice);
      sleep(slice);
      remaining -= slice;
    }
    // Capped before doubling, so a wait can reach twice kBackoffDoublingCap. This also runs after
    // a clean session: the reset gives the next wait kFirstBackoff, and a failure after that
    // already waits longer.
    backoff = 2 * std::min(backoff, kBackoffDoublingCap);
    if (stopped(stop)) return {};
  }
}

std::expected<void, Error> serve_session(const net::HttpClient& client, const ServeOptions& options,
                                         const std::shared_ptr<const spawn::CliAgentSpawner>& spawner,
                                         const std::shared_ptr<StopSignal>& stop,
                                         const std::shared_ptr<device::JobEndings>& endings) {
  auto info = transport::mint_connect_token(client, options.api_base, options.token.expose(), options.device_id);
  if (!info) return std::unexpected(std::move(info.error()));
  auto channel = transport::connect_relay(client, *info);
  if (!channel) return std::unexpected(std::move(channel.error()));
  // However the loop ends, the session counts as a success and resets the backoff; only a failed
  // mint or connect lengthens it.
  device::run_device_loop(*channel, spawner, *stop, device::EndingsBox{endings, options.device_id});
  return {};
}

std::expected<void, Error> serve(const ServeOptions& options, const std::shared_ptr<StopSignal>& stop) {
  return serve(options, stop, real_sleep);
}

std::expected<void, Error> serve(const ServeOptions& options, const std::shared_ptr<StopSignal>& stop,
                                 const Sleep& sleep) {
  net::HttpClient client = relay_http_client(net::conn::build_tls_config());
  // A stop ends a token mint or a WebSocket handshake in progress too.
  client.stop = StopSignal::flag(stop);
  const auto spawner = std::make_shared<const spawn::CliAgentSpawner>(options.tools);
  // Without a set shared with other relays, the endings wait for this relay's next link.
  const auto endings = options.endings ? options.endings : std::make_shared<device::JobEndings>();
  return run_sessions([&] { return serve_session(client, options, spawner, stop, endings); }, options.reconnect,
                      StopSignal::flag(stop), sleep);
}

}  // namespace kf_core::assistant::serve_impl
