#include "kf_assets/content_security_policy.hpp"

#include <gtest/gtest.h>

namespace kf_assets {
namespace {

TEST(ContentSecurityPolicy, JoinsNamesAndSourcesWithBlanksAndDirectivesWithSemicolons) {
  const PolicyDirective directives[] = {
      {"default-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "https:"}},
  };
  EXPECT_EQ(format_policy(directives),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:");
}

TEST(ContentSecurityPolicy, HandlesEmptyPoliciesAndDirectivesWithoutSources) {
  EXPECT_EQ(format_policy({}), "");
  const PolicyDirective directives[] = {{"upgrade-insecure-requests", {}}, {"font-src", {"'self'"}}};
  EXPECT_EQ(format_policy(directives), "upgrade-insecure-requests; font-src 'self'");
}

}  // namespace
}  // namespace kf_assets
