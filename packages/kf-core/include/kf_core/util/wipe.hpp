#pragma once
// Overwriting secrets with zeros in a way the compiler may not drop: the one wipe every
// secret buffer, key and credential copy goes through.

#include <cstddef>
#include <string>

namespace kf_core::util {

// Overwrites `size` bytes at `data` with zeros; nothing to do when size is 0.
void wipe(void* data, std::size_t size) noexcept;

// Overwrites every byte of the string's buffer, its unused capacity included, and leaves it
// empty (the buffer stays allocated).
void wipe(std::string& text) noexcept;

}  // namespace kf_core::util
