#include "redact/text_origins.hpp"

#include <algorithm>

namespace kelpforge_pty_core::redact::origins {
namespace {

bool has_bytes(const Piece& p) { return p.from < p.to || p.kind == Piece::Kind::Hidden; }

// The first `n` bytes of a piece, and the rest. A Copy piece parts its bytes; any other
// piece keeps standing for all of its bytes in both parts.
Piece head(const Piece& p, std::size_t n) {
  Piece out = p;
  out.length = n;
  if (p.kind == Piece::Kind::Copy) out.to = p.from + n;
  return out;
}
Piece tail(const Piece& p, std::size_t n) {
  Piece out = p;
  out.length = p.length - n;
  if (p.kind == Piece::Kind::Copy) out.from = p.from + n;
  return out;
}

// Appends a piece; a Redacted piece that shares bytes of the line with the Redacted piece
// before it (the two parts of one that a replacement began or ended inside) joins it.
void push(Pieces& out, const Piece& p) {
  if (!out.empty() && p.kind == Piece::Kind::Redacted && out.back().kind == Piece::Kind::Redacted &&
      p.from < out.back().to && out.back().from < p.to) {
    Piece& last = out.back();
    last.length += p.length;
    last.from = std::min(last.from, p.from);
    last.to = std::max(last.to, p.to);
    last.hits |= p.hits;
    return;
  }
  if (p.length == 0 && p.kind != Piece::Kind::Hidden) return;
  out.push_back(p);
}

}  // namespace

void apply(Pieces& pieces, const std::vector<Replacement>& done, std::uint64_t hit) {
  if (done.empty()) return;
  Pieces out;
  out.reserve(pieces.size() + 2 * done.size());
  std::size_t next = 0;  // the next piece of `pieces` to take
  std::size_t at = 0;    // where `cur` begins in the old text
  Piece cur;
  bool have = false;
  const auto load = [&] {
    if (!have && next < pieces.size()) {
      cur = pieces[next++];
      have = true;
    }
    return have;
  };
  for (const Replacement& r : done) {
    // What stands wholly before the replacement, hidden text right at its start included.
    while (load() && at + cur.length <= r.begin) {
      push(out, cur);
      at += cur.length;
      have = false;
    }
    if (have && at < r.begin) {
      push(out, head(cur, r.begin - at));
      cur = tail(cur, r.begin - at);
      at = r.begin;
    }
    Piece red{Piece::Kind::Redacted, r.length, 0, 0, hit};
    bool any = false;
    std::size_t added_at = cur.from;
    while (load() && at < r.end) {
      const std::size_t n = std::min(cur.length, r.end - at);
      const Piece part = head(cur, n);
      if (has_bytes(part)) {
        red.from = any ? std::min(red.from, part.from) : part.from;
        red.to = any ? std::max(red.to, part.to) : part.to;
        any = true;
      } else if (!any) {
        added_at = part.from;
      }
      red.hits |= part.hits;
      if (part.kind == Piece::Kind::Break) red.hits |= kAfterBreak;
      if (n < cur.length) {
        cur = tail(cur, n);
        at += n;
        break;
      }
      at += cur.length;
      have = false;
    }
    if (!any) red.from = red.to = added_at;
    push(out, red);
  }
  while (load()) {
    push(out, cur);
    have = false;
  }
  pieces = std::move(out);
}

Entries entries(const Pieces& pieces, std::string_view text) {
  Entries out;
  std::size_t at = 0;
  bool after_break = false;
  for (const Piece& p : pieces) {
    if (p.kind == Piece::Kind::Break) after_break = true;
    if (p.kind == Piece::Kind::Redacted) {
      out.push_back(Entry{p.from, p.to, std::string(text.substr(at, p.length)), p.hits & ~kAfterBreak,
                          after_break || (p.hits & kAfterBreak) != 0});
    }
    at += p.length;
  }
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.from < b.from; });
  return out;
}

Entries merge(Entries first, Entries second) {
  Entries all = std::move(first);
  all.insert(all.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
  std::stable_sort(all.begin(), all.end(),
                   [](const Entry& a, const Entry& b) { return a.from < b.from || (a.from == b.from && a.to > b.to); });
  Entries out;
  out.reserve(all.size());
  for (Entry& e : all) {
    if (!out.empty() && e.from < out.back().to) {
      Entry& last = out.back();
      last.hits |= e.hits;
      last.after_break = last.after_break && e.after_break;
      if (e.to > last.to) {
        if (e.text != last.text) last.text += e.text;
        last.to = e.to;
      }
      continue;
    }
    if (!out.empty() && e.from == out.back().from && e.to == out.back().to) {  // both empty at one place
      out.back().hits |= e.hits;
      continue;
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace kelpforge_pty_core::redact::origins
