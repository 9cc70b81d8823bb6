// The portable read of the literal pre-check: a shift-and automaton, byte by byte.
#include <algorithm>
#include <array>
#include <cstdint>

#include "kf_core/util/utf8.hpp"
#include "redact/required_texts.hpp"
#include "text/hidden_chars.hpp"

namespace kelpforge_pty_core::redact::literal_scan {
namespace {

// Four 64-bit lanes, as two SSE registers.
using Half = std::uint64_t __attribute__((vector_size(16)));
constexpr int kLaneCount = 4;

// Shift-and automaton over all required texts at once: one bit per position of each
// text, each text within one 64-bit lane.
struct Automaton {
  union Lanes {
    Half half[2];
    std::uint64_t lane[kLaneCount];
  };
  alignas(16) std::array<Lanes, 256> mask{};
  alignas(16) Lanes start{};
  struct Final {
    int lane;
    std::uint64_t bit;
  };
  std::array<Final, kLitCount> finals{};
  // False if the texts did not fit the lanes; every rule is then searched.
  bool complete = true;
  // Per byte: 1 for an ASCII digit; whether the byte can be part of a card number
  // (digits of any script, single spaces or hyphens).
  std::array<std::uint32_t, 256> digit{};
  std::array<std::uint32_t, 256> keeps_card_run{};

  Automaton() {
    std::array<int, kLaneCount> used{};
    for (const RequiredText& lit : kRequired) {
      const auto sets = positions(lit);
      const int len = static_cast<int>(sets.size());
      int lane = 0;
      while (lane < kLaneCount && used[lane] + len > 64) ++lane;
      if (lane == kLaneCount) {
        complete = false;
        return;
      }
      const int first = used[lane];
      used[lane] += len;
      for (int k = 0; k < len; ++k)
        for (int c = 0; c < 256; ++c)
          if (sets[k][c]) mask[c].lane[lane] |= std::uint64_t{1} << (first + k);
      start.lane[lane] |= std::uint64_t{1} << first;
      finals[lit.id] = {lane, std::uint64_t{1} << (first + len - 1)};
    }
    for (int c = 0; c < 256; ++c) {
      digit[c] = c >= '0' && c <= '9';
      keeps_card_run[c] = (digit[c] || c == ' ' || c == '-' || c >= 0x80) ? ~0u : 0u;
    }
  }
};

const Automaton& automaton() {
  static const Automaton a;
  return a;
}

// What one read of the text finds: which required texts occur, the most ASCII digits in one
// run of card-number characters, and the bits of all its bytes.
struct Seen {
  std::uint64_t lane[kLaneCount] = {};
  std::uint32_t longest_card_run = 0;
  unsigned bits = 0;
};

Seen read_sse2(std::string_view text, const Automaton& a) {
  Half state0{}, state1{}, seen0{}, seen1{};
  const Half start0 = a.start.half[0], start1 = a.start.half[1];
  std::uint32_t run = 0, longest = 0;
  unsigned bits = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    bits |= c;
    state0 = ((state0 << 1) | start0) & a.mask[c].half[0];
    state1 = ((state1 << 1) | start1) & a.mask[c].half[1];
    seen0 |= state0;
    seen1 |= state1;
    run = (run + a.digit[c]) & a.keeps_card_run[c];
    longest = std::max(longest, run);
  }
  return Seen{{seen0[0], seen0[1], seen1[0], seen1[1]}, longest, bits};
}

// The shape, from the decoder and a test at each byte that can begin a hidden character.
TextShape shape_of(std::string_view text, bool ascii) {
  TextShape shape{ascii, ascii || kf_core::util::is_valid_utf8(text), false};
  const std::array<bool, 256>& leads = text::hidden_leads();
  for (std::size_t i = 0; i < text.size() && !shape.may_hold_hidden; ++i) {
    shape.may_hold_hidden = leads[static_cast<unsigned char>(text[i])] && text::hidden_begins_at(text, i);
  }
  return shape;
}

}  // namespace

bool automaton_complete() { return automaton().complete; }

Found read_portable(std::string_view text) {
  const Automaton& a = automaton();
  Found out;
  if (!a.complete) {
    out.texts.set();
    out.long_card_run = true;
    return out;  // of any shape
  }
  const Seen seen = read_sse2(text, a);
  out.shape = shape_of(text, (seen.bits & 0x80) == 0);
  for (const RequiredText& lit : kRequired)
    out.texts[lit.id] = (seen.lane[a.finals[lit.id].lane] & a.finals[lit.id].bit) != 0;
  out.long_card_run = seen.longest_card_run >= 13;
  return out;
}

}  // namespace kelpforge_pty_core::redact::literal_scan
