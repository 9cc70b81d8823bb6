/*
 * Runs the openssl command to write a P-256 key and a two-day certificate into a fresh temporary
 * directory, which the destructor removes. A failure in the constructor does not throw but leaves
 * ok_ false, so ok() has to be checked before the paths are used.
 */
#include "api_client/support/test_cert.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

extern char** environ;

namespace kf_test {

namespace {

bool run_quietly(std::vector<std::string> argv_s) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal counts as a failure, as does a non-zero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TestCert::TestCert() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kf-api-cert-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return;
  // Set only once mkdtemp() has filled in the X's, so that the destructor has nothing to remove
  // after a failure.
  dir_ = pattern;
  ok_ = run_quietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", key(), "-out", cert(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                     "subjectAltName=IP:127.0.0.1"});
}

TestCert::~TestCert() {
  if (!dir_.empty()) {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace kf_test
