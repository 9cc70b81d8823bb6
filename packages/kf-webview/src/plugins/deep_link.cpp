/*
 * Picks URLs with configured schemes out of the launch arguments and hands them to the registered
 * handlers. Setup stores one DeepLinkState built from the config; on_ready later scans the
 * arguments and calls report, which first replaces the current links and then runs the handlers.
 * The links with their filter and the handlers have separate mutexes.
 */
#include "kf_webview/plugins/deep_link.hpp"

#include <algorithm>

#include "kf_core/log.hpp"
#include "kf_core/util/ascii.hpp"

namespace kf_webview::plugins {

namespace {

// A missing or misshapen level gives an empty list, not an error, and then no URL is claimed.
std::vector<std::string> read_schemes(const kf_core::util::json::Value& config) {
  std::vector<std::string> schemes;
  if (!config.is_object()) return schemes;
  const auto desktop = config.find("desktop");
  if (desktop == config.end() || !desktop->is_object()) return schemes;
  const auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& scheme : *list) {
    if (scheme.is_string()) schemes.push_back(kf_core::util::ascii_lower(scheme.get<std::string>()));
  }
  return schemes;
}

}  // namespace

DeepLinkState::DeepLinkState(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

bool DeepLinkState::is_claimed_url(std::string_view text) const {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  // Compared in lower case, as read_schemes stores them: "MyApp:open" is looked up as "myapp".
  const auto scheme = kf_core::util::ascii_lower(text.substr(0, colon));
  return std::ranges::find(schemes_, scheme) != schemes_.end();
}

std::vector<std::string> DeepLinkState::current() const {
  std::scoped_lock lock(current_mutex_);
  return current_;
}

void DeepLinkState::on_open_url(OpenUrlHandler handler) {
  std::scoped_lock lock(handlers_mutex_);
  handlers_.push_back(std::move(handler));
}

void DeepLinkState::set_current_filter(CurrentLinkFilter filter) {
  std::scoped_lock lock(current_mutex_);
  current_filter_ = std::move(filter);
}

void DeepLinkState::report(const std::vector<std::string>& urls) {
  {
    std::scoped_lock lock(current_mutex_);
    current_.clear();
    for (const auto& url : urls) {
      // The filter runs with current_mutex_ held, so it must not call current() or
      // set_current_filter().
      if (!current_filter_ || current_filter_(url)) current_.push_back(url);
    }
  }
  std::vector<OpenUrlHandler> handlers;
  {
    std::scoped_lock lock(handlers_mutex_);
    // Handlers run from a copy without the lock, so one may register another, which first hears of
    // the next report.
    handlers = handlers_;
  }
  for (auto& handler : handlers) {
    try {
      // Handlers get the full list, including URLs the filter kept out of current_.
      handler(urls);
    } catch (...) {
      kf_core::log::error("kf_webview::deep_link", "an open-URL handler ended with an exception");
    }
  }
}

std::expected<SetupOutcome, Error> DeepLinkPlugin::setup(AppHandle app, const kf_core::util::json::Value& config) {
  app.manage(std::make_shared<DeepLinkState>(read_schemes(config)));
  return SetupOutcome::Continue;
}

void DeepLinkPlugin::on_ready(AppHandle app) {
  auto state = app.state<DeepLinkState>();
  if (!state) return;
  std::vector<std::string> links;
  const auto& args = app.launch().args;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (state->is_claimed_url(args[i])) links.push_back(args[i]);
  }
  if (!links.empty()) state->report(links);
}

}  // namespace kf_webview::plugins
