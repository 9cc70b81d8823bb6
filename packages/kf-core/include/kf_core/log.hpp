#pragma once
// Structured logging facade: events with a level, a target, a source location and named
// fields. No sink is installed in the product, so events go nowhere; tests may install one.
// Never pass tokens, keys or payloads as fields.

#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kf_core::log {

enum class Level { Error, Warn, Info, Debug, Trace };

struct Field {
  std::string name;
  std::string value;
};

struct Event {
  Level level;
  std::string_view target;       // module path, e.g. "kf_core::net::ws"
  std::string name;              // "event <file>:<line>"
  std::source_location location;
  std::vector<Field> fields;     // "message" first, then "error", "prior_version", ...
};

using Sink = std::function<void(const Event&)>;

// Installs a process-wide sink (tests only); returns the previous one. Thread-safe.
Sink set_sink(Sink sink);
[[nodiscard]] bool has_sink();

void emit(Level level, std::string_view target, std::vector<Field> fields,
          std::source_location where = std::source_location::current());

inline void warn(std::string_view target, std::string message, std::vector<Field> extra = {},
                 std::source_location where = std::source_location::current()) {
  extra.insert(extra.begin(), Field{"message", std::move(message)});
  emit(Level::Warn, target, std::move(extra), where);
}
inline void error(std::string_view target, std::string message, std::vector<Field> extra = {},
                  std::source_location where = std::source_location::current()) {
  extra.insert(extra.begin(), Field{"message", std::move(message)});
  emit(Level::Error, target, std::move(extra), where);
}
inline void info(std::string_view target, std::string message, std::vector<Field> extra = {},
                 std::source_location where = std::source_location::current()) {
  extra.insert(extra.begin(), Field{"message", std::move(message)});
  emit(Level::Info, target, std::move(extra), where);
}

}  // namespace kf_core::log
