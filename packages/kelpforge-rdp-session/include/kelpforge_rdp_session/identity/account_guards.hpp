#pragma once
// One lock per identity account, held for a whole load, create and store sequence so that
// concurrent callers of one account run one after the other and each sees what the one
// before it stored.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kelpforge_rdp_session::identity::account_guards {

// A lock with one holder at a time whose waiters are served in the order they arrived.
// Meets BasicLockable, so std::unique_lock<AccountLock> holds it.
class AccountLock {
 public:
  void lock();
  void unlock();

  // How many callers hold or wait for the lock right now.
  std::uint64_t queued() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;  // handed to the next caller of lock()
  std::uint64_t serving_ = 0;      // the ticket that holds the lock
};

// Account name -> that account's lock. A lock is created on first use and never removed;
// the registry's own mutex is held only for the lookup.
class AccountGuards {
 public:
  std::shared_ptr<AccountLock> guard_for(std::string_view account);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<AccountLock>, std::less<>> locks_;
};

// The registry every identity store of this process shares unless it is given its own:
// two loads of one account anywhere in the process exclude each other. It is created on
// first use and lives until the process ends.
AccountGuards& process_guards();

}  // namespace kelpforge_rdp_session::identity::account_guards

namespace kelpforge_rdp_session::identity {
using account_guards::AccountGuards;
using account_guards::AccountLock;
}  // namespace kelpforge_rdp_session::identity
