/*
 * Builds the text shown for a failed run: a fixed phrase for the kind of error, followed by the
 * detail if there is one, as in "cannot read bundle file: page/app.js".
 */
#include "kf_asset_gen/gen_error.hpp"

#include <string_view>

namespace kf_asset_gen {
namespace {

// Without a default label, a compiler's switch warning can point out a new kind that has no text.
// The return after the switch covers a value that matches no case.
std::string_view text_of(GenError::Kind kind) {
  switch (kind) {
    case GenError::Kind::kNotADirectory: return "bundle directory not found";
    case GenError::Kind::kUnreadableDirectory: return "cannot list the bundle directory";
    case GenError::Kind::kUnreadableFile: return "cannot read bundle file";
    case GenError::Kind::kUnsupportedFileName:
      return "bundle file name is not valid UTF-8 or contains a control character";
    case GenError::Kind::kLinkLeavesBundle: return "bundle file is a link that leads out of the bundle directory";
    case GenError::Kind::kCompressionFailed: return "Brotli compression failed";
    case GenError::Kind::kNoPerfectHash: return "no perfect-hash key found for the bundle paths";
    case GenError::Kind::kTooManyFiles: return "too many files in the bundle";
    case GenError::Kind::kUnwritableOutput: return "cannot write the generated source";
  }
  return "bundle generation failed";
}

}  // namespace

std::string GenError::message() const {
  std::string text(text_of(kind));
  if (!detail.empty()) text += ": " + detail;
  return text;
}

}  // namespace kf_asset_gen
