#pragma once
// The corpus of tool transcripts in tests/data/redaction_corpus.txt: the secrets planted in
// it, and each job's tool, exit status and lines in the order the tool writes them.

#include <fstream>
#include <string>
#include <vector>

namespace kf_core::assistant::testing {

struct CorpusLine {
  bool is_stderr = false;
  std::string text;
};

struct CorpusJob {
  std::string name;
  std::string tool;  // claude, codex or gemini
  int exit_code = 0;
  std::vector<CorpusLine> lines;
};

struct Corpus {
  std::vector<std::string> secrets;
  std::vector<CorpusJob> jobs;
  bool read = false;
};

inline Corpus read_corpus(const std::string& path) {
  Corpus corpus;
  std::ifstream in(path);
  if (!in) return corpus;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    const auto space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "secret") {
      corpus.secrets.push_back(rest);
    } else if (word == "job") {
      CorpusJob job;
      std::size_t at = 0;
      std::vector<std::string> fields;
      while (at <= rest.size()) {
        const auto end = std::min(rest.find(' ', at), rest.size());
        fields.push_back(rest.substr(at, end - at));
        at = end + 1;
      }
      if (fields.size() < 3) return {};
      job.name = fields[0];
      job.tool = fields[1];
      job.exit_code = std::stoi(fields[2]);
      corpus.jobs.push_back(std::move(job));
    } else if ((word == "out" || word == "err") && !corpus.jobs.empty()) {
      corpus.jobs.back().lines.push_back({word == "err", rest});
    } else {
      return {};
    }
  }
  corpus.read = !corpus.jobs.empty() && !corpus.secrets.empty();
  return corpus;
}

}  // namespace kf_core::assistant::testing
