/*
 * Runs the context build on a second thread with an explicitly sized stack and takes the result
 * back through a Job in the caller's frame. The caller blocks until the thread ends, so Job needs
 * no lock. A context still empty after that is how the caller learns that the build failed.
 */
#include "lib/startup_thread.hpp"

#include <pthread.h>

#include <exception>
#include <optional>

#include "config/app_context.hpp"
#include "kf_core/util/os_error.hpp"
#include "kf_webview/fatal.hpp"

namespace kelpforge_app_lib {

namespace {

struct Job {
  kf_assets::AssetTable assets;
  std::optional<kf_webview::Context> context;
};

void* build_on_thread(void* arg) {
  auto* job = static_cast<Job*>(arg);
  pthread_setname_np(pthread_self(), "kf-startup");
  // An exception leaving a thread's start routine would end the process through std::terminate, so
  // each is reported here and context stays empty.
  try {
    job->context = build_app_context(std::move(job->assets));
  } catch (const std::exception& e) {
    kf_webview::write_fatal_report(e.what());
  } catch (...) {
    kf_webview::write_fatal_report("building the application context failed");
  }
  return nullptr;
}

}  // namespace

std::string StartupError::message() const {
  if (const auto* creation = std::get_if<ThreadCreation>(&value_)) {
    return "unable to create thread with 8MiB stack: " + kf_core::util::errno_text(creation->os_error);
  }
  return "the generated application context failed during creation";
}

std::expected<kf_webview::Context, StartupError> build_context_on_startup_thread(kf_assets::AssetTable assets) {
  Job job{std::move(assets), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, kStartupStackBytes);
  pthread_t thread{};
  if (err == 0) err = pthread_create(&thread, &attr, build_on_thread, &job);
  pthread_attr_destroy(&attr);
  // The pthread calls return their error number instead of setting errno; with err set no thread
  // was started, so there is nothing to join.
  if (err != 0) return std::unexpected(StartupError::ThreadCreation{err});
  // The thread writes into job, so the join must come before context is read and before this frame
  // goes.
  pthread_join(thread, nullptr);
  if (!job.context) return std::unexpected(StartupError::ContextFailed{});
  return std::move(*job.context);
}

}  // namespace kelpforge_app_lib
