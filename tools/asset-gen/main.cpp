// kf-asset-gen: compresses every file of a bundle directory with Brotli, chooses the
// perfect-hash index, and writes the asset table as C++ source.
//
//   kf-asset-gen --input DIR --output FILE.cpp [--function NS::NAME] [--depfile FILE.d]
//                [--quality 0..11] [--window 10..24] [--threads N]

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "kf_asset_gen/bundle.hpp"
#include "kf_asset_gen/table_source.hpp"
#include "kf_core/util/atomic_file.hpp"

namespace {

namespace fs = std::filesystem;

struct Options {
  fs::path input;
  fs::path output;
  fs::path depfile;
  std::string function = "kf_assets::embedded_asset_table";
  kf_asset_gen::CompressionSettings compression;
  // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of one.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
};

// The whole text has to be a number within the range, both ends included. from_chars stops at the
// first character it cannot use, so "11x" parses as 11 but is refused because end is not at the
// end of the text.
std::optional<int> parse_int(std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

// Arguments are taken strictly in pairs of flag and value, so a lone last argument is reported as
// lacking a value even if the flag is unknown. A flag given twice keeps its last value.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "kf-asset-gen: %s needs a value\n", argv[i]);
      return std::nullopt;
    }
    // From here on argv[i] is the value and argv[i - 1] the flag, which the messages below rely
    // on.
    const std::string_view value = argv[++i];
    // Filled inside the conditions below. A number out of range makes its condition false and
    // falls through to the last branch, so "--quality 12" is reported as a bad option together
    // with its value.
    std::optional<int> number;
    if (flag == "--input") {
      options.input = value;
    } else if (flag == "--output") {
      options.output = value;
    } else if (flag == "--depfile") {
      options.depfile = value;
    } else if (flag == "--function") {
      // The name becomes part of the generated source, so it is checked before any work is done.
      if (!kf_asset_gen::is_qualified_function_name(value)) {
        std::fprintf(stderr, "kf-asset-gen: not a function name: %s\n", argv[i]);
        return std::nullopt;
      }
      options.function = value;
    } else if (flag == "--quality" && (number = parse_int(value, 0, 11))) {
      options.compression.quality = *number;
    } else if (flag == "--window" && (number = parse_int(value, 10, 24))) {
      options.compression.window = *number;
    } else if (flag == "--threads" && (number = parse_int(value, 1, 256))) {
      options.threads = static_cast<unsigned>(*number);
    } else {
      std::fprintf(stderr, "kf-asset-gen: bad option %s %s\n", argv[i - 1], argv[i]);
      return std::nullopt;
    }
  }
  // An empty value counts as missing here. The depfile may be left out.
  if (options.input.empty() || options.output.empty()) {
    std::fprintf(stderr, "usage: kf-asset-gen --input DIR --output FILE [--function NAME] [--depfile FILE]"
                         " [--quality 0..11] [--window 10..24] [--threads N]\n");
    return std::nullopt;
  }
  return options;
}

// A path as a Makefile-style dependency: blanks, "#" and "$" escaped as Ninja reads them.
std::string depfile_path(const fs::path& path) {
  std::string out;
  for (char c : path.string()) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

// Replaces the target as a whole, so a failed or interrupted run never leaves half a file.
bool write_atomically(const fs::path& target, std::string_view content) {
  kf_core::util::AtomicWriteOptions options;
  options.create_mode = 0644;
  return kf_core::util::write_file_atomically(target, content, std::move(options)).has_value();
}

}  // namespace

// Exits with 2 for bad arguments, 1 when building or writing fails and 0 on success. The table is
// written before the depfile, so a depfile failure leaves the new table in place.
int main(int argc, char** argv) {
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) return 2;

  auto bundle = kf_asset_gen::build_bundle(options->input, options->compression, options->threads);
  if (!bundle) {
    std::fprintf(stderr, "kf-asset-gen: %s\n", bundle.error().message().c_str());
    return 1;
  }

  // The source is put together in memory first, so the output file is not touched until the bundle
  // has been built.
  std::ostringstream source;
  kf_asset_gen::write_table_source(source, options->function, bundle->index, bundle->entries);
  if (!write_atomically(options->output, source.str())) {
    std::fprintf(stderr, "kf-asset-gen: %s\n",
                 kf_asset_gen::GenError{kf_asset_gen::GenError::Kind::kUnwritableOutput, options->output.string()}
                     .message()
                     .c_str());
    return 1;
  }

  if (!options->depfile.empty()) {
    // Forms one rule, the output followed by its inputs, each on a continued line: "/o.cpp: \",
    // then "  /in/a". Absolute paths keep it independent of the directory the build runs in.
    std::string deps = depfile_path(fs::absolute(options->output)) + ":";
    // The inputs include directories, so adding or removing a file, which changes its directory's
    // modification time, also makes the table out of date.
    for (const fs::path& input : bundle->inputs) deps += " \\\n  " + depfile_path(fs::absolute(input));
    deps += "\n";
    if (!write_atomically(options->depfile, deps)) {
      std::fprintf(stderr, "kf-asset-gen: %s\n",
                   kf_asset_gen::GenError{kf_asset_gen::GenError::Kind::kUnwritableOutput, options->depfile.string()}
                       .message()
                       .c_str());
      return 1;
    }
  }

  // Counts the compressed data only, without paths or index.
  std::uint64_t stored = 0;
  for (const auto& e : bundle->entries) stored += e.data.size();
  // The type behind uint64_t differs between platforms, so the casts make the arguments fit %llu.
  std::printf("kf-asset-gen: %zu files, %llu bytes stored for %llu decoded\n", bundle->entries.size(),
              static_cast<unsigned long long>(stored), static_cast<unsigned long long>(bundle->decoded_bytes));
  return 0;
}
