// plugin:event| — emit, emit_to, listen, unlisten.
//
// Events reach the pages through the backend's delivery to each web view's listeners; the
// listen and unlisten commands keep the book of which web view listens to what, so an
// identifier can be dropped again and a web view cannot drop another's subscription.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "kf_core/util/json.hpp"
#include "kf_webview/invoke.hpp"
#include "plugins/builtin/builtin_groups.hpp"
#include "plugins/common/options_arg.hpp"

namespace kf_webview::plugins {

namespace {

namespace json = kf_core::util::json;

// Names of events: letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name) {
  // The empty name needs its own test, because all_of is true for an empty range. "file:drop-1"
  // passes; "a b" and "a.b" do not.
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::expected<std::string, std::string> read_event_name(const Invoke& call) {
  auto name = args::read_string(call, "event");
  if (!name) return name;
  if (!is_valid_event_name(*name)) {
    return std::unexpected(std::string(
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  }
  return name;
}

std::expected<Json, std::string> read_payload(const Invoke& call) {
  auto member = args::optional_member(call, "payload");
  if (!member) return std::unexpected(member.error());
  // An absent payload and an explicit null both become JSON null, so an event without data is
  // still sent.
  return *member ? **member : Json(nullptr);
}

// A target: a label (any window or web view of that label), or {"kind", "label"?}.
std::expected<EventTarget, std::string> read_target(const Invoke& call) {
  auto member = args::required_member(call, "target");
  if (!member) return std::unexpected(member.error());
  const Json& v = **member;
  const auto bad = [&] {
    return std::unexpected(args::invalid_args_text("target", call.command(), "invalid type: " + json::describe(v) + ", expected an event target"));
  };
  // The short form: "main" gives the same target as {"kind": "AnyLabel", "label": "main"}.
  if (v.is_string()) return EventTarget::window(v.get<std::string>());
  if (!v.is_object()) return bad();
  const auto kind = v.find("kind");
  if (kind == v.end() || !kind->is_string()) return bad();
  const auto label = v.find("label");
  // Stays empty when the label is missing or not a string. Only kinds that need no label are
  // answered before the check further down refuses such a target.
  const std::string text = label != v.end() && label->is_string() ? label->get<std::string>() : std::string();
  const auto k = kind->get<std::string>();
  if (k == "Any") return EventTarget::any();
  if (k == "App") return EventTarget::app();
  if (label == v.end() || !label->is_string()) return bad();
  if (k == "Window" || k == "WebviewWindow" || k == "AnyLabel") return EventTarget::window(text);
  if (k == "Webview") return EventTarget::webview(text);
  return bad();
}

// The book of page subscriptions, from identifier to web view label and event name. Identifiers
// count up from 1 and are not handed out again after a removal, so a late unlisten cannot hit a
// newer subscription.
class PageListeners {
 public:
  std::uint64_t add(std::string webview, std::string event) {
    std::scoped_lock lock(mutex_);
    const auto id = next_++;
    entries_.emplace(id, Entry{std::move(webview), std::move(event)});
    return id;
  }
  // Only the web view that subscribed may drop the subscription.
  bool remove(std::uint64_t id, std::string_view webview, std::string_view event) {
    std::scoped_lock lock(mutex_);
    auto it = entries_.find(id);
    // Identifier, web view and event must all agree. If 7 stands for "main" listening to "saved",
    // then 7 from "side", or 7 with "closed", changes nothing and returns false.
    if (it == entries_.end() || it->second.webview != webview || it->second.event != event) return false;
    entries_.erase(it);
    return true;
  }

 private:
  struct Entry {
    std::string webview;
    std::string event;
  };
  std::mutex mutex_;  // guards entries_ and next_
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 1;
};

// Reuses the book the app already manages and creates and registers one only when there is none.
std::shared_ptr<PageListeners> listeners_of(const AppHandle& app) {
  auto state = app.state<PageListeners>();
  if (!state) {
    state = std::make_shared<PageListeners>();
    app.manage(state);
  }
  return state;
}

}  // namespace

void register_event_commands(const AppHandle& app) {
  // The listen and unlisten handlers each capture this pointer, so they work on the same book and
  // keep it alive as long as they are registered.
  auto listeners = listeners_of(app);

  app.register_command("plugin:event|emit", [](Invoke call) {
    auto event = read_event_name(call);
    // When this returns true the call has already been answered, so the handler must leave without
    // touching the responder again.
    if (args::reject_if_failed(call, event)) return;
    auto payload = read_payload(call);
    if (args::reject_if_failed(call, payload)) return;
    if (auto sent = call.app.emit(*event, *payload); !sent) return call.responder.reject_text(sent.error().message());
    call.responder.resolve_null();
  });

  app.register_command("plugin:event|emit_to", [](Invoke call) {
    // Arguments are read in the order target, event, payload; with several bad ones the page hears
    // of the first only, and nothing is sent.
    auto target = read_target(call);
    if (args::reject_if_failed(call, target)) return;
    auto event = read_event_name(call);
    if (args::reject_if_failed(call, event)) return;
    auto payload = read_payload(call);
    if (args::reject_if_failed(call, payload)) return;
    if (auto sent = call.app.emit_to(*target, *event, *payload); !sent) {
      return call.responder.reject_text(sent.error().message());
    }
    call.responder.resolve_null();
  });

  app.register_command("plugin:event|listen", [listeners](Invoke call) {
    auto event = read_event_name(call);
    if (args::reject_if_failed(call, event)) return;
    // The answer is the identifier that the page has to give back as "eventId", together with the
    // same event name, to unsubscribe.
    call.responder.resolve(Json(listeners->add(call.meta.webview_label, *event)));
  });

  app.register_command("plugin:event|unlisten", [listeners](Invoke call) {
    auto event = read_event_name(call);
    if (args::reject_if_failed(call, event)) return;
    auto id = args::required_member(call, "eventId");
    if (args::reject_if_failed(call, id)) return;
    auto number = json::read_u64(**id);
    // A present "eventId" that read_u64 cannot read is an argument error, unlike a well-formed
    // number that is not in the book.
    if (!number) return call.responder.reject_text(args::invalid_args_text("eventId", call.command(), number.error()));
    // The result is not used: an unknown identifier, or one held by another web view, is answered
    // with null just like a successful removal.
    listeners->remove(*number, call.meta.webview_label, *event);
    call.responder.resolve_null();
  });
}

}  // namespace kf_webview::plugins
