#include "kelpforge_rdp_session/identity/account_guards.hpp"

namespace kelpforge_rdp_session::identity::account_guards {

void AccountLock::lock() {
  std::unique_lock held(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(held, [&] { return serving_ == ticket; });
}

void AccountLock::unlock() {
  {
    std::scoped_lock held(mutex_);
    ++serving_;
  }
  turn_.notify_all();
}

std::uint64_t AccountLock::queued() const {
  std::scoped_lock held(mutex_);
  return next_ticket_ - serving_;
}

std::shared_ptr<AccountLock> AccountGuards::guard_for(std::string_view account) {
  std::scoped_lock held(mutex_);
  auto it = locks_.find(account);
  if (it == locks_.end()) it = locks_.emplace(std::string(account), std::make_shared<AccountLock>()).first;
  return it->second;
}

std::size_t AccountGuards::size() const {
  std::scoped_lock held(mutex_);
  return locks_.size();
}

AccountGuards& process_guards() {
  // Function-local so that it exists before its first user and is built exactly once, also
  // when several threads arrive together. Never destroyed: a task still running while the
  // process exits may hold one of its locks.
  static AccountGuards* const guards = new AccountGuards();
  return *guards;
}

}  // namespace kelpforge_rdp_session::identity::account_guards
