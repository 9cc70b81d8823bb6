#pragma once
// The tools that relay jobs are running right now, so that the application can end them
// (each with everything it started) when it exits, whatever its relay threads are doing.
// One value is shared by the application's relay state and every spawner it hands out.

#include <sys/types.h>

#include <mutex>
#include <set>

namespace kf_core::assistant {

class ToolProcesses {
 public:
  // Records a running tool until the returned value goes. When the set was closed already
  // (the application is on its way out), the tool is ended at once instead.
  class Entry {
   public:
    Entry() = default;
    Entry(ToolProcesses* owner, pid_t pid) : owner_(owner), pid_(pid) {}
    Entry(Entry&& other) noexcept : owner_(other.owner_), pid_(other.pid_) { other.owner_ = nullptr; }
    Entry& operator=(Entry&&) = delete;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { release(); }

    // Forgets the tool; call it before the tool is reaped, so that its pid is never
    // signalled once it may belong to someone else.
    void release();

   private:
    ToolProcesses* owner_ = nullptr;
    pid_t pid_ = -1;
  };

  ToolProcesses() = default;
  ToolProcesses(const ToolProcesses&) = delete;
  ToolProcesses& operator=(const ToolProcesses&) = delete;

  // The tool must not have been reaped yet; the entry must not outlive this set.
  [[nodiscard]] Entry track(pid_t pid);

  // Ends every recorded tool with everything it started, and every tool recorded later.
  void kill_all_and_close();

  // How many tools are recorded now.
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;  // guards pids_ and closed_
  std::set<pid_t> pids_;
  bool closed_ = false;
};

}  // namespace kf_core::assistant
