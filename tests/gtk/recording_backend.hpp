/*
 * Wraps a GtkBackend so that a test can watch an application start without changing how it runs.
 * Apart from start, each override hands its arguments straight to the owned inner_ and returns its
 * result, errors included. The two callbacks are the test's way in: one is given at construction,
 * the other is set through on_started, which has to happen before start to take effect.
 */
#pragma once
// A backend that forwards everything to the real desktop backend and tells the harness when
// the page's first get_env_config call has been answered.

#include <functional>
#include <memory>

#include "kf_webview/gtk/gtk_backend.hpp"

namespace kelpforge_gtk_e2e {

class RecordingBackend final : public kf_webview::Backend {
 public:
  RecordingBackend(std::unique_ptr<kf_webview::gtk::GtkBackend> inner, std::function<void()> on_env_config_answered);
  // Defined out of line because Host is incomplete here, and unique_ptr needs the full type to
  // delete it.
  ~RecordingBackend() override;

  // Gives the concrete type, so a test can call what this class does not forward, such as
  // evaluate; the reference is valid only while this object lives.
  kf_webview::gtk::GtkBackend& inner() { return *inner_; }
  // Runs right after the real backend has started (the display and web context exist) and
  // before any window is created.
  void on_started(std::function<void()> hook) { on_started_ = std::move(hook); }

  std::string_view name() const override { return inner_->name(); }
  std::expected<void, kf_webview::Error> start(kf_webview::BackendHost& host,
                                               const kf_webview::BackendOptions& options) override;
  int run() override { return inner_->run(); }
  void quit(int status) override { inner_->quit(status); }
  bool post(std::move_only_function<void()> work) override { return inner_->post(std::move(work)); }
  bool is_main_thread() const override { return inner_->is_main_thread(); }
  std::expected<void, kf_webview::Error> create_window(const kf_webview::WindowConfig& config) override {
    return inner_->create_window(config);
  }
  std::expected<void, kf_webview::Error> destroy_window(std::string_view label) override {
    return inner_->destroy_window(label);
  }
  std::expected<void, kf_webview::Error> focus_window(std::string_view label) override {
    return inner_->focus_window(label);
  }
  std::expected<void, kf_webview::Error> set_inner_size(std::string_view label, kf_webview::LogicalSize size) override {
    return inner_->set_inner_size(label, size);
  }
  std::expected<void, kf_webview::Error> set_max_inner_size(std::string_view label,
                                                            kf_webview::LogicalSize size) override {
    return inner_->set_max_inner_size(label, size);
  }
  std::expected<void, kf_webview::Error> eval_script(std::string_view label, std::string script) override {
    return inner_->eval_script(label, std::move(script));
  }
  std::vector<kf_webview::WindowInfo> windows() const override { return inner_->windows(); }
  void emit(const kf_webview::EmittedEvent& event) override { inner_->emit(event); }
  std::expected<void, kf_webview::Error> open_url(std::string_view url) override { return inner_->open_url(url); }

 private:
  class Host;
  // Declared before host_, so member destruction ends host_ first.
  std::unique_ptr<kf_webview::gtk::GtkBackend> inner_;
  std::unique_ptr<Host> host_;
  std::function<void()> on_env_config_answered_;
  // Empty unless a test sets it, and calling an empty std::function throws std::bad_function_call.
  std::function<void()> on_started_;
};

}  // namespace kelpforge_gtk_e2e
