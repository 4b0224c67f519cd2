// The reading rules of DaemonStatus, which every reader of GET /status
// applies alike: a table of JSON texts and whether each reads, with the
// first problem's text where it does not.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "records/daemon_status.hpp"

namespace qm {
namespace {

// Feeds a table of JSON texts to the DaemonStatus reader and compares each outcome with the
// expected error. The object rows are built from kRequired, an object body without braces whose
// eight fields are enough for a successful read. The with function closes that body after optional
// extra fields, while the array rows extend a shared prefix of seventeen elements.
const std::string kRequired =
    R"("running":true,"workers_running":false,"worker_names":["w"],"version":"v","pid":1,)"
    R"("vlm_circuit_open":false,"session_host":"h","agent_harness":"a")";

// A non-empty addition must bring its own leading comma, because none is inserted here.
std::string with(const std::string& more) {
  return "{" + kRequired + more + "}";
}

TEST(DaemonStatusReader, TableOfTexts) {
  struct Case {
    std::string text;
    std::string error;  // empty: it reads
  };
  // The array is left open so that each row can finish it. Nine more elements complete a readable
  // record of 26, and a 27th is refused as trailing.
  const std::string seventeen =
      R"([true,null,true,[],"1",null,null,7,null,null,false,null,null,null,null,"tmux","codex")";
  // The bad pid rows cut kRequired before its own pid, since appending a second one would give the
  // duplicate error instead. 4294967296 is one above the largest u32. A repeated worker_names is
  // reported as a duplicate although its element also has the wrong type.
  for (const auto& [text, error] : std::vector<Case>{
           {with(""), ""},
           {with(R"(,"Running":5,"pid_":"x","extra":[1,{"a":null}])"), ""},
           {with(R"(,"binary_mtime":-5,"photos_access":null,"pending_items":0)"), ""},
           {seventeen + ",null,false,null,0,false,false,false,0,null]", ""},
           {"  " + with("") + " \n", ""},
           {R"({"workers_running":false})", "missing field `running`"},
           {with(R"(,"pid":2)"), "duplicate field `pid`"},
           {"{" + kRequired.substr(0, kRequired.find("\"pid\"")) + R"("pid":-1})",
            "invalid value: integer `-1`, expected u32"},
           {"{" + kRequired.substr(0, kRequired.find("\"pid\"")) + R"("pid":4294967296})",
            "invalid value: integer `4294967296`, expected u32"},
           {"{" + kRequired.substr(0, kRequired.find("\"pid\"")) + R"("pid":1.5})",
            "invalid type: floating point `1.5`, expected u32"},
           {with(R"(,"heartbeat_age_secs":-1)"), "invalid value: integer `-1`, expected u64"},
           {with(R"(,"swiftlm_warming":null)"), "invalid type: null, expected a boolean"},
           {with(R"(,"worker_names":[1])"), "duplicate field `worker_names`"},
           {seventeen + ",null,false,null,0,false,false,false,0,null,1]", "trailing"},
           {with("") + " x", "trailing"},
           {"\"running\"", "invalid type: string"},
       }) {
    auto read = codec::from_json<DaemonStatus>(text);
    if (error.empty()) {
      EXPECT_TRUE(read) << text << ": " << read.error().display();
      continue;
    }
    // A successful read has no error to show below, so the test stops here.
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().display().find(error), std::string::npos)
        << text << ": " << read.error().display();
  }
}

}  // namespace
}  // namespace qm
