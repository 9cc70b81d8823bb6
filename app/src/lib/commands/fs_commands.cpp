// The file commands of the paired workspace: arguments read in table order, bodies from
// fs/commands, answers as the result's JSON form or the FsError object.

#include "fs/commands.hpp"

#include "kf_webview/plugins/fs.hpp"
#include "kf_webview/command_args.hpp"
#include "lib/commands/bodies.hpp"

namespace kelpforge_app_lib::commands {

namespace args = kf_webview::args;

namespace {

namespace fsc = fs::commands;
using fs::root::PairedRootState;

// Success goes through ordered_json, which keeps members in the order the result's mapping adds
// them; the error goes through plain json, which sorts them by name. Swapping the types would
// change the member order handed to the responder.
template <class Result>
void answer(kf_webview::Invoke& call, const std::expected<Result, fs::error::FsError>& result) {
  if (result) {
    nlohmann::ordered_json value = *result;
    call.responder.resolve(value);
  } else {
    nlohmann::json value = result.error();
    call.responder.reject(value);
  }
}

// On null the call has already been rejected here, so a caller must only return; answering again
// would give one call two answers.
std::shared_ptr<PairedRootState> paired_root(kf_webview::Invoke& call) {
  auto state = call.app.state<PairedRootState>();
  if (!state) call.responder.reject_text(missing_state_text(call.command()));
  return state;
}

}  // namespace

// The state is looked up before any argument: with no state and a bad relPath, the page gets the
// missing-state text, not the argument's.
void fs_stat(kf_webview::Invoke& call) {
  auto state = paired_root(call);
  if (!state) return;
  auto rel_path = args::read_string(call, "relPath");
  if (!rel_path) return call.responder.reject_text(rel_path.error());
  answer(call, fsc::fs_stat(*state, *rel_path));
}

void fs_read_range(kf_webview::Invoke& call) {
  auto state = paired_root(call);
  if (!state) return;
  auto rel_path = args::read_string(call, "relPath");
  if (!rel_path) return call.responder.reject_text(rel_path.error());
  // A range that does not read is answered as plain text; only failures of the body itself come
  // back as the FsError object.
  auto range = args::read_record<fsc::ReadRange>(call, "range");
  if (!range) return call.responder.reject_text(range.error());
  answer(call, fsc::fs_read_range(*state, *rel_path, *range));
}

void fs_write_range(kf_webview::Invoke& call) {
  auto state = paired_root(call);
  if (!state) return;
  auto rel_path = args::read_string(call, "relPath");
  if (!rel_path) return call.responder.reject_text(rel_path.error());
  auto write = args::read_record<fsc::WriteRange>(call, "write");
  // Returning here means nothing is written, since the body runs only once both arguments have
  // been read.
  if (!write) return call.responder.reject_text(write.error());
  answer(call, fsc::fs_write_range(*state, *rel_path, *write));
}

void fs_watch(kf_webview::Invoke& call) {
  auto state = paired_root(call);
  if (!state) return;
  auto rel_path = args::read_string(call, "relPath");
  if (!rel_path) return call.responder.reject_text(rel_path.error());
  // No default stands in for recursive: a failed read ends the call before the body runs.
  auto recursive = args::read_bool(call, "recursive");
  if (!recursive) return call.responder.reject_text(recursive.error());
  answer(call, fsc::fs_watch(*state, *rel_path, *recursive));
}

void fs_list(kf_webview::Invoke& call) {
  auto state = paired_root(call);
  if (!state) return;
  auto rel_path = args::read_string(call, "relPath");
  if (!rel_path) return call.responder.reject_text(rel_path.error());
  auto opts = args::read_record<fsc::ListOpts>(call, "opts");
  if (!opts) return call.responder.reject_text(opts.error());
  answer(call, fsc::fs_list(*state, *rel_path, *opts));
}

void bind_paired_root(kf_webview::Invoke& call) {
  auto app = call.app;  // the app handle: reaches the file-system plug-in's scope
  auto state = paired_root(call);
  if (!state) return;
  auto metadata = args::read_record<fsc::PairingMetadata>(call, "metadata");
  if (!metadata) return call.responder.reject_text(metadata.error());
  // The body decides when, and with which root, to call this. The scope is looked up at that
  // moment, and both a missing scope and a refused directory become error text returned to the
  // body; the call is not answered from in here.
  const fsc::DirectoryScope allow = [app](const std::filesystem::path& root) -> std::expected<void, std::string> {
    auto scope = app.state<kf_webview::plugins::FsScope>();
    if (!scope) return std::unexpected(std::string("the file-system plug-in is not set up"));
    if (auto allowed = scope->allow_directory(root, true); !allowed) return std::unexpected(allowed.error().message());
    return {};
  };
  answer(call, fsc::bind_paired_root(*state, *metadata, allow));
}

}  // namespace kelpforge_app_lib::commands
