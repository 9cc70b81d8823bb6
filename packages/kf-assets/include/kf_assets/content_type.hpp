#pragma once
// Content types of served assets: recognised from the bytes where they carry a signature
// (HTML, images, fonts, WebAssembly), otherwise from the requested path's extension.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kf_assets {

// The type that the content itself shows, or nothing for text without a signature
// (scripts, style sheets, JSON, plain text).
[[nodiscard]] std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> content);

// The type for the last extension of the path (ASCII case-insensitive); a path without an
// extension, or with one not listed, is sent as "text/html".
std::string_view content_type_for_path(std::string_view path);

// The content's own type if it shows one, else the requested path's.
std::string_view content_type_of(std::span<const std::uint8_t> content, std::string_view requested_path);

}  // namespace kf_assets
