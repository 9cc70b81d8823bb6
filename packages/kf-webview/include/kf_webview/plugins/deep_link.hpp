#pragma once
// The deep-link plug-in: knows the URL schemes the application claims ("desktop.schemes" of its
// configuration), keeps the links the application was opened with, and reports URLs opened
// with the application to its subscribers. On Linux the links of a launch arrive as its
// arguments.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kf_webview/plugin.hpp"

namespace kf_webview::plugins {

using OpenUrlHandler = std::function<void(const std::vector<std::string>& urls)>;
// Which links of a report may become the current links (the application keeps only the
// links it forwards to its page).
using CurrentLinkFilter = std::function<bool(std::string_view url)>;

// The plug-in's shared state, registered in the state registry during its set-up.
class DeepLinkState {
 public:
  explicit DeepLinkState(std::vector<std::string> schemes = {});

  // Schemes the application claims, lower case, without "://".
  const std::vector<std::string>& schemes() const { return schemes_; }
  // Whether the text is a URL of one of the claimed schemes (scheme compared case-insensitively).
  [[nodiscard]] bool is_claimed_url(std::string_view text) const;

  // The links of the latest report that pass the current-link filter
  // (plugin:deep-link|get_current).
  std::vector<std::string> current() const;
  // Sets the filter for later reports; without one every link of a report becomes current.
  void set_current_filter(CurrentLinkFilter filter);
  // Subscribes to open-URL reports; never removed. Any thread.
  void on_open_url(OpenUrlHandler handler);
  // One open-URL report: the links become the current links, then every subscriber is
  // called with them in subscription order, on the calling thread (the main thread).
  void report(const std::vector<std::string>& urls);

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex current_mutex_;  // guards current_ and current_filter_
  std::vector<std::string> current_;
  CurrentLinkFilter current_filter_;
  mutable std::mutex handlers_mutex_;  // guards handlers_
  std::vector<OpenUrlHandler> handlers_;
};

class DeepLinkPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  std::expected<SetupOutcome, Error> setup(AppHandle app, const kf_core::util::json::Value& config) override;
  // The launch's arguments that are URLs of a claimed scheme become one report.
  void on_ready(AppHandle app) override;
};

}  // namespace kf_webview::plugins
