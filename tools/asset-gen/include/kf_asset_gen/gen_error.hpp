#pragma once
// Failures of the build-time bundle generator.

#include <string>

namespace kf_asset_gen {

struct GenError {
  enum class Kind {
    kNotADirectory,
    kUnreadableDirectory,
    kUnreadableFile,
    kUnsupportedFileName,
    kLinkLeavesBundle,
    kCompressionFailed,
    kNoPerfectHash,
    kTooManyFiles,
    kUnwritableOutput,
  };

  Kind kind;
  std::string detail;  // the path or value concerned

  // The fixed text of the kind, followed by ": " and the detail when there is one.
  std::string message() const;
};

}  // namespace kf_asset_gen
