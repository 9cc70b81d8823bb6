/*
 * Turns the alternative held in an FsError into its code, display text and JSON form. The code and
 * message come from visiting the variant without a catch-all, so a new alternative does not
 * compile until both handle it. The JSON form is assembled from these two and the optional failure
 * reason.
 */
#include "fs/error.hpp"

#include "kf_core/util/os_error.hpp"
#include "kf_core/util/overload.hpp"

namespace kelpforge_app_lib::fs::error {
using kf_core::util::Overload;

// The number survives only inside the text, so code that must branch on an errno has to do so
// before this conversion.
FsError FsError::io_errno(int error_number) { return Io{kf_core::util::os_error_text(error_number)}; }

// Three alternatives share one code, so callers that must tell them apart need is() or the
// message. The views point to string literals and outlive the error.
std::string_view FsError::code() const {
  return std::visit(Overload{
                        [](const NoRoot&) { return std::string_view("CONFINEMENT_VIOLATION"); },
                        [](const Confinement&) { return std::string_view("CONFINEMENT_VIOLATION"); },
                        [](const CapabilityDenied&) { return std::string_view("CONFINEMENT_VIOLATION"); },
                        [](const PreconditionFailed&) { return std::string_view("CONFLICT"); },
                        [](const LimitExceeded&) { return std::string_view("LIMIT_EXCEEDED"); },
                        [](const Validation&) { return std::string_view("VALIDATION"); },
                        [](const Io&) { return std::string_view("IO_ERROR"); },
                    },
                    value_);
}

std::string FsError::message() const {
  // std::visit needs one return type from all handlers, hence the explicit std::string around the
  // plain literals.
  return std::visit(Overload{
                        [](const NoRoot&) { return std::string("no paired root bound"); },
                        [](const Confinement& e) { return "confinement violation: " + e.violation.message(); },
                        [](const CapabilityDenied&) { return std::string("capability denied"); },
                        [](const PreconditionFailed&) { return std::string("sha256 precondition failed"); },
                        [](const LimitExceeded& e) { return "limit exceeded: " + e.limit; },
                        [](const Validation& e) { return "validation error: " + e.message; },
                        [](const Io& e) { return "io error: " + e.text; },
                    },
                    value_);
}

std::optional<std::string_view> FsError::failure_reason() const {
  // NoRoot and CapabilityDenied have the same code as Confinement but carry no violation, so they
  // give no reason.
  if (const auto* c = std::get_if<Confinement>(&value_)) return kf_path::kind_name(c->violation.kind);
  return std::nullopt;
}

void to_json(nlohmann::json& out, const FsError& error) {
  out = nlohmann::json::object();
  out["code"] = std::string(error.code());
  out["message"] = error.message();
  // The key is left out, not set to null, when there is no reason: Io{"x"} gives just code
  // "IO_ERROR" and message "io error: x".
  if (auto reason = error.failure_reason()) out["failure_reason"] = std::string(*reason);
}

}  // namespace kelpforge_app_lib::fs::error
