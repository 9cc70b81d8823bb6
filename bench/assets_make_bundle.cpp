// Writes a synthetic page bundle shaped like the platform's web application: 207 files
// (77 scripts with one 7.6 MB main script, 108 web fonts, 10 images, 4 WebAssembly modules,
// a style sheet, the entry document and a few small text files), about 31 MB in all.
// Text compresses like minified script, fonts and images hardly at all. Deterministic.
//
//   make_synthetic_bundle <output dir>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A xorshift generator. The state must not be zero, since shifts and xors of zero stay zero. It is
// shared by reference throughout, so adding, removing or moving one draw changes everything
// generated after it.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Gives 0 to n - 1; n must not be zero.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// Identifiers drawn with a skewed distribution, like the names of a minified bundle.
class ScriptText {
 public:
  // Builds the vocabulary once, with 3000 draws of one to four syllables, about a third of them
  // followed by a number below 100. Repeats are possible. This uses up draws, so constructing it
  // earlier or later changes the other files.
  explicit ScriptText(Rng& rng) : rng_(rng) {
    static constexpr std::string_view kSyllables[] = {"ka", "lo", "mer", "vi", "ton", "sa", "re", "qu",
                                                      "ix", "den", "po", "al", "ur", "ne", "gho", "zi"};
    for (int i = 0; i < 3000; ++i) {
      std::string word;
      const std::size_t parts = 1 + rng_.below(4);
      for (std::size_t p = 0; p < parts; ++p) word += kSyllables[rng_.below(std::size(kSyllables))];
      if (rng_.below(3) == 0) word += std::to_string(rng_.below(100));
      words_.push_back(word);
    }
  }

  std::string make(std::size_t size) {
    static constexpr std::string_view kShapes[] = {
        "function {0}({1},{2}){return {1}.{3}+{2}*{n};}",
        "const {0}={1}.{2}({3},\"{4}\");",
        "if({0}&&{1}.{2}!=={n}){{3}.push({4});}",
        "export{{0} as {1}};",
        "class {0} extends {1}{constructor(){super();this.{2}={n};}}",
        "{0}.addEventListener(\"{1}\",({2})=>{3}({2}.{4}));",
    };
    std::string out;
    // The loop stops only after a whole statement, so the text can run past size. A statement adds
    // at most 114 characters, for example six names of 14 plus 30 fixed ones, so the spare 128
    // avoids a reallocation.
    out.reserve(size + 128);
    while (out.size() < size) {
      const std::string_view shape = kShapes[rng_.below(std::size(kShapes))];
      for (std::size_t i = 0; i < shape.size(); ++i) {
        // A placeholder is a brace, one character and a closing brace. Other braces, such as the
        // one before "constructor", are copied as they stand. The digit is not looked at: {1} used
        // twice gives two separate draws.
        if (shape[i] == '{' && i + 2 < shape.size() && shape[i + 2] == '}') {
          if (shape[i + 1] == 'n') out += std::to_string(rng_.below(100000));
          else out += word();
          i += 2;
        } else {
          out += shape[i];
        }
      }
      if (rng_.below(8) == 0) out += '\n';
    }
    // Cuts to the exact size, possibly in the middle of a statement; the text only has to look
    // like script, not parse.
    out.resize(size);
    return out;
  }

 private:
  const std::string& word() {
    // Two draws, the smaller kept: frequent names come up far more often than rare ones.
    const std::size_t a = rng_.below(words_.size());
    const std::size_t b = rng_.below(words_.size());
    // Squaring pushes the pick further towards the front of the list: draws of 300 and 2000 among
    // 3000 words give 300 * 300 / 3000 = 30. The result stays below the word count, because the
    // smaller draw does.
    return words_[std::min(a, b) * std::min(a, b) / words_.size()];
  }

  Rng& rng_;
  std::vector<std::string> words_;
};

std::string noise(Rng& rng, std::size_t size) {
  std::string out(size, '\0');
  // One draw for each byte, of which the top eight bits are used.
  for (char& c : out) c = static_cast<char>(rng.next() >> 56);
  return out;
}

// Binary data that compresses partly: noise runs between repeated runs.
std::string structured(Rng& rng, std::size_t size, std::size_t repeat_every) {
  std::string out = noise(rng, size);
  for (std::size_t i = 0; i + 64 < size; i += repeat_every) {
    // The copy has to come before the pattern, which overwrites its source. With repeat_every 96,
    // 48 bytes at i are copied to i + 64, and then the same 48 become the repeating values 0 to
    // 15.
    for (std::size_t k = 0; k < 64 && i + 64 + k < size && k < repeat_every / 2; ++k) out[i + 64 + k] = out[i + k];
    for (std::size_t k = 0; k < repeat_every / 2 && i + k < size; ++k) out[i + k] = static_cast<char>(k & 0x0F);
  }
  return out;
}

std::string with_magic(std::string_view magic, std::string body) {
  // Overwrites the start instead of inserting, so the body keeps its size. It has to be at least
  // as long as the magic.
  body.replace(0, magic.size(), magic);
  return body;
}

bool write(const fs::path& file, const std::string& content) {
  // Creates the folders on the way, so the file list can name nested paths without listing
  // directories.
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output dir>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  std::error_code ec;
  // Deletes everything already under the output directory, so that no file of an earlier run is
  // left in the bundle. Do not point it at a folder that holds anything else.
  fs::remove_all(root, ec);

  // The fixed seed makes a rerun of the program give the same bundle. The vocabulary takes the
  // first draws, then the files take theirs in the order they are added.
  Rng rng{0x6b656c70666f7267ULL};
  ScriptText script(rng);
  std::vector<std::pair<std::string, std::string>> files;
  using namespace std::string_view_literals;

  // Top level: the entry document, icons and logos, the web manifest.
  files.emplace_back("index.html",
                     "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Kelpforge</title>"
                     "<script type=\"module\" src=\"/assets/index-main.js\"></script>"
                     "<link rel=\"stylesheet\" href=\"/assets/index.css\"></head><body><div id=\"root\"></div>"
                     "</body></html>\n");
  // The sv suffix matters for magics with zero bytes: a view made from a plain literal would end
  // at the first zero.
  files.emplace_back("favicon.ico", with_magic("\0\0\1\0"sv, noise(rng, 15086)));
  for (int i = 0; i < 9; ++i) {
    files.emplace_back("logo-" + std::to_string(i) + ".png",
                       with_magic("\x89PNG\r\n\x1a\n"sv, noise(rng, 12000 + rng.below(90000))));
  }
  files.emplace_back("site.webmanifest", "{\"name\":\"Kelpforge\",\"icons\":[{\"src\":\"/logo-0.png\"}]}\n");

  // /assets/: the main script, 75 chunks, the style sheet, 62 fonts, 3 WebAssembly modules.
  files.emplace_back("assets/index-main.js", script.make(7'598'378));
  for (int i = 0; i < 75; ++i) {
    // The first ten chunks are large, 530,000 to 1,029,999 bytes; the other 65 stay below 120,000.
    const std::size_t size = i < 10 ? 530'000 + rng.below(500'000) : 2'000 + rng.below(118'000);
    files.emplace_back("assets/chunk-" + std::to_string(i) + "-" + std::to_string(rng.below(1u << 30)) + ".js",
                       script.make(size));
  }
  files.emplace_back("assets/index.css", script.make(260'000));
  for (int i = 0; i < 62; ++i) {
    // Extension, magic, size and content switch at the same indexes (40 and 50), so change them
    // together. The first two formats are compressed already and get pure noise; the .ttf files
    // get data that still shrinks.
    const char* ext = i < 40 ? ".woff2" : i < 50 ? ".woff" : ".ttf";
    const std::string_view magic = i < 40 ? "wOF2"sv : i < 50 ? "wOFF"sv : "\0\1\0\0"sv;
    const std::size_t size = i < 50 ? 15'000 + rng.below(45'000) : 80'000 + rng.below(120'000);
    std::string body = i < 50 ? noise(rng, size) : structured(rng, size, 256);
    files.emplace_back("assets/font-" + std::to_string(i) + ext, with_magic(magic, std::move(body)));
  }
  for (int i = 0; i < 3; ++i) {
    files.emplace_back("assets/module-" + std::to_string(i) + ".wasm",
                       with_magic("\0asm\1\0\0\0"sv, structured(rng, 1'000'000 + rng.below(600'000), 96)));
  }

  // /fonts/: 46 fonts in one folder per family, and the licence text.
  for (int i = 0; i < 46; ++i) {
    // Integer division puts four faces in a folder: 0 to 3 go to family-0, and 44 and 45 are alone
    // in family-11.
    const std::string family = "fonts/family-" + std::to_string(i / 4) + "/";
    const char* ext = i < 25 ? ".woff2" : i < 35 ? ".woff" : ".ttf";
    const std::string_view magic = i < 25 ? "wOF2"sv : i < 35 ? "wOFF"sv : "\0\1\0\0"sv;
    const std::size_t size = i < 35 ? 10'000 + rng.below(40'000) : 80'000 + rng.below(120'000);
    std::string body = i < 35 ? noise(rng, size) : structured(rng, size, 256);
    files.emplace_back(family + "face-" + std::to_string(i) + ext, with_magic(magic, std::move(body)));
  }
  files.emplace_back("fonts/LICENSE.md", script.make(4'400));

  // /rdp/crypto/: a WebAssembly module, its script wrapper, type declarations, checksum, marker.
  const std::string wasm = with_magic("\0asm\1\0\0\0"sv, structured(rng, 900'000, 96));
  files.emplace_back("rdp/crypto/crypto_bg.wasm", wasm);
  files.emplace_back("rdp/crypto/crypto.js", script.make(38'000));
  files.emplace_back("rdp/crypto/crypto.d.ts", script.make(6'000));
  files.emplace_back("rdp/crypto/crypto_bg.wasm.d.ts", script.make(2'000));
  files.emplace_back("rdp/crypto/crypto_bg.wasm.sha256", std::string(64, 'a') + "  crypto_bg.wasm\n");
  files.emplace_back("rdp/crypto/.gitkeep", "");

  std::uint64_t total = 0;
  for (const auto& [path, content] : files) {
    // The first failure ends the run with status 1 and leaves the files written so far in place;
    // status 2 is kept for wrong usage.
    if (!write(root / path, content)) {
      std::fprintf(stderr, "cannot write %s\n", (root / path).c_str());
      return 1;
    }
    total += content.size();
  }
  // The count adds up as 12 files at the top level, 142 in assets, 47 in fonts and 6 in
  // rdp/crypto, 207 together. The empty .gitkeep counts as a file but adds no bytes.
  std::printf("synthetic bundle: %zu files, %llu bytes\n", files.size(), static_cast<unsigned long long>(total));
  return 0;
}
