/*
 * Answers JSON requests one at a time, on a reader thread that passes the work to the
 * application's main loop. read_loop() takes a line, handle() picks the op, and the op posts its
 * work through on_main(), waits, and returns the answer line. Ops that can set off further work
 * call settle() before they answer, so that a following "events" or "windows" request sees the
 * results. io_mutex_ spans handling and writing, which lets finish() on the main thread wait for a
 * whole answer and then shut out the next.
 */
#include "session.hpp"

#include <unistd.h>

#include <chrono>
#include <future>
#include <iostream>

#include "kf_core/util/base64.hpp"
#include "kf_webview/plugins/deep_link.hpp"
#include "request_fields.hpp"

namespace kelpforge_headless {

namespace json = kf_core::util::json;
using json::Value;

namespace {

constexpr auto kInvokeTimeout = std::chrono::seconds(60);
// The answer to a request whose work the main loop, already ended, never ran.
constexpr std::string_view kAppEnded = "the application has ended";

// Writes straight to the descriptor, so no answer sits in a buffer while the driver waits for it.
// write() may take only part of the text; the loop sends the rest.
void write_line(const std::string& line) {
  std::string out = line + "\n";
  std::string_view rest = out;
  while (!rest.empty()) {
    const auto n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nobody reads any more
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string error_line(std::string_view why) {
  Value v = Value::object();
  v["error"] = std::string(why);
  return json::dump(v);
}

std::string ok_line(const Value& value) {
  Value v = Value::object();
  v["ok"] = value;
  return json::dump(v);
}

// Text that does not parse as strict JSON is kept as a JSON string, so one odd payload does not
// cost the whole event list.
Value parsed_or_text(const std::string& text) {
  auto parsed = json::parse_strict(text);
  return parsed ? std::move(*parsed) : Value(text);
}

Value window_record(const kf_webview::WindowInfo& w) {
  Value v = Value::object();
  v["label"] = w.label;
  v["url"] = w.url;
  v["title"] = w.title;
  v["width"] = w.inner_size.width;
  v["height"] = w.inner_size.height;
  v["max_width"] = w.max_inner_size ? Value(w.max_inner_size->width) : Value(nullptr);
  v["max_height"] = w.max_inner_size ? Value(w.max_inner_size->height) : Value(nullptr);
  v["decorated"] = w.decorated;
  v["resizable"] = w.resizable;
  v["focused"] = w.focused;
  v["visible"] = w.visible;
  return v;
}

Value event_record(const kf_webview::EmittedEvent& e) {
  Value v = Value::object();
  v["event"] = e.event;
  v["target"] = e.target.describe();
  v["payload"] = parsed_or_text(e.payload_json);
  return v;
}

Value eval_record(const kf_webview::headless::EvalRecord& e) {
  Value v = Value::object();
  v["window"] = e.window;
  v["script"] = e.script;
  return v;
}

// The backend's records of one kind, as the "windows", "events", "evals" and "opened" ops
// answer them. Main thread.
Value recorded(kf_webview::headless::HeadlessBackend& backend, const std::string& which) {
  Value list = Value::array();
  if (which == "windows") {
    for (const auto& w : backend.windows()) list.push_back(window_record(w));
  } else if (which == "events") {
    for (const auto& e : backend.events()) list.push_back(event_record(e));
  } else if (which == "evals") {
    for (const auto& e : backend.evals()) list.push_back(eval_record(e));
  } else {
    // The last branch takes every other name as "opened"; handle() lets only the four known names
    // through.
    for (const auto& url : backend.opened()) list.push_back(url);
  }
  return list;
}

}  // namespace

// Returns once f has run or its work has been dropped, so f may hold references to the caller's
// locals, as records() does. It blocks the calling thread, so it belongs on the reader thread and
// not on the loop that has to run f.
template <class F>
bool Session::on_main(F f) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  // The promise lives only in the posted work: work dropped unrun breaks it and ends the wait.
  if (!backend_.post([done = std::move(done), f = std::move(f)]() mutable {
        f();
        done->set_value();
      })) {
    return false;
  }
  try {
    future.get();
    return true;
  } catch (const std::future_error&) {
    return false;  // the loop ended before running it
  }
}

// Each empty post waits behind the work queued before it, and work which that work queued is met
// by the next round. With work run in posting order, if a request queues A and A queues B, round
// one sees A done and round two B; a fifth link in such a chain is not waited for.
void Session::settle() {
  for (int round = 0; round < 4; ++round) {
    if (!on_main([] {})) return;
  }
}

// The detached thread keeps using this object, so the session has to live until the process ends;
// main() sees to that by leaving through _Exit.
void Session::start() {
  std::thread([this] { read_loop(); }).detach();
}

// An invoke still waiting for its answer holds the lock, so this can take as long as
// kInvokeTimeout.
void Session::finish() {
  std::scoped_lock lock(io_mutex_);
  finished_ = true;
}

void Session::read_loop() {
  std::string line;
  // The wait for input is outside the lock; otherwise finish() would hang until the next line
  // came.
  while (std::getline(std::cin, line)) {
    std::scoped_lock lock(io_mutex_);
    if (finished_) return;
    write_line(handle(line));
  }
  // End of input: a close request on "main", as the user would make it.
  std::scoped_lock lock(io_mutex_);
  if (finished_) return;
  // This post is not waited for, so the work takes its own app handle and the backend rather than
  // the session.
  auto app = app_;
  auto& backend = backend_;
  (void)backend_.post([app, &backend] {
    // With "main" already gone there is no window to close, so the application is told to exit
    // instead.
    if (app.has_window("main")) {
      backend.request_close("main");
    } else {
      app.exit(0);
    }
  });
}

std::string Session::handle(const std::string& line) {
  auto parsed = json::parse_strict(line);
  if (!parsed) return error_line("request is not valid JSON: " + parsed.error());
  const Value& request = *parsed;
  if (!request.is_object()) return error_line("a request is a JSON object");
  auto op = string_member(request, "op");
  if (!op) return error_line(op.error());

  if (*op == "invoke") return invoke(request);
  if (*op == "fetch") return fetch(request);
  if (*op == "open_urls") return open_urls(request);
  if (*op == "close") return close_window(request);
  if (*op == "windows" || *op == "events" || *op == "evals" || *op == "opened") return records(*op);
  return error_line("unknown op " + *op);
}

std::string Session::invoke(const Value& request) {
  auto cmd = string_member(request, "cmd");
  if (!cmd) return error_line(cmd.error());
  auto window = string_member(request, "window", "main");
  if (!window) return error_line(window.error());
  auto origin = read_origin(request);
  if (!origin) return error_line(origin.error());
  auto payload = read_payload(request);
  if (!payload) return error_line(payload.error());

  // The callback shares ownership of the promise, so an answer that comes after the timeout still
  // has a place to go, though nobody reads it.
  auto answer = std::make_shared<std::promise<kf_webview::Answer>>();
  auto future = answer->get_future();
  kf_webview::IpcRequest ipc{*cmd, std::move(*payload), *window, *window, std::move(*origin),
                             [answer](kf_webview::Answer a) { answer->set_value(std::move(a)); }};
  auto& backend = backend_;
  if (!on_main([&backend, ipc = std::move(ipc)]() mutable { backend.invoke(std::move(ipc)); })) {
    return error_line(kAppEnded);
  }
  // The timeout gives up only the wait: the command is not cancelled, and its events may still
  // turn up in later answers.
  if (future.wait_for(kInvokeTimeout) != std::future_status::ready) return R"({"timeout":true})";
  const auto result = future.get();
  settle();
  // result.json is JSON text already, so it is set in as it stands: 5 gives {"ok":5}. Dumping it
  // as a string would quote it.
  return std::string(result.ok ? R"({"ok":)" : R"({"err":)") + result.json + "}";
}

std::string Session::fetch(const Value& request) {
  auto url = string_member(request, "url");
  if (!url) return error_line(url.error());
  // Called directly on the reader thread, unlike the other backend calls here, which are posted.
  const auto response = backend_.fetch(*url);
  Value headers = Value::object();
  for (const auto& [name, value] : response.headers) headers[name] = value;
  Value out = Value::object();
  out["status"] = response.status;
  out["headers"] = std::move(headers);
  out["body_b64"] = kf_core::util::base64_encode(response.body);
  return json::dump(out);
}

std::string Session::open_urls(const Value& request) {
  auto urls = request.find("urls");
  if (urls == request.end() || !urls->is_array()) return error_line("\"urls\" must be an array of strings");
  std::vector<std::string> list;
  for (const auto& url : *urls) {
    // The whole list is checked before anything is reported, so one bad entry means that no URL is
    // delivered.
    if (!url.is_string()) return error_line("\"urls\" must be an array of strings");
    list.push_back(url.get<std::string>());
  }
  auto app = app_;
  if (!on_main([app, list] {
        if (auto state = app.state<kf_webview::plugins::DeepLinkState>()) state->report(list);
      })) {
    return error_line(kAppEnded);
  }
  settle();
  return R"({"ok":null})";
}

std::string Session::close_window(const Value& request) {
  auto window = string_member(request, "window");
  if (!window) return error_line(window.error());
  auto& backend = backend_;
  if (!on_main([&backend, label = *window] { backend.request_close(label); })) return error_line(kAppEnded);
  settle();
  return R"({"ok":null})";
}

std::string Session::records(const std::string& which) {
  // Settles first, so that work left over from earlier requests is in the record before it is
  // read.
  settle();
  Value list = Value::array();
  auto& backend = backend_;
  const bool ran = on_main([&] { list = recorded(backend, which); });
  if (!ran) return error_line(kAppEnded);
  return ok_line(list);
}

}  // namespace kelpforge_headless
