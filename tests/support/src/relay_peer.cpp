/*
 * Drives the relay-peer.mjs helper: commands go to it as JSON over HTTP, and the JSON events it
 * reports are read one by one into events_. Nothing here removes an event, so a position in
 * events_ stays valid and a search can begin at any earlier point. New events are read only
 * through wait_for, on which wait_event, frames and drain are built; count looks at what has been
 * read so far. No lock guards events_, so these calls belong on one thread.
 */
#include "kf_test/relay_peer.hpp"

#include <thread>

#include "kf_core/net/http.hpp"
#include "kf_core/net/http_client.hpp"

namespace kf_test {

namespace {

using Clock = std::chrono::steady_clock;

// POSTs a JSON body to the peer (plain HTTP on loopback) and returns the body of its answer,
// of whatever status; nothing when the exchange fails.
std::optional<std::string> post_json(const std::string& url, const std::string& body) {
  kf_core::net::HttpClient client;
  client.connect_timeout = std::chrono::seconds(5);
  client.http_timeout = std::chrono::seconds(10);
  kf_core::net::http::Request request;
  request.method = kf_core::net::http::Method::Post;
  request.header("Content-Type", "application/json");
  request.body = body;
  auto response = client.request(url, std::move(request));
  if (!response) return std::nullopt;
  return std::move(response->body);
}

}  // namespace

RelayPeer::RelayPeer(const std::vector<std::string>& args) : peer_("relay-peer.mjs", args) {}

std::string RelayPeer::base_url() const { return "http://127.0.0.1:" + std::to_string(peer_.port()); }

nlohmann::json RelayPeer::control(const nlohmann::json& command) {
  // A peer that did not start and an exchange that failed both give JSON null.
  if (!peer_.ok()) return nullptr;
  auto body = post_json(base_url() + "/control", command.dump());
  if (!body) return nullptr;
  // With exceptions turned off, an answer that is not JSON comes back as a discarded value, which
  // is_discarded() tells apart from null.
  return nlohmann::json::parse(*body, nullptr, false);
}

bool RelayPeer::read_one(std::chrono::milliseconds timeout) {
  auto value = peer_.next_json(timeout);
  if (!value) return false;
  events_.push_back(std::move(*value));
  return true;
}

std::optional<nlohmann::json> RelayPeer::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                                  std::chrono::milliseconds timeout, std::size_t from) {
  const auto deadline = Clock::now() + timeout;
  // next survives the reads, so match sees each event once. With from = 3 and five events stored,
  // it tests 3 and 4, then each newly read one. The deadline is checked after the scan, so even a
  // zero timeout searches the stored events.
  for (std::size_t next = from;;) {
    for (; next < events_.size(); ++next) {
      if (match(events_[next])) return events_[next];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // The pause keeps a read that fails at once from spinning until the deadline.
    if (!read_one(left)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<nlohmann::json> RelayPeer::wait_event(const std::string& kind, std::chrono::milliseconds timeout,
                                                    std::size_t from) {
  // Events must be JSON objects, since value() throws on other types; an object without "event"
  // counts as kind "".
  return wait_for([&](const nlohmann::json& e) { return e.value("event", "") == kind; }, timeout, from);
}

std::vector<std::string> RelayPeer::frames(std::size_t count, std::chrono::milliseconds timeout) {
  const auto is_frame = [](const nlohmann::json& e) { return e.value("event", "") == "frame"; };
  if (count > 0) {
    std::size_t seen = 0;
    // Counting inside the predicate works because wait_for shows it each event once: for count 2
    // the first frame gives false and the second true. The outcome is ignored, so after a timeout
    // the caller gets fewer frames than asked for, and it gets more when more had already been
    // read.
    wait_for([&](const nlohmann::json& e) { return is_frame(e) && ++seen == count; }, timeout, 0);
  }
  std::vector<std::string> out;
  for (const auto& e : events_) {
    if (is_frame(e)) out.push_back(e.value("text", ""));
  }
  return out;
}

// The predicate never matches, so this keeps reading for the whole timeout. Starting at the end
// skips the events already stored.
void RelayPeer::drain(std::chrono::milliseconds timeout) {
  (void)wait_for([](const nlohmann::json&) { return false; }, timeout, events_.size());
}

std::size_t RelayPeer::count(const std::string& kind) const {
  std::size_t n = 0;
  for (const auto& e : events_) n += e.value("event", "") == kind ? 1 : 0;
  return n;
}

}  // namespace kf_test
