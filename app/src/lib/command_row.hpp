#pragma once
// What a row of the command table is made of. A row names its command, its thread, what it
// reads in order (arguments of the payload, shared states, the app handle), its body, and
// the form of its answer:
//
//   row<body, answer::Fs, State<PairedRootState>, Text<"relPath">>("fs_stat", Runs::FilesLane)
//
// The readers run in the order given; the first that fails answers its text and the body
// does not run. The body receives what they read, in the same order, and returns what the
// answer form turns into the page's answer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "fs/error.hpp"
#include "kf_webview/command_args.hpp"
#include "kf_webview/invoke.hpp"
#include "lib/dispatch.hpp"
#include "rdp/error.hpp"

namespace kelpforge_app_lib::rows {

// Answer of a command that needs a shared state the registry does not hold (cannot happen
// once the setup hook has run).
std::string missing_state_text(std::string_view command);

// An argument name as a template argument.
template <std::size_t N>
struct Key {
  char text[N];
  constexpr Key(const char (&from)[N]) {  // NOLINT: implicit, so that a row can write "relPath"
    for (std::size_t i = 0; i < N; ++i) text[i] = from[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// ---- Readers -----------------------------------------------------------------------------
// Each has `key` (the argument's name; empty for what is not an argument), `read` (the value
// or the text to answer) and `pass` (how the body receives it).

template <class T>
struct Argument {
  static T&& pass(T& value) { return std::move(value); }
};

template <Key K>
struct Text : Argument<std::string> {
  static constexpr std::string_view key = K.view();
  static std::expected<std::string, std::string> read(const kf_webview::Invoke& call) {
    return kf_webview::args::read_string(call, key);
  }
};

template <Key K>
struct U32 : Argument<std::uint32_t> {
  static constexpr std::string_view key = K.view();
  static std::expected<std::uint32_t, std::string> read(const kf_webview::Invoke& call) {
    return kf_webview::args::read_u32(call, key);
  }
};

template <Key K>
struct Flag : Argument<bool> {
  static constexpr std::string_view key = K.view();
  static std::expected<bool, std::string> read(const kf_webview::Invoke& call) {
    return kf_webview::args::read_bool(call, key);
  }
};

// Any JSON value, null included.
template <Key K>
struct AnyJson : Argument<kf_webview::args::Json> {
  static constexpr std::string_view key = K.view();
  static std::expected<kf_webview::args::Json, std::string> read(const kf_webview::Invoke& call) {
    return kf_webview::args::read_value(call, key);
  }
};

// A record read by its own mapping, T::from_json.
template <class T, Key K>
struct Record : Argument<T> {
  static constexpr std::string_view key = K.view();
  static std::expected<T, std::string> read(const kf_webview::Invoke& call) {
    return kf_webview::args::read_record<T>(call, key);
  }
};

// A shared state of the registry; the body receives it by reference.
template <class S>
struct State {
  static constexpr std::string_view key = {};
  static std::expected<std::shared_ptr<S>, std::string> read(const kf_webview::Invoke& call) {
    auto state = call.app.template state<S>();
    if (!state) return std::unexpected(missing_state_text(call.command()));
    return state;
  }
  static S& pass(std::shared_ptr<S>& state) { return *state; }
};

// The application handle (windows, shared states, settings); never fails.
struct App {
  static constexpr std::string_view key = {};
  static std::expected<kf_webview::AppHandle, std::string> read(const kf_webview::Invoke& call) { return call.app; }
  static const kf_webview::AppHandle& pass(const kf_webview::AppHandle& app) { return app; }
};

// ---- Answer forms --------------------------------------------------------------------------
namespace answer {

// The result's JSON form, or the FsError object.
struct Fs {
  template <class T>
  static void give(kf_webview::Invoke& call, const std::expected<T, fs::error::FsError>& result) {
    if (!result) return call.responder.reject(nlohmann::json(result.error()));
    const nlohmann::ordered_json value = *result;
    call.responder.resolve(value);
  }
};

// The result's JSON form (null for none), or the RdpError object {"code","hint","message"}.
struct Rdp {
  template <class T>
  static void give(kf_webview::Invoke& call, const std::expected<T, rdp::error::RdpError>& result) {
    if (!result) return call.responder.reject(result.error().to_json());
    if constexpr (std::is_void_v<T>) {
      call.responder.resolve_null();
    } else {
      const nlohmann::ordered_json value = *result;
      call.responder.resolve(value);
    }
  }
};

// The first part of a remote-desktop result here: on success, the rest of the work, which runs
// as a task of its own (it owns the call from then on) and answers like Rdp.
template <class T>
using Rest = std::move_only_function<std::expected<T, rdp::error::RdpError>(const kf_webview::AppHandle&)>;

struct RdpThenTask {
  template <class T>
  static void give(kf_webview::Invoke& call, std::expected<Rest<T>, rdp::error::RdpError> first) {
    if (!first) return call.responder.reject(first.error().to_json());
    auto app = call.app;
    // A pool that is shutting down drops the task; the dropped call then answers that it ended
    // without an answer.
    (void)app.spawn([call = std::move(call), rest = std::move(*first)]() mutable { Rdp::give(call, rest(call.app)); });
  }
};

// null, or the error's text.
struct Null {
  template <class E>
  static void give(kf_webview::Invoke& call, const std::expected<void, E>& result) {
    if (!result) return call.responder.reject_text(result.error().message());
    call.responder.resolve_null();
  }
};

// A plain JSON value (a JSON value as it stands, anything else in its JSON form), or for a
// result that failed, the error's text.
struct Json {
  template <class T>
  static void give(kf_webview::Invoke& call, const T& value) {
    if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
      call.responder.resolve(value);
    } else {
      const nlohmann::ordered_json json = value;
      call.responder.resolve(json);
    }
  }
  template <class T, class E>
  static void give(kf_webview::Invoke& call, const std::expected<T, E>& result) {
    if (!result) return call.responder.reject_text(result.error().message());
    give(call, *result);
  }
};

}  // namespace answer

// ---- The row ---------------------------------------------------------------------------------

template <auto Body, class Answer, class... Readers>
struct Row {
  static void run(kf_webview::Invoke& call) { step<0>(call); }

  // The argument names, in the order they are read.
  static constexpr std::size_t kArgCount = ((Readers::key.empty() ? 0 : 1) + ... + 0);
  static constexpr std::array<std::string_view, kArgCount> kArgs = [] {
    std::array<std::string_view, kArgCount> out{};
    std::size_t at = 0;
    ((Readers::key.empty() ? void() : void(out[at++] = Readers::key)), ...);
    return out;
  }();

 private:
  template <std::size_t I, class... Values>
  static void step(kf_webview::Invoke& call, Values&... values) {
    if constexpr (I == sizeof...(Readers)) {
      Answer::give(call, Body(Readers::pass(values)...));
    } else {
      using Reader = std::tuple_element_t<I, std::tuple<Readers...>>;
      auto next = Reader::read(call);
      if (!next) return call.responder.reject_text(next.error());
      step<I + 1>(call, values..., *next);
    }
  }
};

template <auto Body, class Answer, class... Readers>
constexpr CommandSpec row(std::string_view name, Runs runs) {
  using R = Row<Body, Answer, Readers...>;
  return CommandSpec{name, runs, &R::run, R::kArgs};
}

}  // namespace kelpforge_app_lib::rows
