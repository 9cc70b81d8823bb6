/*
 * Creates a throwaway certificate authority and server certificates signed by it, using the
 * openssl command. The constructor writes the authority's key and certificate into the sandbox and
 * notes the outcome in ok_; issue then signs with that pair. The files exist only as long as
 * sandbox_ does, so the paths handed out must not be used after the TestCa is gone.
 */
#include "kf_test/test_ca.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "kf_test/run_child.hpp"

namespace kf_test {

namespace {

// Runs openssl with its arguments (no shell), its output dropped; true on exit status 0.
bool run_openssl(std::vector<std::string> args) {
  // run_child finds the program through PATH, so the bare name is enough.
  args.insert(args.begin(), "openssl");
  // A failed start or a missed deadline yields no result and counts as failure, like a nonzero
  // exit.
  const auto ran = run_child(args, "", std::chrono::seconds(60));
  return ran && ran->exit_status == 0;
}

}  // namespace

TestCa::TestCa(const std::string& name) : sandbox_("kf-test-ca"), dir_(sandbox_.path().string()) {
  const std::string cnf = sandbox_
                              .write("ca.cnf", "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = " + name +
                                                   "\n[ext]\nbasicConstraints = critical,CA:TRUE\n"
                                                   "keyUsage = critical,keyCertSign,cRLSign\n"
                                                   "subjectKeyIdentifier = hash\n")
                              .string();
  // -x509 makes a certificate instead of a signing request, and -nodes leaves the key unencrypted,
  // so that no passphrase is asked for.
  ok_ = run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", dir_ + "/ca.key", "-out", ca_cert(), "-days", "2", "-config", cnf, "-extensions",
                     "ext"});
}

TestCa::Leaf TestCa::issue(const std::string& stem, const std::string& subject_alt_names) {
  Leaf leaf{dir_ + "/" + stem + ".pem", dir_ + "/" + stem + ".key", false};
  const std::string cnf =
      sandbox_
          .write(stem + ".cnf", "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = " + stem +
                                    "\n[ext]\nbasicConstraints = critical,CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                                    "extendedKeyUsage = serverAuth\nsubjectAltName = " + subject_alt_names + "\n")
          .string();
  // Nothing is run when the authority itself failed; the paths are still filled in, so callers
  // must look at ok. -CA and -CAkey have the authority sign the certificate, which would otherwise
  // be self-signed.
  leaf.ok = ok_ && run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes", "-keyout", leaf.key, "-out", leaf.cert, "-days", "2", "-config", cnf,
                                "-extensions", "ext", "-CA", ca_cert(), "-CAkey", dir_ + "/ca.key"});
  return leaf;
}

}  // namespace kf_test
