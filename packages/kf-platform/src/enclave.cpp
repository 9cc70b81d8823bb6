/*
 * Gives the display text of an enclave error: message() visits the stored case, and Text returns
 * the description it carries or a fixed phrase. Each case needs an overload to compile.
 */
#include "kf_platform/enclave.hpp"

namespace kf_platform {

namespace {

struct Text {
  std::string operator()(const EnclaveError::Unavailable& e) const { return e.description; }
  std::string operator()(const EnclaveError::Failure& e) const { return e.description; }
  std::string operator()(const EnclaveError::NoPublicKey&) const { return "no Secure Enclave public key"; }
  std::string operator()(const EnclaveError::NoExternalRepresentation&) const {
    return "no public key external representation";
  }
};

}  // namespace

std::string EnclaveError::message() const { return std::visit(Text{}, value_); }

}  // namespace kf_platform
