// Drag-out validation: the drag id, the manifest's size and every entry's file id, name and
// MIME type, in that order, and the end outcome.

#include <gtest/gtest.h>

#include <mutex>

#include "kf_core/log.hpp"
#include "rdp/native_drag.hpp"
#include "rdp/session_error_text.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

using kelpforge_app_lib::testing::session_error_text;

// Takes the name first because most cases vary it, while the struct's own order is file id, name,
// size, MIME type. The default id "f1" passes the id check and the size stays unset, so a refusal
// comes from the part a case sets.
DraggedFileInfo file(std::string name, std::optional<std::string> mime = std::nullopt, std::string id = "f1") {
  return DraggedFileInfo{std::move(id), std::move(name), std::nullopt, std::move(mime)};
}

// Collects the information events for one test.
class InfoEvents {
 public:
  InfoEvents() {
    // The sink captures this, so the object must stay where it is until the destructor has run.
    // set_sink hands back the sink it replaces, which is kept for restoring.
    previous_ = kf_core::log::set_sink([this](const kf_core::log::Event& event) {
      std::scoped_lock lock(mutex_);
      // Level and target are both compared, so log lines from other modules do not upset the exact
      // list a test expects.
      if (event.level == kf_core::log::Level::Info && event.target == "kelpforge_app_lib::rdp::commands") {
        // Keeps the value of the first field alone. An event without fields still adds an empty
        // string, so an unexpected one shows up in the comparison.
        messages_.push_back(event.fields.empty() ? std::string() : event.fields[0].value);
      }
    });
  }
  // Runs before the members are destroyed, so the lambda is out of the logger while the mutex and
  // the list it uses still exist.
  ~InfoEvents() { kf_core::log::set_sink(std::move(previous_)); }
  std::vector<std::string> messages() const {
    // Copies the list under the lock the sink takes as well, so the caller's copy cannot change
    // during a comparison.
    std::scoped_lock lock(mutex_);
    return messages_;
  }

 private:
  // Mutable because the const messages() has to lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  kf_core::log::Sink previous_;
};

TEST(RdpNativeDrag, StartChecksEachEntry) {
  struct Case {
    DraggedFileInfo entry;
    std::string want;
  };
  const Case cases[] = {
      {file("report.pdf", "application/pdf"), "ok"},
      {file("notes.txt", "text/plain; charset=utf-8"), "ok"},
      {file("x", ""), "ok"},
      {file("r\u00E9sum\u00E9 \u65E5\u672C \U0001F600.txt"), "ok"},
      {file("e\u0301.txt"), "ok"},
      {file(std::string(512, 'n')), "ok"},
      {file("..."), "ok"},
      {file(".hidden"), "ok"},
      {file(". ."), "ok"},
      {file("n", std::nullopt, std::string(256, 'i')), "ok"},
      {file("n", std::nullopt, std::string(257, 'i')), "session error: invalid file_id: len=257"},
      {file("n", std::nullopt, "a.b"), "session error: invalid file_id: len=3"},
      {file("n", std::nullopt, ""), "session error: invalid file_id: len=0"},
      {file(""), "session error: invalid file name: len=0"},
      {file(std::string(513, 'n')), "session error: invalid file name: len=513"},
      {file("n", std::string(256, 'm')), "session error: invalid mime type: len=256"},
      {file("n", std::string(255, 'm')), "ok"},
      {file("n", "text/plain\n"), "session error: mime type contains disallowed characters"},
      {file("n", "text/pl\u00E4in"), "session error: mime type contains disallowed characters"},
      {file("n", "text/*"), "session error: mime type contains disallowed characters"},
      {file("a/b"), "session error: rejected file name containing path separators: \"a/b\""},
      {file("a\\b"), "session error: rejected file name containing path separators: \"a\\\\b\""},
      {file(std::string("a\0b", 3)), "session error: rejected file name containing path separators: \"a\\0b\""},
      {file("..\\x\u0301\t"),
       "session error: rejected file name containing path separators: \"..\\\\x\\u{301}\\t\""},
      // The current and the parent folder are no file names either.
      {file("."), "session error: rejected file name containing path separators: \".\""},
      {file(".."), "session error: rejected file name containing path separators: \"..\""},
      {file("..", "bad\n"), "session error: mime type contains disallowed characters"},
      {file("a\tb"), "session error: file name contains control characters"},
      {file("a\u0085b"), "session error: file name contains control characters"},
      {file("a\x7F"), "session error: file name contains control characters"},
      {file("evil\u202Etxt.exe"), "session error: file name contains bidi / formatting characters"},
      {file("a\u200Bb"), "session error: file name contains bidi / formatting characters"},
      {file("a\u061C"), "session error: file name contains bidi / formatting characters"},
      {file("a\u2066b"), "session error: file name contains bidi / formatting characters"},
      {file("\uFEFFa"), "session error: file name contains bidi / formatting characters"},
      {file("a\u2029b\x01"), "session error: file name contains bidi / formatting characters"},  // the first decides
      {file("a\x01\u2029"), "session error: file name contains control characters"},
      // The name's length comes before the MIME type, the MIME type before the separators.
      {file("", "bad\n"), "session error: invalid file name: len=0"},
      {file("a/b", "bad\n"), "session error: mime type contains disallowed characters"},
  };
  for (const auto& c : cases) {
    // Several rows share the name "n", so the wanted text in the failure output is what tells them
    // apart.
    EXPECT_EQ(session_error_text(rdp_viewer_start_native_drag("drag-1", {c.entry})), c.want) << c.entry.name;
  }
}

TEST(RdpNativeDrag, StartChecksTheDragAndTheManifestFirst) {
  // Both arguments are bad here, and the id is reported. The dot is what fails: "drag-1" is also
  // six characters long and passes above.
  EXPECT_EQ(session_error_text(rdp_viewer_start_native_drag("bad.id", {})), "session error: invalid drag_id: len=6");
  EXPECT_EQ(session_error_text(rdp_viewer_start_native_drag("d", {})),
            "session error: empty drag manifest \u2014 at least one file is required");

  // Exactly at the limit. All 4096 entries carry the same id and name, so duplicates within a
  // manifest are accepted.
  std::vector<DraggedFileInfo> many(4096, file("a.txt"));
  EXPECT_EQ(session_error_text(rdp_viewer_start_native_drag("d", many)), "ok");
  // The added entry would be refused for its empty name. Getting the size message for 4097 files
  // shows that the count is checked before any entry.
  many.push_back(file(""));
  EXPECT_EQ(session_error_text(rdp_viewer_start_native_drag("d", many)),
            "session error: drag manifest too large: 4097 files (max 4096)");

  // The first bad entry decides, in manifest order.
  EXPECT_EQ(session_error_text(rdp_viewer_start_native_drag("d", {file("ok.txt"), file("a/b"), file("")})),
            "session error: rejected file name containing path separators: \"a/b\"");
}

TEST(RdpNativeDrag, InformationEvents) {
  // Must exist before the first call, since it records only while it lives. Its destructor
  // restores the former sink even when an ASSERT leaves the test early.
  InfoEvents events;
  ASSERT_EQ(session_error_text(rdp_viewer_start_native_drag("drag-7", {file("a"), file("b")})), "ok");
  ASSERT_EQ(session_error_text(rdp_viewer_end_native_drag("drag-7", "dropped")), "ok");
  // A refused call logs nothing: three calls are made, and the list below holds two messages.
  ASSERT_EQ(session_error_text(rdp_viewer_end_native_drag("drag-7", "bogus")),
            "session error: invalid outcome 'bogus' \u2014 expected 'dropped' or 'cancelled'");
  EXPECT_EQ(events.messages(),
            (std::vector<std::string>{
                "rdp_viewer_start_native_drag: drag_id=drag-7 files=2 (stub \u2014 native drag origination lands in M6.2)",
                "rdp_viewer_end_native_drag: drag_id=drag-7 outcome=dropped (stub)"}));
}

TEST(RdpNativeDrag, EndOutcomes) {
  struct Case {
    std::string drag_id;
    std::string outcome;
    std::string want;
  };
  // "never-started" is accepted, so ending does not require an earlier start. Outcomes match
  // exactly, with case and trailing blank counting, and are echoed unchanged. The last row has a
  // bad id and a bad outcome, and the id is reported.
  const Case cases[] = {
      {"never-started", "cancelled", "ok"},
      {"d", "dropped", "ok"},
      {"d", "Dropped", "session error: invalid outcome 'Dropped' \u2014 expected 'dropped' or 'cancelled'"},
      {"d", "", "session error: invalid outcome '' \u2014 expected 'dropped' or 'cancelled'"},
      {"d", "dropped ", "session error: invalid outcome 'dropped ' \u2014 expected 'dropped' or 'cancelled'"},
      {std::string(129, 'd'), "bogus", "session error: invalid drag_id: len=129"},
  };
  for (const auto& c : cases) EXPECT_EQ(session_error_text(rdp_viewer_end_native_drag(c.drag_id, c.outcome)), c.want);
}

TEST(RdpNativeDrag, ManifestRecords) {
  // An entry may be an object or an array in the order file id, name, size, MIME type. The unknown
  // key "other" is ignored.
  auto manifest = DragManifest::from_json(nlohmann::json::parse(
      R"([{"file_id":"a","name":"x.txt","size":12,"mime":"text/plain","other":true},
          {"file_id":"b","name":"y","size":null,"mime":null},
          {"file_id":"c","name":"z"},
          ["d","w",18446744073709551615,"image/png"]])"));
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  // Stops the test on a wrong count, so the indexing below stays in range.
  ASSERT_EQ(manifest->files.size(), 4u);
  EXPECT_EQ(manifest->files[0].size, 12u);
  EXPECT_EQ(manifest->files[0].mime, "text/plain");
  // A null size or MIME type reads as no value, the same as a missing key in the third entry.
  EXPECT_EQ(manifest->files[1].size, std::nullopt);
  EXPECT_EQ(manifest->files[1].mime, std::nullopt);
  EXPECT_EQ(manifest->files[2].mime, std::nullopt);
  EXPECT_EQ(manifest->files[3].file_id, "d");
  // This is 2^64 - 1, the largest 64-bit unsigned value. It would not survive a detour through a
  // signed integer or a double.
  EXPECT_EQ(manifest->files[3].size, 18446744073709551615u);

  struct Case {
    std::string json;
    std::string want;
  };
  // For the required name, missing and null give different errors, unlike the optional fields. -1
  // is an integer out of range, hence "invalid value", while 1.5 is of the wrong type. An array
  // entry needs exactly four elements: three and five are refused, each with its own message.
  const Case refused[] = {
      {R"({"file_id":"a","name":"x"})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"([{"name":"x"}])", "missing field `file_id`"},
      {R"([{"file_id":"a"}])", "missing field `name`"},
      {R"([{"file_id":"a","name":null}])", "invalid type: null, expected a string"},
      {R"([{"file_id":"a","name":"x","size":-1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"file_id":"a","name":"x","size":1.5}])", "invalid type: floating point `1.5`, expected u64"},
      {R"([{"file_id":"a","name":"x","mime":5}])", "invalid type: integer `5`, expected a string"},
      {R"([["a","x",null]])", "invalid length 3, expected struct DraggedFileInfo with 4 elements"},
      {R"([["a","x",null,null,1]])", "invalid length 5, expected fewer elements in array"},
      {R"(["a"])", "invalid type: string \"a\", expected struct DraggedFileInfo"},
  };
  // Every row is well-formed JSON, so the error compared comes from from_json and not from the
  // parser.
  for (const auto& c : refused) EXPECT_EQ(DragManifest::from_json(nlohmann::json::parse(c.json)).error(), c.want) << c.json;
}

}  // namespace
}  // namespace kelpforge_app_lib::rdp::commands
