// The review view's commands through the dispatch table: a draft read for
// drawing, its pictures and media, links followed, web links handed over,
// and words passed to the round through a stand-in daemon.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <mutex>

#include "desktop/stand_in_daemon.hpp"
#include "media_scheme/media_scheme.hpp"
#include "utils/file_text.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using test::error_text;

// Drafts and their media are written into a temporary vault, and each command is checked by its
// JSON answer or its exact error text. Commands that only read files need no server. The one that
// passes words on needs a route registered on server_ and then serve(), and until serve() is
// called it fails for want of a port file. Links handed to the browser are recorded by shell_, so
// no browser opens.
class ReviewCommands : public test::StandInDaemonTest {
 protected:
  std::string draft(const std::string& name, const std::string& text) {
    return write_file(vault_ / "drafts" / name, text).string();
  }
};

TEST_F(ReviewCommands, ADraftIsReadWithItsKindAndStamp) {
  const auto md = draft("2025-03-01-spring.md", "# Spring\n\nText.\n");
  // Access and modification time are both set to 1 second and 500000 microseconds. The stamp is in
  // milliseconds, so it must read 1500.
  struct timeval times[2] = {{1, 500000}, {1, 500000}};
  ASSERT_EQ(::utimes(md.c_str(), times), 0);
  // JSON objects compare by value whatever the order of their keys, so the order needs the check
  // on the raw text below.
  EXPECT_EQ(answer(call("review_render", {{"path", md}})),
            nlohmann::json({{"kind", "md"}, {"text", "# Spring\n\nText.\n"}, {"stamp", 1500}, {"steer", true}}));
  // The answer's keys come in the order the page's readers expect.
  EXPECT_EQ(*call("review_render", {{"path", md}}),
            R"({"kind":"md","text":"# Spring\n\nText.\n","stamp":1500,"steer":true})");
  const auto html = draft("page.html", "<h1>Page</h1>");
  EXPECT_EQ(answer(call("review_render", {{"path", html}}))["kind"], "html");

  // The suffix is compared with its case, so ".MD" is refused although the file exists.
  const auto caps = draft("LOUD.MD", "x");
  // The bytes ff fe can never start valid UTF-8 text, so the read fails after the name and
  // existence checks have passed.
  const auto bad = draft("bad.md", std::string("\xff\xfe", 2));
  const std::string gone = (vault_ / "drafts/gone.md").string();
  struct Case {
    std::string path, error;
  };
  // "notes.txt" does not exist either, yet the complaint is about its type: the name is judged
  // before the disk is looked at.
  for (const auto& [path, error] : std::vector<Case>{
           {caps, caps + " is not a Markdown file"},
           {"notes.txt", "notes.txt is not a Markdown file"},
           {gone, gone + " does not exist"},
           {bad, "cannot read " + bad + ": the file is not UTF-8 text"},
       })
    EXPECT_EQ(error_text(call("review_render", {{"path", path}})), error) << path;
  // The path is given under the wrong key, so the table refuses before the command runs.
  EXPECT_EQ(error_text(call("review_render", {{"file", md}})),
            "invalid args `path` for command `review_render`: command review_render missing required key path");
}

TEST_F(ReviewCommands, PicturesBesideTheDraftBecomeDataAddresses) {
  const auto md = draft("d.md", "![a](pics/a.png)");
  write_file(vault_ / "drafts/pics/a.png", "PNG");
  // This picture exists, so its absence from the answer comes from lying outside the draft's
  // folder and not from being missing.
  write_file(vault_ / "secret.png", "NO");
  // Five sources give one entry: the repeated one collapses into a single key, and the missing,
  // outside and web ones are left out without an error. "UE5H" is the Base64 form of the three
  // bytes "PNG".
  EXPECT_EQ(answer(call("review_images", {{"path", md}, {"srcs", {"pics/a.png", "pics/a.png", "missing.png",
                                                                  "../secret.png", "https://x.org/a.png"}}})),
            nlohmann::json({{"pics/a.png", "data:image/png;base64,UE5H"}}));
  // No sources gives an empty object, not null.
  EXPECT_EQ(answer(call("review_images", {{"path", md}, {"srcs", nlohmann::json::array()}})), nlohmann::json::object());
}

TEST_F(ReviewCommands, FilmsAndSoundsAreRegisteredForTheMediaScheme) {
  // Three ways to name media: a percent-encoded link, a video tag and a path that leaves the
  // folder. The encoded name must find the file with a space on disk, while the answer's src stays
  // as written so that the page can match it.
  const auto md = draft("d.md", "![talk](talk%20one.m4a)\n<video src=\"clip.mp4\"></video>\n![x](../outside.mp4)");
  write_file(vault_ / "drafts/talk one.m4a", "AAC");
  write_file(vault_ / "drafts/clip.mp4", std::string(10, 'v'));
  // A picture with the film's name beside it becomes the poster; "SlBH" is "JPG" in Base64. The
  // sound has none, so its poster is null.
  write_file(vault_ / "drafts/clip.jpg", "JPG");
  write_file(vault_ / "outside.mp4", "no");
  auto items = answer(call("review_media", {{"path", md}, {"text", *file_text::read_all(md)}}));
  // Stops here on a wrong count, since the checks below index both items. The film outside the
  // folder exists and is still not listed.
  ASSERT_EQ(items.size(), 2u) << items;
  EXPECT_EQ(items[0]["src"], "talk%20one.m4a");
  EXPECT_EQ(items[0]["audio"], true);
  EXPECT_EQ(items[0]["poster"], nullptr);
  EXPECT_EQ(items[1]["src"], "clip.mp4");
  EXPECT_EQ(items[1]["audio"], false);
  EXPECT_EQ(items[1]["poster"], "data:image/jpeg;base64,SlBH");
  // The token from the answer is resolved by the media scheme itself, which shows the file was
  // registered. With no second argument the plan covers the whole film, 10 bytes.
  const auto served = media_scheme::plan(items[1]["token"].get<std::string>(), std::nullopt);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.content_type, "video/mp4");
  EXPECT_EQ(served.length, 10u);
  EXPECT_EQ(media_scheme::plan(items[0]["token"].get<std::string>(), std::nullopt).content_type, "audio/mp4");
}

TEST_F(ReviewCommands, ALinkIsFollowedFromTheShownDraftsFolder) {
  const auto current = draft("a.md", "x");
  draft("b c.md", "x");
  write_file(vault_ / "campaigns/spring.md", "x");
  const std::string d = (vault_ / "drafts").string();
  struct Case {
    std::string href, path;
  };
  // In turn: the escape is decoded and the fragment cut off; an absolute path is kept although
  // nothing is there; a name missing beside the draft is found in another vault folder; a name
  // found nowhere falls back to the draft's folder.
  for (const auto& [href, path] : std::vector<Case>{
           {"b%20c.md#part-2", d + "/b c.md"},
           {"/elsewhere/x.md", "/elsewhere/x.md"},
           {"spring.md", (vault_ / "campaigns/spring.md").string()},
           {"nowhere.md", d + "/nowhere.md"},
       })
    EXPECT_EQ(answer(call("review_link", {{"current", current}, {"href", href}})), path) << href;
  // A current path without a folder gives the link back without one.
  EXPECT_EQ(answer(call("review_link", {{"current", "a.md"}, {"href", "b.md"}})), "b.md");
}

TEST_F(ReviewCommands, OnlyWebLinksGoToTheBrowser) {
  // The bare scheme is enough to pass, so the check looks at the start of the address and not at
  // whether it names a host.
  EXPECT_EQ(answer(call("review_open_web", {{"url", "http://"}})), nullptr);
  EXPECT_EQ(answer(call("review_open_web", {{"url", "https://example.org/a"}})), nullptr);
  for (const auto* url : {"HTTPS://example.org", "mailto:a@b.c", "file:///etc/passwd", "javascript:alert(1)"})
    EXPECT_EQ(error_text(call("review_open_web", {{"url", url}})), "only a web link opens from here") << url;
  EXPECT_EQ(shell_.opened_links, (std::vector<std::string>{"http://", "https://example.org/a"}));
}

TEST_F(ReviewCommands, WordsAboutADraftGoToTheRound) {
  // The server runs its handlers on its own threads, so the recorded bodies are shared with the
  // test and each access takes this lock.
  std::mutex mu;
  std::vector<std::string> bodies;
  // The reply is chosen by a word inside the request body, so each call below picks its outcome
  // through the words it sends.
  server_.Post("/dreamer/trigger", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    bodies.push_back(req.body);
    if (req.body.find("refuse") != std::string::npos)
      res.set_content(R"({"ok":false,"error":"no round takes notes now"})", "application/json");
    else if (req.body.find("silent") != std::string::npos)
      res.set_content(R"({"ok":false})", "application/json");
    else if (req.body.find("garbled") != std::string::npos)
      res.set_content("not json", "application/json");
    else
      res.set_content(R"({"ok":true})", "application/json");
  });
  // No daemon can be reached yet, so this message shows that blank words are refused before a
  // daemon is looked for.
  EXPECT_EQ(error_text(call("review_steer", {{"path", "/v/d.md"}, {"words", "  \n "}})), "nothing to send");
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(bodies.empty());
  }
  EXPECT_EQ(error_text(call("review_steer", {{"path", "/v/d.md"}, {"words", "x"}})).find("no daemon port file"), 0u);
  serve();
  EXPECT_EQ(answer(call("review_steer", {{"path", "/v/d.md"}, {"words", "  shorter, please "}})), nullptr);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(bodies.size(), 1u);
    // The note is the trimmed words after "About", the path and a colon. The path also travels on
    // its own under "about".
    EXPECT_EQ(nlohmann::json::parse(bodies[0]),
              nlohmann::json({{"cadence", "narrative"}, {"note", "About /v/d.md: shorter, please"}, {"about", "/v/d.md"}}));
  }
  EXPECT_EQ(error_text(call("review_steer", {{"path", "/v/d.md"}, {"words", "refuse"}})), "no round takes notes now");
  // A refusal without a reason gets the command's own sentence.
  EXPECT_EQ(error_text(call("review_steer", {{"path", "/v/d.md"}, {"words", "silent"}})),
            "your words could not be passed on");
  // error_text gives "<no error>" for a call that succeeded, so this asks only that an unreadable
  // reply fails, whatever the wording.
  EXPECT_NE(error_text(call("review_steer", {{"path", "/v/d.md"}, {"words", "garbled"}})), "<no error>");
}

}  // namespace
}  // namespace qm
