#define PCRE2_CODE_UNIT_WIDTH 8
#include "kelpforge_pty_core/redact/regex.hpp"

#include <algorithm>

#include <pcre2.h>

namespace kelpforge_pty_core::redact {
namespace {

// Work allowed per search: a fixed base plus an allowance per byte of the searched text.
// Every pattern of the redactor runs in time linear in the text, far below this; the
// limits only bound what a pattern could do on input nobody foresaw.
//
// The match limit counts backtracking. A possessive run sets no backtracking point, so a
// pattern whose every start position reads the same long run again would not be stopped
// by it; such runs are followed by a callout, which adds the distance from the start of
// the attempt to the end of the run to the bytes read, and the search gives up once they
// pass their own limit.
constexpr std::uint32_t kMatchLimitBase = 1'000'000;
constexpr std::uint32_t kMatchLimitPerByte = 64;
constexpr std::uint64_t kReadLimitBase = 1u << 20;
constexpr std::uint64_t kReadLimitPerByte = 16;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;
constexpr std::uint32_t kOvectorPairs = 4;

// The bytes the runs of one search have read, against their limit.
struct ReadBudget {
  std::uint64_t read = 0;
  std::uint64_t limit = 0;
};

int count_run(pcre2_callout_block* block, void* data) {
  auto* budget = static_cast<ReadBudget*>(data);
  budget->read += block->current_position - block->start_match;
  return budget->read > budget->limit ? PCRE2_ERROR_CALLOUT : 0;
}

// Per-thread scratch: match data, a match context with its JIT stack and read budget.
class Scratch {
 public:
  Scratch()
      : match_data_(pcre2_match_data_create(kOvectorPairs, nullptr)),
        context_(pcre2_match_context_create(nullptr)),
        jit_stack_(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)) {
    if (context_ && jit_stack_) pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
    if (context_) {
      pcre2_set_depth_limit(context_, 10'000);
      pcre2_set_heap_limit(context_, 64 * 1024);  // KiB, for the interpreter when JIT is unavailable
      pcre2_set_callout(context_, count_run, &budget_);
    }
  }
  ~Scratch() {
    pcre2_jit_stack_free(jit_stack_);
    pcre2_match_context_free(context_);
    pcre2_match_data_free(match_data_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool usable() const { return match_data_ && context_; }
  pcre2_match_data* match_data() const { return match_data_; }
  pcre2_match_context* context_for(std::size_t length) {
    const std::uint64_t limit = kMatchLimitBase + std::uint64_t{kMatchLimitPerByte} * length;
    pcre2_set_match_limit(context_, static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, UINT32_MAX)));
    budget_ = ReadBudget{0, kReadLimitBase + kReadLimitPerByte * std::uint64_t{length}};
    return context_;
  }

 private:
  pcre2_match_data* match_data_;
  pcre2_match_context* context_;
  pcre2_jit_stack* jit_stack_;
  ReadBudget budget_;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

}  // namespace

struct Regex::Code {
  pcre2_code* code = nullptr;
  pcre2_code* anchored = nullptr;  // the same pattern, matching only where the search starts
  bool jit = false;
  ~Code() {
    pcre2_code_free(code);
    pcre2_code_free(anchored);
  }
};

namespace {

pcre2_code* compile(const std::string& pattern, std::uint32_t options, bool& jit) {
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  if (cc) pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C | options, &error, &offset, cc);
  pcre2_compile_context_free(cc);
  jit = code && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  return code;
}

std::expected<std::optional<Match>, ScanError> search(const pcre2_code* code, std::string_view subject,
                                                      std::size_t start) {
  if (!code) return std::unexpected(ScanError::EngineError);
  Scratch& s = scratch();
  if (!s.usable()) return std::unexpected(ScanError::EngineError);
  if (start > subject.size()) return std::optional<Match>{};

  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                             PCRE2_NO_UTF_CHECK, s.match_data(), s.context_for(subject.size() - start));
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Match>{};
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
      rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_CALLOUT)
    return std::unexpected(ScanError::MatchLimit);
  if (rc < 0) return std::unexpected(ScanError::EngineError);

  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.match_data());
  const std::uint32_t pairs = pcre2_get_ovector_count(s.match_data());
  Match m;
  m.whole = {ov[0], ov[1]};
  if (m.whole.end < m.whole.begin) return std::unexpected(ScanError::EngineError);  // \K in a look-ahead; never ours
  // rc == 0 means the ovector was too small; every pair it has is filled.
  const std::uint32_t filled = rc == 0 ? pairs : static_cast<std::uint32_t>(rc);
  for (std::uint32_t g = 1; g <= 3 && g < filled; ++g) {
    if (ov[2 * g] != PCRE2_UNSET) m.groups[g - 1] = Span{ov[2 * g], ov[2 * g + 1]};
  }
  return m;
}

}  // namespace

std::string message(ScanError error) {
  switch (error) {
    case ScanError::MatchLimit: return "pattern search exceeded its limit";
    case ScanError::EngineError: return "pattern engine failed";
  }
  return "pattern engine failed";
}

Regex::Regex(std::string pattern) : source_(std::move(pattern)), code_(std::make_unique<Code>()) {
  bool anchored_jit = false;
  code_->code = compile(source_, 0, code_->jit);
  if (code_->code) code_->anchored = compile(source_, PCRE2_ANCHORED, anchored_jit);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::compiled() const { return code_ && code_->code; }
bool Regex::jit_compiled() const { return code_ && code_->jit; }

std::expected<std::optional<Match>, ScanError> Regex::find_at(std::string_view subject, std::size_t start) const {
  return search(code_ ? code_->code : nullptr, subject, start);
}

std::expected<std::optional<Match>, ScanError> Regex::match_at(std::string_view subject, std::size_t start) const {
  return search(code_ ? code_->anchored : nullptr, subject, start);
}

}  // namespace kelpforge_pty_core::redact
