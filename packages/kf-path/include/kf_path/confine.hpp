#pragma once
// Resolving a relative path strictly inside a root directory.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kf_path/fs_probe.hpp"
#include "kf_path/violation.hpp"

namespace kf_path {

// Checks the relative path, then resolves it under the root component by component:
// links are followed only while their targets stay under the root, and the root is
// canonicalized afresh on every call. The result is the canonical path of the deepest
// existing prefix followed by the rest of the components, unresolved.
std::expected<std::filesystem::path, ConfinementViolation> confined_resolve(const FsProbe& probe,
                                                                            const std::filesystem::path& root,
                                                                            std::string_view rel_path);

// The canonical root's components joined by "/" and lower-cased: the text whose SHA-256
// is a paired root's fingerprint ("/Volumes/Data/Proj" gives "//volumes/data/proj",
// "/" gives "/").
std::expected<std::string, ConfinementViolation> canonical_root_string(const FsProbe& probe,
                                                                       const std::filesystem::path& root);

}  // namespace kf_path
