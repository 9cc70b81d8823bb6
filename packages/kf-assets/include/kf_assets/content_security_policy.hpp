#pragma once
// The text of a content security policy as it goes into the "Content-Security-Policy" header.

#include <span>
#include <string>
#include <vector>

namespace kf_assets {

struct PolicyDirective {
  std::string name;                  // "default-src"
  std::vector<std::string> sources;  // "'self'", "https://api.kelpforge.ai"
};

// Each directive as its name and its sources separated by single spaces (the name alone when it
// has no sources), the directives joined by "; ", with no separator at the end.
std::string format_policy(std::span<const PolicyDirective> directives);

}  // namespace kf_assets
