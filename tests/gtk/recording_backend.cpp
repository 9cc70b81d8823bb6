/*
 * Wraps a GTK backend to report when the first get_env_config command has been answered. start()
 * places a Host between the inner backend and the real host; it forwards each call and wraps only
 * that command's reply.
 */
#include "recording_backend.hpp"

#include <atomic>

namespace kelpforge_gtk_e2e {

class RecordingBackend::Host final : public kf_webview::BackendHost {
 public:
  Host(kf_webview::BackendHost& real, std::function<void()> answered) : real_(real), answered_(std::move(answered)) {}

  void on_ready() override { real_.on_ready(); }
  void on_invoke(kf_webview::IpcRequest request) override {
    if (request.command == "get_env_config") {
      // The wrapper takes over the original reply and keeps a pointer to this Host, which must
      // therefore outlive pending replies.
      request.reply = [reply = std::move(request.reply), this](kf_webview::Answer answer) mutable {
        reply(std::move(answer));
        // Runs after the answer is passed on. exchange() returns the old value, so only the first
        // answer gets through.
        if (!seen_.exchange(true) && answered_) answered_();
      };
    }
    real_.on_invoke(std::move(request));
  }
  void on_window_event(const std::string& label, const kf_webview::WindowEvent& event) override {
    real_.on_window_event(label, event);
  }
  kf_assets::AssetResponse on_asset_request(std::string_view target) override {
    return real_.on_asset_request(target);
  }
  std::vector<std::string> page_scripts() const override { return real_.page_scripts(); }

 private:
  kf_webview::BackendHost& real_;
  std::function<void()> answered_;
  std::atomic<bool> seen_{false};
};

RecordingBackend::RecordingBackend(std::unique_ptr<kf_webview::gtk::GtkBackend> inner,
                                   std::function<void()> on_env_config_answered)
    : inner_(std::move(inner)), on_env_config_answered_(std::move(on_env_config_answered)) {}

RecordingBackend::~RecordingBackend() = default;

std::expected<void, kf_webview::Error> RecordingBackend::start(kf_webview::BackendHost& host,
                                                               const kf_webview::BackendOptions& options) {
  // Stored in a member because the inner backend is given a reference to it.
  host_ = std::make_unique<Host>(host, on_env_config_answered_);
  auto started = inner_->start(*host_, options);
  // Skipped when the inner start failed or no callback was set.
  if (started && on_started_) on_started_();
  return started;
}

}  // namespace kelpforge_gtk_e2e
