#include "gtk/origin_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "kf_webview/gtk/gtk_backend.hpp"

namespace kf_webview::gtk {
namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

bool is_own_origin(std::string_view url) {
  if (!starts_with_ci(url, kOrigin)) return false;
  if (url.size() == kOrigin.size()) return true;
  const char next = url[kOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string_view own_origin_target(std::string_view url) {
  if (!is_own_origin(url)) return {};
  std::string_view rest = url.substr(kOrigin.size());
  return rest.empty() ? std::string_view("/") : rest;
}

bool is_allowed_navigation(std::string_view url) {
  if (is_own_origin(url)) return true;
  if (url == "about:blank" || url == "about:srcdoc") return true;
  if (starts_with_ci(url, "data:")) return true;
  if (starts_with_ci(url, "blob:")) return is_own_origin(url.substr(5));
  return false;
}

bool is_opener_address(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kSchemes = {"http:", "https:", "mailto:", "tel:"};
  return std::any_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view s) { return starts_with_ci(url, s); });
}

}  // namespace kf_webview::gtk
