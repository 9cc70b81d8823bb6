#pragma once
// Application-wide shared state, one value per type, owned by the registry for the life of
// the application. Thread-safe.

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace kf_webview {

class StateRegistry {
 public:
  // Stores the value under its type, replacing any earlier value of that type.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    put(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  // The value of that type, or nullptr when none was registered.
  template <class T>
  std::shared_ptr<T> get() const {
    return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
  }
  // Drops every value (the owning application does this when it ends).
  void clear();

  // The same, by type index.
  void put(std::type_index type, std::shared_ptr<void> value);
  [[nodiscard]] std::shared_ptr<void> find(std::type_index type) const;

 private:

  mutable std::mutex mutex_;  // guards values_
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace kf_webview
