// reveal_in_photos: the identifier check, a photo the index does not know,
// and the file manager asked over D-Bus to select the photo's file; the
// thumbnails put into the agent's context; and the export of an original,
// written only where the guard allows, never through a link and never over
// a file outside the exports folder.

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "fake_daemon.hpp"
#include "mcp/tools_photos.hpp"
#include "mcp_fixture.hpp"
#include "utils/base64.hpp"
#include "utils/user_dirs.hpp"

namespace qm::test {
namespace {
namespace fs = std::filesystem;

using PhotoToolsTest = McpFixture;

TEST_F(PhotoToolsTest, RevealSelectsThePhotosFile) {
  // A malformed id is answered with the expected shape; the well-formed one below gets as far as
  // the index and is not found there.
  EXPECT_EQ(text(call("reveal_in_photos", R"({"uuid": "1234"})")),
            "Invalid UUID format: 1234 (expected XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
  const std::string id = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
  EXPECT_EQ(text(call("reveal_in_photos", nlohmann::json{{"uuid", id}}.dump())),
            "No photo " + id + " in the index. Find photo ids with query_assets or search_captions.");

  // The space in the name is deliberate: it has to come out as %20 in the URI further down.
  const fs::path photo = write_file(vault / "Media/2024/beach 1.jpg", "jpeg");
  // Reuses the fixture's row for beach.md. If no row had that file_path, the update would change
  // nothing and the id would stay unknown.
  sql("UPDATE registry_items SET photo_uuid = '" + id + "', source_file = '" + photo.string() +
      "' WHERE file_path = 'Registry/me/photos/beach.md'");
  // A file manager of our own on the session bus: it notes what it was asked.
  const fs::path bin = root() / "bin";
  const fs::path asked = root() / "asked.txt";
  write_file(bin / "gdbus", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + asked.string() + "'\n");
  ::chmod((bin / "gdbus").c_str(), 0755);
  // Our folder goes first so that this gdbus is found before an installed one; the rest of PATH
  // stays usable.
  ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
  EXPECT_EQ(text(call("reveal_in_photos", nlohmann::json{{"uuid", id}}.dump())),
            "Opened the file manager with " + photo.string() + " selected (the user can now open it at full size).");
  const std::string uri = "file://" + (vault / "Media/2024/beach%201.jpg").string();
  // The answer to the agent shows the plain path, while the bus call carries the encoded URI
  // inside a one-element array. The blank line at the end is an empty last argument.
  EXPECT_EQ(read_file(asked), "call\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n"
                              "/org/freedesktop/FileManager1\n--method\norg.freedesktop.FileManager1.ShowItems\n['" +
                                  uri + "']\n\n");
}

TEST_F(PhotoToolsTest, AttachesThumbnailsFromTheDaemon) {
  // Both ids have a valid shape, so `gone` passes the identifier check and it is the daemon that
  // turns it down.
  const std::string good = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D", gone = "FFFFFFFF-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
  EXPECT_EQ(text(call("attach_photo", R"({"uuid": "../../status"})")),
            "Invalid UUID format: ../../status (expected XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
  EXPECT_EQ(text(call("attach_photos", R"({"uuids": []})")), "attach_photos requires at least one UUID");
  // The cap counts entries as received, not distinct ids: eleven copies of one id are still
  // eleven.
  EXPECT_EQ(text(call("attach_photos", nlohmann::json{{"uuids", std::vector<std::string>(11, good)}}.dump())),
            "attach_photos cap is 10 UUIDs per call (received 11)");
  FakeDaemon daemon;
  int asked = 0;
  // The handler counts its requests, which lets the test prove below which ids reached the daemon.
  daemon.server.Get(R"(/photos/([-0-9A-F]+))", [&](const httplib::Request& req, httplib::Response& res) {
    ++asked;
    if (req.matches[1] == good) return res.set_content("\xFF\xD8\xFFjpeg", "image/jpeg");
    res.status = 404;
    res.set_content("no such photo", "text/plain");
  });
  auto one = call("attach_photo", nlohmann::json{{"uuid", good}}.dump());
  ASSERT_TRUE(std::holds_alternative<ToolResult>(one));
  const auto& image = std::get<ToolResult>(one).content.at(0);
  EXPECT_EQ(image.type, "image");
  // The bytes are not valid UTF-8, so they can travel in a JSON answer only as base64.
  EXPECT_EQ(image.data, base64::encode("\xFF\xD8\xFFjpeg"));
  EXPECT_EQ(image.mime_type, "image/jpeg");
  auto two = call("attach_photos", nlohmann::json{{"uuids", {good, gone, "x"}}}.dump());
  // A batch with failures in it is still a success; each failure is told in its own text item, in
  // the order the ids were given.
  EXPECT_FALSE(is_error(two));
  const auto& items = std::get<ToolResult>(two).content;
  // The good photo gives a label and an image, the two others one error text each: 2 + 1 + 1 = 4.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].text, "Photo " + good + ":");
  EXPECT_EQ(items[1].type, "image");
  EXPECT_EQ(items[2].text, "Photo " + gone + ": ERROR — Daemon returned 404 Not Found for " + gone + ": no such photo");
  EXPECT_EQ(items[3].text, "Photo x: ERROR — Invalid UUID format: x (expected XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
  // One request from attach_photo and two from the batch, for `good` and `gone`; `x` was refused
  // before anything was sent.
  EXPECT_EQ(asked, 3);
}

TEST_F(PhotoToolsTest, ExportsOriginalsOnlyWhereTheGuardAllows) {
  const std::string id = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
  // The length 4 is needed because the literal begins with NUL bytes, which would otherwise end it
  // at once. The whole is 4 + 8 + 2048 = 2060 bytes, reported as 2 KB.
  const std::string heic = std::string("\0\0\0\x18", 4) + "ftypheic" + std::string(2048, 'h');
  const fs::path original = write_file(vault / "Media/2024/receipt.HEIC", heic);
  sql("UPDATE registry_items SET photo_uuid = '" + id + "', source_file = '" + original.string() +
      "' WHERE file_path = 'Registry/me/photos/beach.md'");
  auto run = [&](const nlohmann::json& args) { return call("export_asset", args.dump()); };
  const fs::path exports = user_dirs::app_local_data_dir() / "exports";
  // Spaces around the id are trimmed, and with no dest_path the file is named after the id in the
  // exports folder, with the extension in lower case.
  EXPECT_EQ(text(run({{"uuid", " " + id + " "}})),
            "Exported original to " + (exports / (id + ".heic")).string() +
                " (2 KB). The file is the full-resolution original and can be attached, emailed, or filed as-is.");
  EXPECT_EQ(read_file(exports / (id + ".heic")), heic);
  // The file exists from the call before, and in this folder that is no reason to refuse;
  // mine.heic below shows the opposite rule elsewhere.
  EXPECT_TRUE(is_error(run({{"uuid", id}})) == false) << "the exports folder's own file is replaced";

  const fs::path receipts = vault / "Notes/receipts";
  // An extension the caller gives is kept even when the content is of another type: HEIC bytes go
  // into a .jpg. Only a name without one, as in the next export, has .heic added.
  EXPECT_FALSE(is_error(run({{"uuid", id}, {"dest_path", (receipts / "le-mistral.jpg").string()}})));
  EXPECT_EQ(read_file(receipts / "le-mistral.jpg"), heic);
  EXPECT_TRUE(text(run({{"uuid", id}, {"dest_path", (receipts / "plain").string()}})).starts_with("Exported original to " + (receipts / "plain.heic").string()));

  struct Case {
    std::string dest;
    std::string refusal_start;
  };
  write_file(receipts / "mine.heic", "the person's own");
  // The target does not exist, so a plain exists() test, which follows links, would call the name
  // free. The link itself has to be noticed, or the export would create a file in the home folder.
  fs::create_symlink(home() / "elsewhere.heic", receipts / "link.heic");
  fs::create_directories(home() / "outside");
  // A linked folder makes a path that begins with the vault's but ends up outside it, so comparing
  // the path's text alone would let it pass.
  fs::create_symlink(home() / "outside", vault / "Notes/out");
  fs::create_directories(home() / ".ssh");
  // The second row asks for `mine` and is refused for `mine.heic`: the extension is added before
  // the check for an existing file. Checked the other way round, the person's file would be
  // overwritten.
  const Case refused[] = {
      {(receipts / "mine.heic").string(), "Refused: `" + (receipts / "mine.heic").string() + "` already exists."},
      {(receipts / "mine").string(), "Refused: `" + (receipts / "mine.heic").string() + "` already exists."},
      {(receipts / "link.heic").string(), "Refused: `" + (receipts / "link.heic").string() + "` is a link."},
      {(vault / "Notes/out/x.heic").string(), "Refused: `" + (vault / "Notes/out/x.heic").string() + "`"},
      {(home() / ".ssh/id_rsa").string(), "Refused: `" + (home() / ".ssh/id_rsa").string() + "`"},
      {"receipt.heic", "Refused: `receipt.heic` is not an absolute path."},
  };
  for (const auto& c : refused) {
    auto out = run({{"uuid", id}, {"dest_path", c.dest}});
    EXPECT_TRUE(is_error(out)) << c.dest;
    EXPECT_TRUE(text(out).starts_with(c.refusal_start)) << text(out);
  }
  // A refusal text alone would not prove that nothing was written, so the kept file and the three
  // places outside are looked at too.
  EXPECT_EQ(read_file(receipts / "mine.heic"), "the person's own");
  EXPECT_FALSE(fs::exists(home() / "elsewhere.heic"));
  EXPECT_FALSE(fs::exists(home() / "outside/x.heic"));
  EXPECT_FALSE(fs::exists(home() / ".ssh/id_rsa"));
  EXPECT_EQ(text(run({{"uuid", id.substr(1)}})),
            "Invalid UUID format: " + id.substr(1) + " (expected XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");

  // The index's file is gone: the daemon's original is fetched.
  fs::remove(original);
  // The index row still names the removed file, so the export turns to a daemon, and none has been
  // started in this test yet.
  EXPECT_TRUE(text(run({{"uuid", id}})).starts_with("Could not bring up a PhotoKit-capable daemon: No Quillmere daemon answered"));
  // The server's hook stands in for the search for a daemon; its failure text is passed on inside
  // the answer.
  server.photo_library_daemon = [] { return Result<std::uint16_t>(fail("no app installed")); };
  EXPECT_EQ(text(run({{"uuid", id}})),
            "Could not bring up a PhotoKit-capable daemon: no app installed. Install the app and start it once, then retry.");
  // Clearing the hook brings back the ordinary search, which can then find the fake daemon.
  server.photo_library_daemon = nullptr;
  FakeDaemon daemon;
  daemon.server.Get(R"(/photos/([-0-9A-F]+)/original)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("\x89PNG\r\n\x1a\n0000", "image/png");
  });
  // The index names a .HEIC file, but the fetched bytes are a PNG and the export is named for
  // them. Twelve bytes round down to 0 KB.
  EXPECT_TRUE(text(run({{"uuid", id}})).starts_with("Exported original to " + (exports / (id + ".png")).string() + " (0 KB)."));
  // The content decides when its signature is known; otherwise the source path's extension is used
  // in lower case, and with neither the answer is `bin`.
  EXPECT_EQ(tools_photos::image_extension("short", fs::path("a/b.JPeG")), "jpeg");
  EXPECT_EQ(tools_photos::image_extension("GIF89a-------", std::nullopt), "gif");
  EXPECT_EQ(tools_photos::image_extension("something else", std::nullopt), "bin");
}

}  // namespace
}  // namespace qm::test
