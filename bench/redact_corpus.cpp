#include "redact_corpus.hpp"

#include <array>
#include <random>
#include <string_view>

namespace kf_bench::redact_corpus {
namespace {

using Rng = std::mt19937_64;

std::size_t pick(Rng& rng, std::size_t n) { return static_cast<std::size_t>(rng() % n); }
template <class T, std::size_t N>
const T& pick(Rng& rng, const std::array<T, N>& items) {
  return items[pick(rng, N)];
}

std::string random_chars(Rng& rng, std::size_t n, std::string_view alphabet) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) s.push_back(alphabet[pick(rng, alphabet.size())]);
  return s;
}

constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kHex = "0123456789abcdef";

std::string uuid(Rng& rng) {
  return random_chars(rng, 8, kHex) + "-" + random_chars(rng, 4, kHex) + "-4" + random_chars(rng, 3, kHex) + "-a" +
         random_chars(rng, 3, kHex) + "-" + random_chars(rng, 12, kHex);
}

// JSON string escaping of generated text (which holds quotes, backslashes, newlines, tabs).
std::string json_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

constexpr std::array<std::string_view, 40> kWords = {
    "the", "function", "returns", "value", "when", "file", "test", "build", "error", "update", "config",
    "module", "import", "handler", "request", "response", "with", "and", "for", "this", "change", "path",
    "should", "call", "string", "list", "check", "retry", "cache", "server", "client", "parse", "state",
    "token", "input", "output", "line", "buffer", "timeout", "session"};

std::string prose(Rng& rng, std::size_t target) {
  std::string s;
  while (s.size() < target) {
    if (!s.empty()) s += (pick(rng, 12) == 0) ? ". " : " ";
    s += pick(rng, kWords);
    switch (pick(rng, 40)) {
      case 0: s.append(" `src/").append(pick(rng, kWords)).append(".ts`"); break;
      case 1: s += " \xE2\x80\x94"; break;  // em dash
      case 2: s += " (caf\xC3\xA9)"; break;
      case 3: s += " \xE2\x80\x9Cquoted\xE2\x80\x9D"; break;
      // Appended piece by piece: GCC 12 misreads `" " + std::to_string(...)` (-Wrestrict).
      case 4: s.append(" ").append(std::to_string(pick(rng, 100000))); break;
      case 5: s.append(" https://github.com/org/repo/pull/").append(std::to_string(pick(rng, 9000))); break;
      default: break;
    }
  }
  return s;
}

constexpr std::array<std::string_view, 16> kCodeLines = {
    "import { readFile } from \"node:fs/promises\";",
    "export async function loadConfig(path: string): Promise<Config> {",
    "  const raw = await readFile(path, \"utf8\");",
    "  if (!raw.trim()) throw new Error(`empty config at ${path}`);",
    "  return JSON.parse(raw) as Config;",
    "}",
    "def handle(self, request):\n    user = request.user\n    return self.render(user.id, limit=50)",
    "for (std::size_t i = 0; i < items.size(); ++i) total += items[i].weight;",
    "  // keep the cache warm between requests",
    "  expect(result.status).toBe(200);",
    "const timeoutMs = Number(process.env.TIMEOUT_MS ?? 30000);",
    "    let tokens = tokenizer.encode(&text)?;",
    "SELECT id, name, created_at FROM users WHERE org_id = $1 ORDER BY created_at DESC;",
    "  \"dependencies\": { \"react\": \"^18.2.0\", \"zod\": \"^3.22.4\" },",
    "      - run: npm ci && npm test -- --coverage",
    "if err != nil {\n\t\treturn fmt.Errorf(\"open %s: %w\", path, err)\n\t}"};

std::string log_line(Rng& rng) {
  static constexpr std::array<std::string_view, 4> kLevels = {"INFO", "DEBUG", "WARN", "ERROR"};
  return "2025-06-" + std::to_string(10 + pick(rng, 18)) + "T1" + std::to_string(pick(rng, 10)) + ":" +
         std::to_string(10 + pick(rng, 50)) + ":" + std::to_string(10 + pick(rng, 50)) + "." +
         std::to_string(100 + pick(rng, 900)) + "Z " + std::string(pick(rng, kLevels)) + " worker-" +
         std::to_string(pick(rng, 8)) + " request " + random_chars(rng, 12, kHex) + " took " +
         std::to_string(pick(rng, 5000)) + "ms path=/api/v1/" + std::string(pick(rng, kWords)) + " status=" +
         std::to_string(200 + pick(rng, 4) * 100);
}

// Source files, command output and logs, as a tool result carries them.
std::string tool_output(Rng& rng, std::size_t target) {
  std::string s;
  const bool logs = pick(rng, 3) == 0;
  std::size_t n = 1;
  while (s.size() < target) {
    if (logs) {
      s += log_line(rng);
    } else {
      s += "  " + std::to_string(n) + "\t" + std::string(pick(rng, kCodeLines));
    }
    s += "\n";
    ++n;
  }
  return s;
}

constexpr std::array<std::string_view, 12> kSecretForms = {
    "ghp_%A36", "github_pat_%A22_%A59", "sk-proj-%A48", "sk-ant-api03-%A40", "AKIA%U16", "xoxb-%D11-%D12-%A24",
    "glpat-%A20", "AIza%A35", "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.%A43",
    "postgres://app:%A16@db.internal:5432/app", "sk_live_%A24", "Authorization: Bearer %A40"};

std::string secret(Rng& rng) {
  const std::string_view form = pick(rng, kSecretForms);
  std::string out;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] != '%') {
      out.push_back(form[i]);
      continue;
    }
    const char kind = form[++i];
    std::size_t n = 0;
    while (i + 1 < form.size() && form[i + 1] >= '0' && form[i + 1] <= '9') n = n * 10 + (form[++i] - '0');
    out += random_chars(rng, n, kind == 'U' ? "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789" : kind == 'D' ? "0123456789" : kAlnum);
  }
  if (pick(rng, 6) == 0) return "123-45-6789";  // an SSN now and then
  return out;
}

std::size_t body_size(Rng& rng) {
  const std::size_t r = pick(rng, 100);
  if (r < 60) return 150 + pick(rng, 1200);
  if (r < 90) return 1500 + pick(rng, 6500);
  return 8000 + pick(rng, 56000);
}

std::string usage(Rng& rng) {
  return "\"usage\":{\"input_tokens\":" + std::to_string(pick(rng, 20)) +
         ",\"cache_creation_input_tokens\":" + std::to_string(pick(rng, 9000)) +
         ",\"cache_read_input_tokens\":" + std::to_string(pick(rng, 90000)) +
         ",\"output_tokens\":" + std::to_string(pick(rng, 900)) + ",\"service_tier\":\"standard\"}";
}

std::string line(Rng& rng, const std::string& session, bool with_secret) {
  const std::size_t size = body_size(rng);
  std::string payload = pick(rng, 2) ? prose(rng, size) : tool_output(rng, size);
  if (with_secret) {
    std::string padded(" ");
    padded.append(secret(rng)).append(" ");
    payload.insert(pick(rng, payload.size()), padded);
  }
  const std::string body = json_escape(payload);
  const std::string tail = ",\"parent_tool_use_id\":null,\"session_id\":\"" + session + "\",\"uuid\":\"" + uuid(rng) + "\"}";
  switch (pick(rng, 10)) {
    case 0:
    case 1:
    case 2:
      return "{\"type\":\"assistant\",\"message\":{\"id\":\"msg_01" + random_chars(rng, 22, kAlnum) +
             "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-5\",\"content\":[{\"type\":"
             "\"text\",\"text\":\"" + body + "\"}],\"stop_reason\":null,\"stop_sequence\":null," + usage(rng) + "}" + tail;
    case 3:
    case 4:
    case 5:
      return "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"toolu_01" +
             random_chars(rng, 22, kAlnum) + "\",\"type\":\"tool_result\",\"content\":\"" + body +
             "\",\"is_error\":false}]}" + tail;
    case 6:
      return "{\"type\":\"assistant\",\"message\":{\"id\":\"msg_01" + random_chars(rng, 22, kAlnum) +
             "\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"tool_use\",\"id\":\"toolu_01" +
             random_chars(rng, 22, kAlnum) + "\",\"name\":\"Bash\",\"input\":{\"command\":\"npm test -- --runInBand\","
             "\"description\":\"" + body.substr(0, 400) + "\"}}]," + usage(rng) + "}" + tail;
    case 7:
      return "{\"type\":\"item.completed\",\"item\":{\"id\":\"item_" + std::to_string(pick(rng, 90)) +
             "\",\"type\":\"command_execution\",\"command\":\"bash -lc 'rg -n config src'\",\"aggregated_output\":\"" +
             body + "\",\"exit_code\":0,\"status\":\"completed\"}}";
    case 8:
      return "{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"duration_ms\":" +
             std::to_string(pick(rng, 90000)) + ",\"num_turns\":" + std::to_string(pick(rng, 30)) + ",\"result\":\"" +
             body + "\",\"total_cost_usd\":0.0" + std::to_string(pick(rng, 9999)) + "," + usage(rng) + tail;
    default:
      // Plain-text output (the Gemini tool, stderr-like lines).
      return payload.substr(0, payload.find('\n'));
  }
}

std::string repeat_to_mib(std::string_view unit) {
  std::string s;
  s.reserve(1 << 20);
  while (s.size() < (1u << 20)) s += unit;
  s.resize(1 << 20);
  return s;
}

// Prose in other scripts and with the symbols tools print. Few of these hold a combining
// mark or a format character; the emoji with a joiner and the flag with a variation
// selector do.
constexpr std::array<std::string_view, 16> kWorldProse = {
    "Die Funktion gibt den Wert zur\xC3\xBC" "ck, wenn die Datei ge\xC3\xB6" "ffnet wurde \xE2\x80\x94 sonst einen Fehler.",
    "La requ\xC3\xAA" "te a \xC3\xA9" "chou\xC3\xA9, le d\xC3\xA9lai d\xE2\x80\x99" "attente est d\xC3\xA9pass\xC3\xA9.",
    "\xD0\xA4\xD1\x83\xD0\xBD\xD0\xBA\xD1\x86\xD0\xB8\xD1\x8F \xD0\xB2\xD0\xBE\xD0\xB7\xD0\xB2\xD1\x80\xD0\xB0\xD1\x89"
    "\xD0\xB0\xD0\xB5\xD1\x82 \xD0\xB7\xD0\xBD\xD0\xB0\xD1\x87\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 \xD0\xB8\xD0\xB7 "
    "\xD0\xBA\xD1\x8D\xD1\x88\xD0\xB0.",
    "\xCE\x97 \xCF\x83\xCF\x85\xCE\xBD\xCE\xAC\xCF\x81\xCF\x84\xCE\xB7\xCF\x83\xCE\xB7 \xCE\xB5\xCF\x80\xCE\xB9\xCF\x83"
    "\xCF\x84\xCF\x81\xCE\xAD\xCF\x86\xCE\xB5\xCE\xB9 \xCF\x84\xCE\xB7\xCE\xBD \xCF\x84\xCE\xB9\xCE\xBC\xCE\xAE.",
    "\xE3\x81\x93\xE3\x81\xAE\xE9\x96\xA2\xE6\x95\xB0\xE3\x81\xAF\xE8\xA8\xAD\xE5\xAE\x9A\xE3\x83\x95\xE3\x82\xA1\xE3"
    "\x82\xA4\xE3\x83\xAB\xE3\x82\x92\xE8\xAA\xAD\xE3\x81\xBF\xE8\xBE\xBC\xE3\x81\xBF\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82",
    "\xE8\xBF\x99\xE4\xB8\xAA\xE5\x87\xBD\xE6\x95\xB0\xE8\xBF\x94\xE5\x9B\x9E\xE7\xBC\x93\xE5\xAD\x98\xE7\x9A\x84\xE5"
    "\x80\xBC\xEF\xBC\x8C\xE5\xA4\xB1\xE8\xB4\xA5\xE6\x97\xB6\xE9\x87\x8D\xE8\xAF\x95\xE3\x80\x82",
    "\xED\x95\xA8\xEC\x88\x98\xEA\xB0\x80 \xEC\x84\xA4\xEC\xA0\x95 \xED\x8C\x8C\xEC\x9D\xBC\xEC\x9D\x84 \xEC\x9D\xBD"
    "\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4.",
    "\xE2\x9C\x85 All 42 tests passed \xE2\x80\x94 build took 3.2 s \xF0\x9F\x9A\x80",
    "\xE2\x9A\xA0\xEF\xB8\x8F Deprecated: use `loadConfig` instead \xE2\x86\x92 see docs/config.md",
    "\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80 src/\n\xE2\x94\x82   \xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80 main.ts",
    "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80 tests/ (12 files, 1\xE2\x80\xAF" "024 lines)",
    "Temperature: 21 \xC2\xB0" "C \xC2\xB1 0.5, price 12,50 \xE2\x82\xAC, \xC2\xAB" "citation\xC2\xBB",
    "\xE2\x80\xA2 Updated the parser \xE2\x80\xA6 and the \xE2\x80\x9C" "cache\xE2\x80\x9D layer",
    "Vi\xE1\xBB\x87t Nam: h\xC3\xA0m tr\xE1\xBA\xA3 v\xE1\xBB\x81 gi\xC3\xA1 tr\xE1\xBB\x8B",
    "Team \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB reviewed it",
    "na\xC3\xAFve re\xCC\x81sume\xCC\x81 with combining accents"};

// A terminal line of a command's output, coloured now and then.
std::string shell_line(Rng& rng) {
  switch (pick(rng, 8)) {
    case 0: return "\x1b[32m\xE2\x9C\x93\x1b[39m " + std::string(pick(rng, kWords)) + " " + std::string(pick(rng, kWords)) +
                   " \x1b[2m(" + std::to_string(pick(rng, 300)) + " ms)\x1b[22m";
    case 1: return " M src/" + std::string(pick(rng, kWords)) + "/" + std::string(pick(rng, kWords)) + ".ts";
    case 2: return "drwxr-xr-x  5 dev dev  4096 Jun 11 10:" + std::to_string(10 + pick(rng, 50)) + " " +
                   std::string(pick(rng, kWords));
    case 3: return "PASS tests/" + std::string(pick(rng, kWords)) + ".test.ts (" + std::to_string(pick(rng, 9)) + "." +
                   std::to_string(pick(rng, 99)) + " s)";
    case 4: return "src/" + std::string(pick(rng, kWords)) + ".rs:" + std::to_string(1 + pick(rng, 400)) + ":" +
                   std::to_string(1 + pick(rng, 80)) + ": warning: unused variable `" + std::string(pick(rng, kWords)) + "`";
    case 5: return "added " + std::to_string(pick(rng, 900)) + " packages, and audited " + std::to_string(pick(rng, 900)) +
                   " packages in " + std::to_string(1 + pick(rng, 20)) + "s";
    case 6: return "commit " + random_chars(rng, 40, kHex);
    default: return "    at " + std::string(pick(rng, kWords)) + " (/home/dev/project/src/" + std::string(pick(rng, kWords)) +
                    ".js:" + std::to_string(1 + pick(rng, 300)) + ":" + std::to_string(1 + pick(rng, 60)) + ")";
  }
}

// Prose for a text delta or a message: English with the usual symbols, or another script.
std::string short_prose(Rng& rng) {
  if (pick(rng, 5) == 0) return std::string(pick(rng, kWorldProse));
  return prose(rng, 20 + pick(rng, 200));
}

std::string tool_like_line(Rng& rng, const std::string& session, std::size_t& item) {
  const auto stamp = [&] {
    return "2025-06-11T10:" + std::to_string(10 + pick(rng, 50)) + ":" + std::to_string(10 + pick(rng, 50)) + "." +
           std::to_string(100 + pick(rng, 900)) + "Z";
  };
  switch (pick(rng, 20)) {
    case 0: case 1: case 2: case 3: case 4:  // a text delta of a stream
      return "{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
             "\"text_delta\",\"text\":\"" + json_escape(short_prose(rng)) + "\"}},\"session_id\":\"" + session +
             "\",\"uuid\":\"" + uuid(rng) + "\"}";
    case 5: case 6:
      return "{\"type\":\"item.completed\",\"item\":{\"id\":\"item_" + std::to_string(item++) +
             "\",\"type\":\"agent_message\",\"text\":\"" + json_escape(short_prose(rng)) + "\"}}";
    case 7:
      return "{\"type\":\"message\",\"timestamp\":\"" + stamp() + "\",\"role\":\"assistant\",\"content\":\"" +
             json_escape(short_prose(rng)) + "\",\"delta\":true}";
    case 8:
      return "{\"type\":\"item.started\",\"item\":{\"id\":\"item_" + std::to_string(item++) +
             "\",\"type\":\"command_execution\",\"command\":\"bash -lc 'rg -n " + std::string(pick(rng, kWords)) +
             " src'\",\"status\":\"in_progress\"}}";
    case 9: {  // a tool result: a few lines of a file or a log, as one JSON line
      const std::size_t size = pick(rng, 10) == 0 ? 2000 + pick(rng, 6000) : 100 + pick(rng, 600);
      return "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"toolu_01" +
             random_chars(rng, 22, kAlnum) + "\",\"type\":\"tool_result\",\"content\":\"" +
             json_escape(tool_output(rng, size)) + "\"}]},\"session_id\":\"" + session + "\"}";
    }
    case 10:
      return "{\"type\":\"tool_call\",\"subtype\":\"started\",\"call_id\":\"call_" + random_chars(rng, 24, kAlnum) +
             "\",\"tool_call\":{\"readToolCall\":{\"args\":{\"path\":\"src/" + std::string(pick(rng, kWords)) +
             ".ts\"}}},\"session_id\":\"" + session + "\"}";
    case 11: case 12: return std::string(pick(rng, kCodeLines)).substr(0, 200);
    case 13: case 14: return log_line(rng);
    case 15: case 16: case 17: return shell_line(rng);
    case 18: return std::string(pick(rng, kWorldProse));
    default: return prose(rng, 40 + pick(rng, 300));
  }
}

}  // namespace

Corpus realistic(std::size_t target_bytes, std::uint64_t seed) {
  Rng rng(seed);
  Corpus c;
  const std::string session = uuid(rng);
  c.lines.push_back("{\"type\":\"system\",\"subtype\":\"init\",\"cwd\":\"/home/dev/project\",\"session_id\":\"" + session +
                    "\",\"tools\":[\"Task\",\"Bash\",\"Glob\",\"Grep\",\"Read\",\"Edit\",\"Write\"],\"mcp_servers\":[],"
                    "\"model\":\"claude-sonnet-4-5\",\"permissionMode\":\"default\",\"apiKeySource\":\"none\",\"uuid\":\"" +
                    uuid(rng) + "\"}");
  c.bytes = c.lines.back().size();
  while (c.bytes < target_bytes) {
    const bool with_secret = pick(rng, 100) == 0;
    c.lines.push_back(line(rng, session, with_secret));
    c.bytes += c.lines.back().size();
    c.lines_with_secret += with_secret;
  }
  return c;
}

Corpus tool_like(std::size_t target_bytes, std::uint64_t seed) {
  Rng rng(seed);
  Corpus c;
  const std::string session = uuid(rng);
  std::size_t item = 0;
  while (c.bytes < target_bytes) {
    std::string l = tool_like_line(rng, session, item);
    const bool with_secret = pick(rng, 100) == 0;
    if (with_secret) {
      std::size_t at = pick(rng, l.size());
      while (at > 0 && (static_cast<unsigned char>(l[at]) & 0xC0) == 0x80) --at;  // not inside a character
      l.insert(at, " " + secret(rng) + " ");
    }
    c.bytes += l.size();
    c.lines.push_back(std::move(l));
    c.lines_with_secret += with_secret;
  }
  return c;
}

std::vector<std::pair<std::string, std::string>> adversarial() {
  std::string digits_hyphens;
  {
    Rng rng(7);
    while (digits_hyphens.size() < (1u << 20)) digits_hyphens.push_back(pick(rng, 3) ? char('0' + pick(rng, 10)) : '-');
  }
  // A unit repeated to 1 MiB whose last bytes are `end`: a JSON Web Token's first segment
  // that meets a dot only at the end makes every start read up to there.
  const auto ending_in = [](std::string_view unit, std::string_view end) {
    std::string s = repeat_to_mib(unit);
    s.replace(s.size() - end.size(), end.size(), end);
    return s;
  };
  std::string plain;
  {
    Rng rng(11);
    plain = prose(rng, 1u << 20);
    plain.resize(1u << 20);
    while (!plain.empty() && (static_cast<unsigned char>(plain.back()) & 0xC0) == 0x80) plain.pop_back();
    if (!plain.empty() && static_cast<unsigned char>(plain.back()) >= 0xC0) plain.pop_back();
  }
  return {
      {"plain_prose", std::move(plain)},
      {"jwt_start", repeat_to_mib("-eyJ")},
      {"jwt_start_dot_at_end", ending_in("-eyJ", ".")},
      {"jwt_header", repeat_to_mib("-eyJhbGciOi")},
      {"jwt_header_dot_at_end", ending_in("-eyJhbGciOi", ".")},
      {"jwt_header_two_dots_at_end", ending_in("-eyJhbGciOi", ".abcdefgh.")},
      {"jwt_two_segments", repeat_to_mib("-eyJhbGciOi.abcdefgh")},
      {"json_secret_member", repeat_to_mib("\"password\":\"")},
      {"json_secret_member_number", repeat_to_mib("\"tokens\": 1, ")},
      {"zero_width_in_token", repeat_to_mib("ghp_a\xE2\x80\x8B")},
      {"soft_hyphen_run", repeat_to_mib("a\xC2\xAD")},
      {"TOKEN", repeat_to_mib("TOKEN")},
      {"a.a.", repeat_to_mib("a.")},
      {"BEGIN_PRIVATE_KEY", repeat_to_mib("-----BEGIN PRIVATE KEY-----")},
      {"digits_hyphens_random", std::move(digits_hyphens)},
      {"digit_hyphen", repeat_to_mib("1-")},
      {"ssn_chain", repeat_to_mib("123-45-6789-")},
      {"digits", repeat_to_mib("4111111111111111")},
      {"TOKEN_equals", repeat_to_mib("TOKEN=")},
      {"scheme_user", repeat_to_mib("a://b:")},
      {"api_hyphen", repeat_to_mib("api-")},
      {"password_option", repeat_to_mib("--password ")},
      {"kelvin_sign", repeat_to_mib("\xE2\x84\xAA")},
      {"mark_in_token", repeat_to_mib("ghp_a\xCC\x81")},
      {"long_name_then_keyword", repeat_to_mib("a").substr(0, (1u << 20) - 7) + "TOKEN=x"},
      // Colour-dense output, each next to plain_prose: a colour code every few characters.
      {"sgr_every_few_chars", repeat_to_mib("\x1b[31mab\x1b[0m ")},
      {"ls_color", repeat_to_mib("\x1b[0m\x1b[01;34msrc\x1b[0m  \x1b[01;32mbuild.sh\x1b[0m  \x1b[00mREADME.md\x1b[0m  ")},
      {"jq_color", repeat_to_mib("\x1b[1;39m{\x1b[0m\x1b[34;1m\"name\"\x1b[0m\x1b[1;39m:\x1b[0;32m\"kelp\"\x1b[0m"
                                 "\x1b[1;39m,\x1b[0m\x1b[34;1m\"n\"\x1b[0m\x1b[1;39m:\x1b[0;39m12\x1b[0m\x1b[1;39m}")},
  };
}

std::vector<std::pair<std::string, std::string>> hostile_mapping() {
  constexpr std::size_t kMiB = 1u << 20;
  const std::string long_key(kMiB / 2, 'k');
  const auto strings_to = [](std::string_view open, std::string_view item, std::string_view close) {
    std::string s(open);
    bool first = true;
    while (s.size() + item.size() + close.size() < kMiB) {
      if (!first) s += ',';
      s += item;
      first = false;
    }
    return s + std::string(close);
  };
  const std::string head = "{\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[";
  std::string plain;
  {
    Rng rng(13);
    plain = prose(rng, kMiB);
    plain.resize(kMiB);
  }
  // A string that holds JSON, escaped once more for each level.
  std::string nested = "{\"token\":\"ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8\"}";
  for (int level = 0; level < 3; ++level) nested = "{\"v\":\"" + json_escape(nested) + "\"}";
  const std::string nested_text = json_escape(nested);
  std::string cut = "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"";
  while (cut.size() < kMiB + 65536) cut += "cwd \\n/home/dev/secret \\u0067hp_A1b2C3d4E5f6G7h8I9j0K1l2 ";
  cut.resize(kMiB + 65536);
  return {
      {"plain_text_line", plain},
      {"plain_assistant_line", head + "{\"type\":\"text\",\"text\":\"" + json_escape(plain.substr(0, kMiB - 200)) +
                                   "\"}]}}"},
      {"tool_input_long_key_many_strings",
       head + "{\"type\":\"tool_use\",\"id\":\"t\",\"name\":\"Bash\",\"input\":{\"" + long_key + "\":" +
           strings_to("[", "\"a\"", "]") + "}}]}}"},
      {"tool_input_secret_key_many_numbers",
       head + "{\"type\":\"tool_use\",\"id\":\"t\",\"name\":\"Bash\",\"input\":{\"" + long_key + "_password\":" +
           strings_to("[", "4111111111111111", "]") + "}}]}}"},
      {"text_escaped_long_key_many_strings",
       "note {\\\"" + long_key + "\\\":" + strings_to("[", "\\\"a\\\"", "]}")},
      {"delta_json_long_key_many_strings",
       head + "{\"type\":\"text\",\"text\":\"" + json_escape("{\"" + long_key + "\":" + strings_to("[", "\"a\"", "]}").substr(0, kMiB - long_key.size() - 400)) + "\"}]}}"},
      {"delta_json_three_levels", head + "{\"type\":\"text\",\"text\":\"" + strings_to("", nested_text, "") + "\"}]}}"},
      {"stray_quote_escapes", strings_to("say \" then", " \\\"x\\\\n\\u0067hp_A1b2C3d4E5f6G7h8I9j0K1", "")},
      {"cut_user_line", std::move(cut)},
  };
}

}  // namespace kf_bench::redact_corpus
