// The bytes of the route answers that the route tests read only as value
// trees or in part: key order, null against left out, and number forms are
// the ones clients have always received.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/local_model_records.hpp"
#include "records/media_folder_records.hpp"
#include "records/speech_model_records.hpp"
#include "records/vault_sync_records.hpp"

namespace qm {
namespace {

using api_records_test::declared;

// Whole strings are compared because key order is part of the answer and differs between records:
// the local model keys are alphabetical, while the folder and speech model answers begin with
// `ok`. Sorting the keys everywhere would therefore break some of these cases.
TEST(RouteAnswers, WriteTheBytesClientsRead) {
  local_model_records::LocalLlmStatus idle;
  idle.ollama.keep_alive = "5m";
  idle.swiftlm.idle_secs = 12;
  idle.swiftlm.idle_unload_secs = 300;

  // Starts as a copy, so the keep-alive of `5m` and the idle figures 12 and 300 must appear
  // unchanged in the second answer too.
  local_model_records::LocalLlmStatus unloaded = idle;
  unloaded.held_secs = 900;
  // Fits the other sample values: the unload at 1700000000 plus the 900 held seconds. The record
  // is filled by hand here, so nothing in this test works the sum out.
  unloaded.held_until = 1'700'000'900;
  unloaded.loaded = true;
  unloaded.ollama.loaded = {{"llava", 4096}};
  unloaded.swiftlm.last_unload = {{1'700'000'000, "asked to unload"}};
  unloaded.swiftlm.pid = 4242;
  unloaded.swiftlm.unloaded_by_daemon = true;
  // `held_until` and `unloaded` are written only when set, so the idle answer has neither key. An
  // empty `pid` or `last_unload` is written as null instead.
  unloaded.unloaded = {{{"llava"}, true}};

  media_folder_records::MediaFoldersAnswer folders;
  // The two flags are chosen and then offered. The second folder is chosen without being offered,
  // so swapping the flags would change the text.
  folders.folders = {{"/home/a/Pictures", true, true}, {"/mnt/photos", true, false}};
  folders.chosen_by_person = true;

  // The size that is not known must come out as null beside a `bytes_present` of 0, and the sync
  // case spells out the sentence held in `kPushOffOutcome`, so a change to that wording has to be
  // made here as well.
  struct Case {
    std::string_view name;
    std::string written;
    std::string_view expected;
  } cases[] = {
      {"local-llm", declared(idle),
       R"({"held_secs":0,"loaded":false,"ok":true,"ollama":{"keep_alive":"5m","loaded":[]},)"
       R"("swiftlm":{"idle_secs":12,"idle_unload_secs":300,"last_unload":null,"loaded":false,)"
       R"("pid":null,"unloaded_by_daemon":false,"warming":false}})"},
      {"local-llm/unload", declared(unloaded),
       R"({"held_secs":900,"held_until":1700000900,"loaded":true,"ok":true,)"
       R"("ollama":{"keep_alive":"5m","loaded":[{"name":"llava","size_mb":4096}]},)"
       R"("swiftlm":{"idle_secs":12,"idle_unload_secs":300,)"
       R"("last_unload":{"at":1700000000,"reason":"asked to unload"},"loaded":false,)"
       R"("pid":4242,"unloaded_by_daemon":true,"warming":false},)"
       R"("unloaded":{"ollama":["llava"],"swiftlm":true}})"},
      {"vlm/model-pull-consent",
       declared(local_model_records::VlmModelPullConsentAnswer{true, "qwen2.5vl:3b", true}),
       R"({"granted":true,"model":"qwen2.5vl:3b","ok":true})"},
      {"media-folders", declared(folders),
       R"({"ok":true,"folders":[{"path":"/home/a/Pictures","chosen":true,"offered":true},)"
       R"({"path":"/mnt/photos","chosen":true,"offered":false}],"chosen_by_person":true})"},
      {"media-folders, none", declared(media_folder_records::MediaFoldersAnswer{}),
       R"({"ok":true,"folders":[],"chosen_by_person":false})"},
      {"models/whisper/status, size unknown",
       declared(speech_model_records::WhisperModelStatus{true, "base", false, 0, std::nullopt}),
       R"({"ok":true,"model":"base","ready":false,"bytes_present":0,"bytes_expected":null})"},
      {"models/whisper/status, downloaded",
       declared(speech_model_records::WhisperModelStatus{true, "base", true, 147951465, 147951465}),
       R"({"ok":true,"model":"base","ready":true,"bytes_present":147951465,)"
       R"("bytes_expected":147951465})"},
      {"vault-sync/now, not run",
       declared(vault_sync_records::SyncOutcome{std::string(vault_sync_records::kPushOffOutcome)}),
       R"({"outcome":"The app does not pull or push this vault (vault_sync_push is off), so )"
       R"(nothing was synced. Turn it on in the app's config, or sync with git yourself."})"},
  };
  for (const auto& c : cases) {
    // Names the answer in a failure, since the written text alone may not tell which route it
    // belongs to.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, c.expected);
  }
}

}  // namespace
}  // namespace qm
