#pragma once
// Where a character that a reader does not see begins: an escape sequence's introducer (ESC,
// or a C1 introducer), a format character or a combining mark. The pre-check's reads test
// each byte that can begin one, so that a line without any skips the looks through hidden
// text.

#include <array>
#include <cstddef>
#include <string_view>

namespace kelpforge_pty_core::text {

// Whether such a character begins at text[pos] (pos < text.size()). Exact for well-formed
// UTF-8. Of ill-formed bytes it may say yes (it checks that a lead byte has its continuation
// bytes, not that the code point is in the lead byte's range), never for a byte that
// hidden_leads() leaves out.
[[nodiscard]] bool hidden_begins_at(std::string_view text, std::size_t pos);

// The bytes with which such a character can begin: ESC, and the lead bytes of the code
// points where one stands.
const std::array<bool, 256>& hidden_leads();

}  // namespace kelpforge_pty_core::text
