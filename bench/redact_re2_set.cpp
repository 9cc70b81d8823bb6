#include "redact_re2_set.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <memory>
#include <string>

namespace kf_bench::redact_re2 {
namespace {

// White space as the product reads it (the White_Space property), as a class body.
const std::string kSpaceSet = R"(\t\n\v\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
const std::string S = "[" + kSpaceSet + "]";
const std::string NS = "[^" + kSpaceSet + "]";
// A value that does not start with "[" (a marker an earlier rule wrote), up to white space.
const std::string kValue = "[^" + kSpaceSet + R"(\[])" + NS + "*";
const std::string kKeyLabel = "(?:(?:(?:RSA|EC|DSA|OPENSSH|ENCRYPTED|PGP) )?PRIVATE KEY|PGP PRIVATE KEY BLOCK)-----";
const std::string kKeyword = "(?:SECRET|TOKEN|API_?KEY|PASSWORD|PASSWD|PASSPHRASE|CREDENTIAL)";
const std::string kMemberKeyword = R"((?:SECRET|TOKEN|API[_\-]?KEY|PASSWORD|PASSWD|PASSPHRASE|CREDENTIAL))";
// A secret-named variable: the keyword somewhere in the name run (the product checks it with
// a look-ahead over a possessive run), or a name that ends in "API-KEY".
const std::string kSecretName = "(?:[A-Za-z0-9_]*" + kKeyword + "[A-Za-z0-9_]*|[A-Za-z0-9_]*API-KEY[A-Za-z0-9_]*)";
const std::string kUser = R"([A-Za-z0-9][A-Za-z0-9._@\-]*:)";
const std::string kUserOption = "(?:-u" + S + "*|--user(?:" + S + "+|=))";

std::vector<std::string> build() {
  return {
      // Private-key blocks: the lazy run to the end line (the product skips ahead when none comes).
      "-----BEGIN " + kKeyLabel + ".*?-----END " + kKeyLabel,
      "-----BEGIN " + kKeyLabel,
      R"(PuTTY-User-Key-File-\d+:)" + S + "*" + NS + "+",
      // Vendor tokens: the product's token edges (ASCII word characters, or an escape written
      // out before it) become \b.
      R"(\bwhsec_[A-Za-z0-9]{16,}\b)",
      R"(\b[sr]k_(?:live|test)_[A-Za-z0-9]{16,}\b)",
      R"(\bpk_(?:live|test)_[A-Za-z0-9]{16,}\b)",
      R"(\bgh[pousr]_[A-Za-z0-9]{20,}\b)",
      R"(\bgithub_pat_[A-Za-z0-9_]{20,}\b)",
      R"(\bglpat-[A-Za-z0-9_\-]{20,}\b)",
      R"(\bA[KS]IA[A-Z0-9]{16}\b)",
      "(?i)(aws_secret_access_key)['\"]?" + S + "*[:=]" + S + R"(*['"]?[A-Za-z0-9/+=]{30,}['"]?)",
      R"(\bxox[baprs]-[A-Za-z0-9\-]{10,}\b)",
      R"(\bxapp-[A-Za-z0-9\-]{10,}\b)",
      R"(\bAIza[A-Za-z0-9_\-]{35}\b)",
      R"(\bya29\.[A-Za-z0-9_\-]{20,}\b)",
      "Bearer" + S + R"(+[A-Za-z0-9_.\-+/=]{16,})",
      R"(\bsk-(?:(?:proj|ant|live|test)-)?[A-Za-z0-9_\-]{20,}\b)",
      R"(\beyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\b)",
      // npm credentials: the look-arounds around "_auth" dropped.
      "(_auth|_authToken|_password)" + S + "*=" + S + "*" + NS + "+",
      // Secret-named variables: a quoted value whole, or a value up to white space.
      "(?i)\\b(" + kSecretName + ")" + S + "*[:=]" + S + "*(?:\"[^\"\\n]*\"" + NS + "*|'[^'\\n]*'" + NS + "*|" +
          kValue + ")",
      "(?i)(--?password[ =])" + S + "*" + kValue,
      "\\b([A-Za-z][A-Za-z0-9+.\\-]*://[^" + kSpaceSet + ":@/]*):([^" + kSpaceSet + "@/]+)@",
      "(?i)(\\b(?:proxy-)?authorization['\"]?" + S + "*[:=]" + S + "*['\"]?" + S + "*basic)" + S +
          "+[A-Za-z0-9+/]{4,}=*",
      // curl's user option: "not after a non-space" becomes "at the start or after white space".
      "(?:^|" + S + ")(?:" + kUserOption + "'" + kUser + "[^'\\[][^']*|" + kUserOption + "\"" + kUser +
          "[^\"\\[][^\"]*|" + kUserOption + kUser + "[^" + kSpaceSet + "'\"\\[]" + NS + "*)",
      "(?i)(\\b(?:machine|login|default)(?:" + S + "+" + NS + "+)?" + S + "+(?:login" + S + "+" + NS + "+" + S +
          "+)?password" + S + "+)" + kValue,
      "(?im)(^[ \\t]*password[ \\t]+)" + kValue + "[ \\t]*$",
      // Quoted members: the product's "not the name of something else" look-ahead dropped.
      "(?i)([\"'][A-Za-z0-9_\\-]*" + kMemberKeyword + "[A-Za-z0-9_\\-]*[\"']" + S + "*[:=]" + S +
          "*)(?:\"(?:[^\"\\\\\\n\\[]|\\\\.)(?:[^\"\\\\\\n]|\\\\.)*\"|'(?:[^'\\\\\\n\\[]|\\\\.)(?:[^'\\\\\\n]|\\\\.)*')",
      "(?i)([\"'][A-Za-z0-9_\\-]*(?:PASSWORD|PASSWD|PASSPHRASE)s?[\"']" + S + "*:" + S +
          "*)-?\\d+(?:\\.\\d+)?(?:e[+\\-]?\\d+)?(?:$|[^A-Za-z0-9_.])",
      "(?i)\\b(" + kSecretName + "[ ]*\\t[ \\t]*)" + kValue,
      "(?im)(^[ \\t]*" + kSecretName + "[ ]{2,})" + kValue + "[ \\t]*$",
      "(?i)\\b(" + kSecretName + "%(?:25)?3D)[^" + kSpaceSet + "&\"'<>#\\[\\]]+",
      "(\"auth\"" + S + "*:" + S + "*\")[A-Za-z0-9+/]{8,}=*\"",
      "([\"']?(?:client-key-data|tls\\.key)[\"']?" + S + "*:" + S + "*[\"']?)[A-Za-z0-9+/]{16,}=*",
  };
}

const std::vector<std::string>& pattern_texts() {
  static const std::vector<std::string> texts = build();
  return texts;
}

}  // namespace

const std::vector<std::string_view>& patterns() {
  static const std::vector<std::string_view> views(pattern_texts().begin(), pattern_texts().end());
  return views;
}

struct DetectionSet::Impl {
  RE2::Options options;
  std::unique_ptr<RE2::Set> set;
};

DetectionSet::DetectionSet() : impl_(std::make_unique<Impl>()) {
  impl_->options.set_log_errors(false);
  // Room for the automaton of 33 rules with Unicode classes; a set that runs out of it fails
  // its match instead of falling back to a slower engine.
  impl_->options.set_max_mem(int64_t{256} << 20);
  impl_->set = std::make_unique<RE2::Set>(impl_->options, RE2::UNANCHORED);
  for (std::size_t i = 0; i < patterns().size(); ++i) {
    const std::string_view p = patterns()[i];
    std::string error;
    if (impl_->set->Add(re2::StringPiece(p.data(), p.size()), &error) < 0) {
      error_ = "RE2 refused rule " + std::to_string(i + 1) + ": " + error;
      return;
    }
  }
  usable_ = impl_->set->Compile();
  if (!usable_) error_ = "RE2 could not compile the set";
}

DetectionSet::~DetectionSet() = default;

int DetectionSet::matching_rules(std::string_view line) const {
  std::vector<int> which;
  RE2::Set::ErrorInfo info{};
  if (!impl_->set->Match(re2::StringPiece(line.data(), line.size()), &which, &info))
    return info.kind == RE2::Set::kNoError ? 0 : -1;
  return static_cast<int>(which.size());
}

int DetectionSet::any_rule(std::string_view line) const {
  RE2::Set::ErrorInfo info{};
  if (impl_->set->Match(re2::StringPiece(line.data(), line.size()), nullptr, &info)) return 1;
  return info.kind == RE2::Set::kNoError ? 0 : -1;
}

}  // namespace kf_bench::redact_re2
