#pragma once
// A compiled pattern: PCRE2 in UTF mode with Unicode properties, JIT-compiled when the
// platform allows it. Searches run under a match limit, a limit on the bytes that their
// callout-marked runs read ("(?C)" after a possessive run), and on a per-thread JIT stack,
// so one pattern serves every thread at once and no search can run away.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelpforge_pty_core::redact {

// Why a search could not finish. A caller that cannot finish a scan treats the text as
// unscanned, never as clean.
enum class ScanError {
  MatchLimit,   // the match, read or JIT stack limit was reached
  EngineError,  // the pattern did not compile, or the engine failed otherwise
};

std::string message(ScanError error);

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;

  std::size_t size() const { return end - begin; }
  bool operator==(const Span&) const = default;
};

struct Match {
  Span whole;
  std::optional<Span> groups[3];  // capture groups 1 to 3, when the pattern has them and they took part
};

class Regex {
 public:
  // Compiles the pattern. A pattern that does not compile yields a Regex whose every
  // search fails with ScanError::EngineError.
  explicit Regex(std::string pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The first match starting at or after `start` (context before `start` is visible to
  // look-behind). `subject` must be well-formed UTF-8 and `start` on a character boundary.
  std::expected<std::optional<Match>, ScanError> find_at(std::string_view subject, std::size_t start) const;
  // The match that begins exactly at `start`, if there is one: what find_at finds when no
  // match begins between `start` and that point. Same conditions as find_at.
  std::expected<std::optional<Match>, ScanError> match_at(std::string_view subject, std::size_t start) const;

  const std::string& source() const { return source_; }
  [[nodiscard]] bool compiled() const;
  [[nodiscard]] bool jit_compiled() const;

 private:
  struct Code;
  std::string source_;
  std::unique_ptr<Code> code_;
};

}  // namespace kelpforge_pty_core::redact
