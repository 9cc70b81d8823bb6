/*
 * Builds the header text in one pass, keeping the given order of directives and sources.
 */
#include "kf_assets/content_security_policy.hpp"

namespace kf_assets {

std::string format_policy(std::span<const PolicyDirective> directives) {
  std::string text;
  for (const PolicyDirective& directive : directives) {
    // Empty text means nothing precedes this directive, so no separator opens the policy.
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const std::string& source : directive.sources) {
      text += ' ';
      text += source;
    }
  }
  return text;
}

}  // namespace kf_assets
