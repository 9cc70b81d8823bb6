// The remote-desktop commands of sessions, pop-out windows, drag-out and the service helper:
// arguments read in the command table's order, then the bodies of app/src/rdp.

#include "kf_webview/command_args.hpp"
#include "lib/commands/bodies.hpp"
#include "lib/commands/rdp_answer.hpp"
#include "rdp/bearer.hpp"
#include "rdp/hoist_windows.hpp"
#include "rdp/native_drag.hpp"
#include "rdp/service_helper.hpp"
#include "rdp/session_commands.hpp"

namespace kelpforge_app_lib::commands {

namespace args = kf_webview::args;

namespace {
namespace rc = rdp::commands;
using rdp::bearer::BearerToken;
}  // namespace

// These three read no arguments, so the outcome is the body's alone, with null as the answer when
// a successful result carries no value.
void rdp_service_status(kf_webview::Invoke& call) { answer_rdp(call, rc::rdp_service_status()); }
void rdp_service_install(kf_webview::Invoke& call) { answer_rdp(call, rc::rdp_service_install()); }
void rdp_service_uninstall(kf_webview::Invoke& call) { answer_rdp(call, rc::rdp_service_uninstall()); }

// The body hands back a plain value rather than an expected, so there is no reject path here. The
// ordered form keeps members in the order they were added.
void rdp_list_capture_sources(kf_webview::Invoke& call) {
  const nlohmann::ordered_json value = rc::rdp_list_capture_sources();
  call.responder.resolve(value);
}

// No error branch here either: whatever the body returns becomes a JSON value and resolves the
// call.
void rdp_hoist_close_all(kf_webview::Invoke& call) {
  call.responder.resolve(nlohmann::json(rc::rdp_hoist_close_all(call.app)));
}

void rdp_viewer_start_native_drag(kf_webview::Invoke& call) {
  auto drag_id = args::read_string(call, "dragId");
  if (!drag_id) return call.responder.reject_text(drag_id.error());
  auto manifest = args::read_record<rc::DragManifest>(call, "manifest");
  if (!manifest) return call.responder.reject_text(manifest.error());
  // Only the manifest's file list goes on to the body; anything else the record may hold stops
  // here.
  answer_rdp(call, rc::rdp_viewer_start_native_drag(*drag_id, manifest->files));
}

// The outcome is passed on as the text that was read; this function does not check it against a
// set of known values.
void rdp_viewer_end_native_drag(kf_webview::Invoke& call) {
  auto drag_id = args::read_string(call, "dragId");
  if (!drag_id) return call.responder.reject_text(drag_id.error());
  auto outcome = args::read_string(call, "outcome");
  if (!outcome) return call.responder.reject_text(outcome.error());
  answer_rdp(call, rc::rdp_viewer_end_native_drag(*drag_id, *outcome));
}

// Arguments are read one by one and the first failure answers alone: with both initialW and title
// unreadable, the page hears only about initialW. No window is asked for until all five have been
// read.
void rdp_hoist_create_window(kf_webview::Invoke& call) {
  auto session_id = args::read_string(call, "sessionId");
  if (!session_id) return call.responder.reject_text(session_id.error());
  auto hoist_id = args::read_string(call, "hoistId");
  if (!hoist_id) return call.responder.reject_text(hoist_id.error());
  auto initial_w = args::read_u32(call, "initialW");
  if (!initial_w) return call.responder.reject_text(initial_w.error());
  auto initial_h = args::read_u32(call, "initialH");
  if (!initial_h) return call.responder.reject_text(initial_h.error());
  auto title = args::read_string(call, "title");
  if (!title) return call.responder.reject_text(title.error());
  answer_rdp(call, rc::rdp_hoist_create_window(call.app, *session_id, *hoist_id, *initial_w, *initial_h, *title));
}

// Sizes are not bounded here: a w that reads as 0 reaches the body unchanged.
void rdp_hoist_resize(kf_webview::Invoke& call) {
  auto hoist_id = args::read_string(call, "hoistId");
  if (!hoist_id) return call.responder.reject_text(hoist_id.error());
  auto w = args::read_u32(call, "w");
  if (!w) return call.responder.reject_text(w.error());
  auto h = args::read_u32(call, "h");
  if (!h) return call.responder.reject_text(h.error());
  answer_rdp(call, rc::rdp_hoist_resize(call.app, *hoist_id, *w, *h));
}

void rdp_hoist_destroy_window(kf_webview::Invoke& call) {
  auto hoist_id = args::read_string(call, "hoistId");
  if (!hoist_id) return call.responder.reject_text(hoist_id.error());
  answer_rdp(call, rc::rdp_hoist_destroy_window(call.app, *hoist_id));
}

// The token is read first, so a call with a bad token and a bad sessionId is answered with the
// token's error text.
void rdp_end_session(kf_webview::Invoke& call) {
  auto token = args::read_record<BearerToken>(call, "authToken");
  if (!token) return call.responder.reject_text(token.error());
  auto session_id = args::read_string(call, "sessionId");
  if (!session_id) return call.responder.reject_text(session_id.error());
  auto end_reason = args::read_string(call, "endReason");
  if (!end_reason) return call.responder.reject_text(end_reason.error());
  answer_rdp(call, rc::rdp_end_session(call.app, *token, *session_id, *end_reason));
}

// The settings arrive as one record under the key args, so they are accepted or rejected together,
// with one error text. Unlike rdp_end_session, the body gets no app handle.
void rdp_start_viewer_session(kf_webview::Invoke& call) {
  auto token = args::read_record<BearerToken>(call, "authToken");
  if (!token) return call.responder.reject_text(token.error());
  auto start = args::read_record<rc::StartViewerSessionArgs>(call, "args");
  if (!start) return call.responder.reject_text(start.error());
  answer_rdp(call, rc::rdp_start_viewer_session(*token, *start));
}

// Reads in the same order as the viewer's start, but StartHostSessionArgs maps the record, so the
// two commands may take different fields under the same key.
void rdp_start_host_session(kf_webview::Invoke& call) {
  auto token = args::read_record<BearerToken>(call, "authToken");
  if (!token) return call.responder.reject_text(token.error());
  auto start = args::read_record<rc::StartHostSessionArgs>(call, "args");
  if (!start) return call.responder.reject_text(start.error());
  answer_rdp(call, rc::rdp_start_host_session(*token, *start));
}

}  // namespace kelpforge_app_lib::commands
