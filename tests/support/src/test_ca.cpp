#include "kf_test/test_ca.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace kf_test {

bool run_program(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

TestCa::TestCa(const std::string& name) : sandbox_("kf-test-ca"), dir_(sandbox_.path().string()) {
  const std::string cnf = dir_ + "/ca.cnf";
  write_file(cnf,
             "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = " + name +
                 "\n[ext]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                 "subjectKeyIdentifier = hash\n");
  ok_ = run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", dir_ + "/ca.key", "-out", ca_cert(), "-days", "2", "-config", cnf, "-extensions",
                     "ext"});
}

TestCa::Leaf TestCa::issue(const std::string& stem, const std::string& subject_alt_names) {
  Leaf leaf{dir_ + "/" + stem + ".pem", dir_ + "/" + stem + ".key", false};
  const std::string cnf = dir_ + "/" + stem + ".cnf";
  write_file(cnf,
             "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = " + stem +
                 "\n[ext]\nbasicConstraints = critical,CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                 "extendedKeyUsage = serverAuth\nsubjectAltName = " + subject_alt_names + "\n");
  leaf.ok = ok_ && run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes", "-keyout", leaf.key, "-out", leaf.cert, "-days", "2", "-config", cnf,
                                "-extensions", "ext", "-CA", ca_cert(), "-CAkey", dir_ + "/ca.key"});
  return leaf;
}

ScopedCertFile::ScopedCertFile(const std::string& path) {
  if (const char* old = std::getenv("SSL_CERT_FILE")) {
    had_ = true;
    old_ = old;
  }
  ::setenv("SSL_CERT_FILE", path.c_str(), 1);
}

ScopedCertFile::~ScopedCertFile() {
  if (had_) ::setenv("SSL_CERT_FILE", old_.c_str(), 1);
  else ::unsetenv("SSL_CERT_FILE");
}

}  // namespace kf_test
