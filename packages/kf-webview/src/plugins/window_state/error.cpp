/*
 * Turns a window-state error into one line of text by visiting the alternative it holds. A failed
 * write step is shown as the step's name followed by the system's text for the errno; the others
 * give their own detail or a fixed sentence.
 */
#include "kf_webview/plugins/window_state/error.hpp"

#include "kf_core/util/os_error.hpp"
#include "kf_core/util/overload.hpp"

namespace kf_webview::plugins::window_state {
using kf_core::util::Overload;

namespace {

std::string_view step_name(WindowStateError::WriteStep::Step step) {
  using Step = WindowStateError::WriteStep::Step;
  // There is no default label, so a compiler can warn when a new step is not listed; a value that
  // matches no case falls through to "open".
  switch (step) {
    case Step::Open: return "open";
    case Step::OpenFolder: return "open folder";
    case Step::Random: return "getrandom";
    case Step::Write: return "write";
    case Step::Flush: return "flush";
    case Step::Rename: return "rename";
    case Step::FlushFolder: return "flush folder";
  }
  return "open";
}

}  // namespace

std::string WindowStateError::message() const {
  return std::visit(
      Overload{
          [](const NotJson& e) { return e.detail; },
          [](const NotAnObject&) { return std::string("window state is not a JSON object"); },
          [](const CreateFolder& e) { return "create " + e.folder.string() + ": " + e.reason; },
          [](const WriteStep& e) {
            return std::string(step_name(e.step)) + ": " + kf_core::util::errno_text(e.err);
          },
          [](const NoConfigFolder&) { return std::string("no configuration folder for the window-state file"); },
          [](const InvalidArgs& e) { return e.text; },
      },
      value_);
}

}  // namespace kf_webview::plugins::window_state
