// JSON forms of the file commands' argument records and results.

#include <fmt/format.h>

#include "fs/commands.hpp"
#include "kf_core/util/json.hpp"
#include "kf_core/util/json_record.hpp"

namespace kelpforge_app_lib::fs::commands {
namespace {

namespace json = kf_core::util::json;

using json::RecordReader;

// The result's shape is fixed here for every record that carries a proof. Both booleans are
// constants rather than values read from the proof: fs_stat, fs_watch and fs_write_range create a
// ConfinementProof only once resolve has succeeded. With ordered_json the keys come out in the
// order assigned, here and below, so moving a line changes the output.
template <class Json>
Json proof_json(const ConfinementProof& proof) {
  Json out = Json::object();
  out["checked"] = true;
  out["root_fingerprint"] = proof.root_fingerprint;
  out["resolved_within_root"] = true;
  return out;
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// kind. These strings are part of the JSON that callers receive.
std::string_view kind_name(FsKind kind) {
  switch (kind) {
    case FsKind::File: return "file";
    case FsKind::Dir: return "dir";
    case FsKind::Symlink: return "symlink";
  }
  // Reached only by a value outside the three enumerators; without it such a value would run off
  // the end of the function, which is undefined behaviour.
  return "file";
}

// Fields are read one at a time and the first failure is returned, so nothing is built from a
// partly read record. The 3 given to open matches the number of fields, and each read passes its
// position counted from 0; adding a field means changing both.
std::expected<PairingMetadata, std::string> PairingMetadata::from_json(const nlohmann::json& value) {
  auto r = RecordReader::open(value, "PairingMetadata", 3);
  if (!r) return std::unexpected(r.error());
  auto root_path = r->required<std::string>(0, "root_path", json::read_string);
  if (!root_path) return std::unexpected(root_path.error());
  auto fingerprint = r->required<std::string>(1, "root_fingerprint", json::read_string);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  auto pairing_id = r->required<std::string>(2, "pairing_id", json::read_string);
  if (!pairing_id) return std::unexpected(pairing_id.error());
  return PairingMetadata{std::move(*root_path), std::move(*fingerprint), std::move(*pairing_id)};
}

// Each read has two layers: the outer one holds a failure, the inner one tells whether a value was
// given. Only the outer layer leads to an error return, so both options may be left out.
std::expected<ListOpts, std::string> ListOpts::from_json(const nlohmann::json& value) {
  auto r = RecordReader::open(value, "ListOpts", 2);
  if (!r) return std::unexpected(r.error());
  auto recursive = r->defaulted<bool>(0, "recursive", json::read_bool);
  if (!recursive) return std::unexpected(recursive.error());
  auto glob = r->optional<std::string>(1, "glob", json::read_string);
  if (!glob) return std::unexpected(glob.error());
  // A missing recursive becomes false here, while a missing glob stays empty for the listing to
  // interpret.
  return ListOpts{recursive->value_or(false), std::move(*glob)};
}

// A missing offset becomes 0, but a missing length stays nullopt, so that it can be told apart
// from an explicit length of 0.
std::expected<ReadRange, std::string> ReadRange::from_json(const nlohmann::json& value) {
  auto r = RecordReader::open(value, "ReadRange", 2);
  if (!r) return std::unexpected(r.error());
  auto offset = r->defaulted<std::uint64_t>(0, "offset", json::read_u64);
  if (!offset) return std::unexpected(offset.error());
  auto length = r->optional<std::uint64_t>(1, "length", json::read_u64);
  if (!length) return std::unexpected(length.error());
  return ReadRange{offset->value_or(0), *length};
}

// All four fields are required, and only their JSON types are checked here. Decoding the base64,
// comparing the digest and checking that offset plus old_length fits the file are left to
// fs_write_range.
std::expected<WriteRange, std::string> WriteRange::from_json(const nlohmann::json& value) {
  auto r = RecordReader::open(value, "WriteRange", 4);
  if (!r) return std::unexpected(r.error());
  auto offset = r->required<std::uint64_t>(0, "offset", json::read_u64);
  if (!offset) return std::unexpected(offset.error());
  auto old_length = r->required<std::uint64_t>(1, "old_length", json::read_u64);
  if (!old_length) return std::unexpected(old_length.error());
  auto bytes = r->required<std::string>(2, "new_bytes_b64", json::read_string);
  if (!bytes) return std::unexpected(bytes.error());
  auto if_match = r->required<std::string>(3, "if_match_sha256", json::read_string);
  if (!if_match) return std::unexpected(if_match.error());
  return WriteRange{*offset, *old_length, std::move(*bytes), std::move(*if_match)};
}

template <class Json>
void to_json(Json& out, const ConfinementProof& value) {
  out = proof_json<Json>(value);
}

template <class Json>
void to_json(Json& out, const BindResult& value) {
  out = Json::object();
  out["root_fingerprint"] = value.root_fingerprint;
  out["pairing_id"] = value.pairing_id;
}

template <class Json>
void to_json(Json& out, const FsEntry& value) {
  out = Json::object();
  out["rel_path"] = value.rel_path;
  out["kind"] = std::string(kind_name(value.kind));
  out["size"] = value.size;
  out["mtime_ms"] = value.mtime_ms;
}

template <class Json>
void to_json(Json& out, const FsListResult& value) {
  // Starts as an array because a default-constructed Json is null: an empty listing must come out
  // as [], not null.
  Json entries = Json::array();
  for (const auto& entry : value.entries) {
    Json e;
    to_json(e, entry);
    entries.push_back(std::move(e));
  }
  out = Json::object();
  out["entries"] = std::move(entries);
  out["confinement"] = proof_json<Json>(value.confinement);
}

// All keys are written even for a missing target, which fs_stat describes as exists false, kind
// null, size 0, mtime_ms 0 and sha256 null.
template <class Json>
void to_json(Json& out, const FsStat& value) {
  out = Json::object();
  out["exists"] = value.exists;
  // Both branches are wrapped in Json because the conditional operator needs one common type for a
  // string and a null.
  out["kind"] = value.kind ? Json(std::string(kind_name(*value.kind))) : Json(nullptr);
  out["size"] = value.size;
  out["mtime_ms"] = value.mtime_ms;
  // Null covers several cases: a missing target, a directory, a symlink, and a file that could not
  // be hashed.
  out["sha256"] = value.sha256 ? Json(*value.sha256) : Json(nullptr);
  out["confinement"] = proof_json<Json>(value.confinement);
}

template <class Json>
void to_json(Json& out, const WatchId& value) {
  out = Json::object();
  out["watch_id"] = value.watch_id;
  out["confinement"] = proof_json<Json>(value.confinement);
}

template <class Json>
void to_json(Json& out, const FsReadResult& value) {
  out = Json::object();
  out["sha256"] = value.sha256;
  out["total_size"] = value.total_size;
  out["bytes_base64"] = value.bytes_base64;
  out["eof"] = value.eof;
  out["confinement"] = proof_json<Json>(value.confinement);
}

template <class Json>
void to_json(Json& out, const FsWriteResult& value) {
  out = Json::object();
  out["new_sha256"] = value.new_sha256;
  out["new_size"] = value.new_size;
  out["confinement"] = proof_json<Json>(value.confinement);
}

// The templates are defined in this source file, so other sources can link only to the forms
// instantiated here, one for each of the two JSON types. A new result type needs its own line
// below.
#define KF_FS_JSON_FORMS(T)                               \
  template void to_json(nlohmann::json&, const T&);       \
  template void to_json(nlohmann::ordered_json&, const T&);
KF_FS_JSON_FORMS(ConfinementProof)
KF_FS_JSON_FORMS(BindResult)
KF_FS_JSON_FORMS(FsEntry)
KF_FS_JSON_FORMS(FsListResult)
KF_FS_JSON_FORMS(FsStat)
KF_FS_JSON_FORMS(WatchId)
KF_FS_JSON_FORMS(FsReadResult)
KF_FS_JSON_FORMS(FsWriteResult)
#undef KF_FS_JSON_FORMS

}  // namespace kelpforge_app_lib::fs::commands
