// The life-areas routes of this build: the areas and help list refuse, a
// file attached to a card is stored beside it, and a message to a studio
// becomes a brief.

#include <fstream>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "daemon/routes.hpp"
#include "services/questions/question_attachments.hpp"
#include "services/agents/studios.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Exercises the routes for areas, the help list, card attachments and studio messages, and tests
// two helpers beneath them directly. Over HTTP each request must come back with status 200, so a
// refusal is read from the ok and error fields of the JSON. The fixture writes the vault
// configuration before it starts the server on a fresh state, and the tests then add the cards or
// studios they need as plain files. The direct tests pass in the time stamp, date and sender
// themselves, which lets them compare exact paths and texts.
class LifeAreasRoutesTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    test::write_vault_config(vault());
    state_ = DaemonState::create();
    auto server = routes::start_server(state_, http::ServerOptions{});
    ASSERT_TRUE(server) << server.error().display();
    server_ = std::move(*server);
  }
  fs::path vault() const { return root() / "vault"; }
  fs::path questions() const { return vault() / "Registry/me/questions"; }
  json call(std::string method, std::string target, std::string body, std::string type = "application/json") {
    auto reply = test::http_call(server_->port(), {std::move(method), std::move(target), {{"Content-Type", type}}, body});
    EXPECT_EQ(reply.status, 200) << reply.body;
    // Another status gives null instead of parsing, so a body that is not JSON is reported as a
    // failed check and does not throw.
    return reply.status == 200 ? json::parse(reply.body) : json();
  }
  // Card and name go into the query as they are, so a caller must escape them itself, as with
  // a%2Fb below.
  json attach(std::string card, std::string name, std::string bytes) {
    return call("POST", "/questions/attachment?card=" + card + "&name=" + name, std::move(bytes),
                "application/octet-stream");
  }

 private:
  std::shared_ptr<DaemonState> state_;
  std::unique_ptr<http::Server> server_;
};

TEST_F(LifeAreasRoutesTest, AreasAndHelpListRefuseInThisEdition) {
  EXPECT_EQ(call("GET", "/areas?set=home", ""), json::parse(R"({"ok":false,"error":"Quillmere does not run workstreams"})"));
  // This message ends with a full stop and the one of GET /areas does not; both are compared
  // exactly.
  EXPECT_EQ(call("POST", "/areas/run", R"({"area":"home"})"),
            json::parse(R"({"ok":false,"error":"Quillmere does not run workstreams."})"));
  EXPECT_EQ(call("GET", "/tdw/help-list", ""), json::parse(R"({"ok":false,"error":"Quillmere has no list"})"));
  EXPECT_EQ(call("POST", "/tdw/help-list", R"({"lines":[]})"), json::parse(R"({"ok":false,"error":"Quillmere has no list"})"));
}

TEST_F(LifeAreasRoutesTest, AttachmentsAreStoredBesideTheCardAndNeverReplaced) {
  // The card must exist as a note before anything can be attached to it.
  write_file("vault/Registry/me/questions/receipt.md", "---\nslug: receipt\n---\n");
  const json first = attach("receipt", "scan.pdf", "PDF1");
  ASSERT_EQ(first["ok"], true) << first;
  const std::string path = first["path"];
  // A time stamp stands between the folder and the name, so only the two ends of the path are
  // checked.
  EXPECT_TRUE(path.starts_with("Registry/me/questions/attachments/receipt/")) << path;
  EXPECT_TRUE(path.ends_with("-scan.pdf")) << path;
  // Two paths come back: path begins at the vault's Registry folder, while file can be opened as
  // it stands.
  EXPECT_EQ(test::read_file(first["file"].get<std::string>()), "PDF1");
  // No note called _steer was written: this name needs no card and has a folder of its own,
  // steers.
  const json steer = attach("_steer", "note.txt", "x");
  EXPECT_NE(steer["path"].get<std::string>().find("attachments/steers/"), std::string::npos) << steer;

  // None of these may become a folder name: the parent folder, a hidden name, and a/b once the
  // query is decoded.
  for (const auto* card : {"..", ".hidden", "a%2Fb"}) {
    const json refused = attach(card, "x.txt", "x");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused["error"].get<std::string>().find("is not a card"), std::string::npos) << refused;
  }
  // A well-formed name without a note gets a different error, which names the folder that was
  // searched.
  EXPECT_EQ(attach("missing", "x.txt", "x")["error"],
            fmt::format("there is no card `missing` in {}", questions().string()));
  EXPECT_EQ(attach("receipt", "empty.txt", "")["error"], "empty.txt is empty, so it was not attached.");
}

TEST(QuestionAttachments, SameNameInOneSecondGetsTheNextPrefixAndTheSizeRuleHolds) {
  test::TempDir dir;
  const fs::path questions = dir.path() / "Registry/me/questions";
  fs::create_directories(questions);
  // Empty front matter is enough here, as the card only has to exist.
  std::ofstream(questions / "c.md") << "---\n---\n";
  const i18n::Locale en{"en", std::nullopt};
  // The card name is trimmed, and the Windows path is cut to its last part and trimmed too, which
  // leaves c and scan.pdf.
  auto one = question_attachments::save_card_attachment(dir.path(), questions, " c ", "C:\\scans\\ scan.pdf ", "a",
                                                        "20260131-142501", en);
  // With the same name and stamp the second file gets the prefix 2- before the stamp, so the first
  // one is not overwritten.
  auto two = question_attachments::save_card_attachment(dir.path(), questions, "c", "scan.pdf", "b",
                                                        "20260131-142501", en);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->relative_path, "Registry/me/questions/attachments/c/20260131-142501-scan.pdf");
  EXPECT_EQ(two->relative_path, "Registry/me/questions/attachments/c/2-20260131-142501-scan.pdf");
  // The limit itself is still allowed: exactly kMaxBytes is stored, and one byte more is refused.
  const std::string limit(question_attachments::kMaxBytes, 'x');
  EXPECT_TRUE(question_attachments::save_card_attachment(dir.path(), questions, "c", "big", limit, "s", en));
  EXPECT_EQ(question_attachments::save_card_attachment(dir.path(), questions, "c", "big", limit + "x", "s", en).error().message(),
            "big is over 25 MB, so it was not attached.");
  // A name of 201 characters is refused as not being a card at all, not as a card that is missing.
  EXPECT_EQ(question_attachments::save_card_attachment(dir.path(), questions, std::string(201, 'a'), "x", "x", "s", en)
                .error().message(),
            fmt::format("`{}` is not a card", std::string(201, 'a')));
}

TEST_F(LifeAreasRoutesTest, AStudioMessageBecomesABriefInItsQueue) {
  EXPECT_EQ(call("POST", "/studios/message", R"({"studio":"strategy","text":"Hi"})"),
            json::parse(R"({"ok":false,"error":"There is no studio `strategy`, and this vault has none yet. Ask the )"
                        R"(person whether to make one (`create_studio`)."})"));
  // The studio does not exist here either, yet the error is about the blank text, so the text is
  // checked first.
  EXPECT_EQ(call("POST", "/studios/message", R"({"studio":"strategy","text":"  "})")["error"], "An empty message");

  // The charter note is all this test adds, and it is enough to make memories a studio that takes
  // messages.
  write_file("vault/Notes/quillmere/studios/memories/CHARTER.md", "# Memories\n");
  const auto answer = call("POST", "/studios/message", R"({"studio":"memories","text":"Make the summer film"})");
  ASSERT_EQ(answer["ok"], true) << answer;
  const std::string path = answer["path"];
  EXPECT_TRUE(path.starts_with("Notes/quillmere/studios/memories/queue/")) << path;
  // The file name ends in the message's title, in lower case and with hyphens for spaces.
  EXPECT_TRUE(path.ends_with("-make-the-summer-film.md")) << path;
  const std::string note = test::read_file(vault() / path);
  EXPECT_TRUE(note.starts_with("---\nrecord: brief\nstudio: memories\nfrom: the person, from the app\nstatus: open\n"))
      << note;
  // No consent yet: the brief waits for the studio's next round.
  EXPECT_EQ(answer["started"], false);
  EXPECT_EQ(answer["said"], "Saved as " + path + "; the studio picks it up when its session next starts.");
}

TEST(StudioMessageBrief, QuotesTheWordsAndTitlesThem) {
  // The input has blanks around the studio and the text, a Windows line end, an empty line and a
  // map of one blank, which counts as no map.
  auto brief = studios::message_brief(" strategy ", "  Plan the launch of the new thing, please, today now!\r\nSecond\n\nlast  ",
                                      std::string(" "), "phone", "2026-03-01");
  ASSERT_TRUE(brief);
  EXPECT_EQ(brief->studio, "strategy");
  // The title takes the first eight words of the first line, up to "please,". The comma at the cut
  // is dropped and an ellipsis shows that more follows.
  EXPECT_EQ(brief->title, "Plan the launch of the new thing, please\u2026");
  EXPECT_FALSE(brief->map);
  EXPECT_EQ(brief->from, "the person, from the phone");
  // Each line gets its own quote mark, the empty one too, so the message stays one block of
  // quotation.
  EXPECT_EQ(brief->body,
            "**The person, 2026-03-01, from the phone, sent to this studio directly:**\n\n> Plan the launch of the new "
            "thing, please, today now!\n> Second\n> \n> last\n\nTheir own words, not a round's brief: work out with "
            "them what they want before making anything big, and answer on one card.");
  // Exactly eight words fit, so no ellipsis is added; the closing full stop goes, but the colon
  // inside stays.
  EXPECT_EQ(studios::message_brief("s", "Eight words exactly here: one two three four.", std::nullopt, "app", "d")->title,
            "Eight words exactly here: one two three four");
  // A whole run of closing marks is removed, not just the last one.
  EXPECT_EQ(studios::trim_title_punctuation("Done?!."), "Done");
}

}  // namespace
}  // namespace qm
