/*
 * Checks the text each kind of framework error gives and how errors compare. Most kinds put a
 * fixed phrase around their detail, while backend passes its text through unchanged.
 */
#include "kf_webview/error.hpp"

#include <gtest/gtest.h>

namespace kf_webview {
namespace {

TEST(FrameworkError, EachCaseHasItsFixedText) {
  const std::pair<Error, std::string> cases[] = {
      {Error::event_loop_gone(), "the event loop has gone"},
      {Error::window_not_found("pop"), "window not found: pop"},
      {Error::window_exists("main"), "a window labelled main already exists"},
      {Error::backend("no display"), "no display"},
      {Error::plugin_setup("window-state", "bad file"), "plug-in set-up failed: window-state: bad file"},
      {Error::invalid_config("no windows"), "invalid configuration: no windows"},
      {Error::io("disk full"), "io error: disk full"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
  EXPECT_TRUE(Error::plugin_setup("a", "b").is<Error::PluginSetup>());
  // The parts are compared as fields, so a detail that itself contains ": " stays whole.
  EXPECT_EQ(Error::plugin_setup("a", "b: c"), Error(Error::PluginSetup{"a", "b: c"}));
  // The same detail under a different kind is a different error.
  EXPECT_NE(Error::backend("x"), Error::io("x"));
}

}  // namespace
}  // namespace kf_webview
