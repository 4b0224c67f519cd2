// The review view's commands: a draft read for drawing (Markdown or HTML,
// with the stamp that moves when the file changes), its pictures as data
// addresses, its films and sound files registered with the media scheme, a
// link in it followed to another draft, a web link handed to the browser,
// and the person's words about a draft passed to the round that wrote it.

#include <chrono>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "commands/command_handler.hpp"
#include "daemon_link/daemon_link.hpp"
#include "decisions/review_media.hpp"
#include "media_scheme/media_scheme.hpp"
#include "media_scheme/review_media_files.hpp"
#include "utils/file_text.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of review_render.
struct ReviewRenderArgs {
  std::string path;
};

/// The arguments of review_images.
struct ReviewImagesArgs {
  std::string path;
  // The picture addresses as the draft writes them; they come back unchanged as the keys of the
  // answer.
  std::vector<std::string> srcs;
};

/// The arguments of review_media.
struct ReviewMediaArgs {
  std::string path;
  // The draft's text comes from the caller; the command does not read the file again for it.
  std::string text;
};

/// The arguments of review_link.
struct ReviewLinkArgs {
  // The draft that holds the link; a relative href is resolved against its folder.
  std::string current;
  std::string href;
};

/// The arguments of review_open_web.
struct ReviewOpenWebArgs {
  std::string url;
};

/// The arguments of review_steer.
struct ReviewSteerArgs {
  std::string path;
  std::string words;
};

}  // namespace
}  // namespace qm::command_handler

// A template can be specialised only in a namespace that encloses it, so command_handler is closed
// above and opened again after these blocks. The strings given to field are the argument names
// callers must send, so renaming one changes the command's interface.
template <>
struct qm::codec::Describe<qm::command_handler::ReviewRenderArgs> {
  static constexpr std::string_view name = "ReviewRenderArgs";
  static constexpr auto fields = std::make_tuple(
      field("path", &command_handler::ReviewRenderArgs::path));
};

template <>
struct qm::codec::Describe<qm::command_handler::ReviewImagesArgs> {
  static constexpr std::string_view name = "ReviewImagesArgs";
  static constexpr auto fields = std::make_tuple(
      field("path", &command_handler::ReviewImagesArgs::path),
      field("srcs", &command_handler::ReviewImagesArgs::srcs));
};

template <>
struct qm::codec::Describe<qm::command_handler::ReviewMediaArgs> {
  static constexpr std::string_view name = "ReviewMediaArgs";
  static constexpr auto fields = std::make_tuple(
      field("path", &command_handler::ReviewMediaArgs::path),
      field("text", &command_handler::ReviewMediaArgs::text));
};

template <>
struct qm::codec::Describe<qm::command_handler::ReviewLinkArgs> {
  static constexpr std::string_view name = "ReviewLinkArgs";
  static constexpr auto fields = std::make_tuple(
      field("current", &command_handler::ReviewLinkArgs::current),
      field("href", &command_handler::ReviewLinkArgs::href));
};

template <>
struct qm::codec::Describe<qm::command_handler::ReviewOpenWebArgs> {
  static constexpr std::string_view name = "ReviewOpenWebArgs";
  static constexpr auto fields = std::make_tuple(
      field("url", &command_handler::ReviewOpenWebArgs::url));
};

template <>
struct qm::codec::Describe<qm::command_handler::ReviewSteerArgs> {
  static constexpr std::string_view name = "ReviewSteerArgs";
  static constexpr auto fields = std::make_tuple(
      field("path", &command_handler::ReviewSteerArgs::path),
      field("words", &command_handler::ReviewSteerArgs::words));
};

namespace qm::command_handler {
namespace fs = std::filesystem;
namespace {


/// The modification time in whole milliseconds since 1970; 0 before it.
std::uint64_t stamp_of(const struct stat& st) {
  // The seconds are widened to 64 bits before the multiplication, and the nanoseconds are cut, not
  // rounded: 1700000000 s and 250999999 ns give 1700000000250.
  const auto ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Answer review_render(CommandContext&, const ReviewRenderArgs& args) {
  const std::string path = args.path;
  // The comparison is exact, so "notes.MD" or "page.htm" is refused.
  const std::string extension = fs::path(path).extension().string();
  if (extension != ".md" && extension != ".html") return fail("{} is not a Markdown file", path);
  struct stat st {};
  // The stamp is taken before the text is read. If the file changes in between, the new text goes
  // out with the old stamp, and the next comparison still shows a change; in the other order that
  // change would be missed.
  if (::stat(path.c_str(), &st) != 0) return fail("{} does not exist", path);
  auto text = file_text::read_all(path);
  if (!text) return fail("cannot read {}: {}", path, text.error().message());
  // The text goes out as a JSON string, which must be UTF-8; invalid bytes would make the JSON
  // library throw when the answer is written out.
  if (!unicode::is_valid_utf8(*text)) return fail("cannot read {}: the file is not UTF-8 text", path);
  nlohmann::ordered_json out;
  // Drops the dot, so the kind is "md" or "html".
  out["kind"] = extension.substr(1);
  out["text"] = std::move(*text);
  out["stamp"] = stamp_of(st);
  out["steer"] = true;
  return out;
}

Answer review_images(CommandContext&, const ReviewImagesArgs& args) {
  const fs::path folder = fs::path(args.path).parent_path();
  // Made an object at once, so a draft without usable pictures answers {} and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& src : args.srcs) {
    // A picture used several times in the draft is loaded and sent once.
    if (out.contains(src)) continue;
    // A picture that yields no data address gets no key, and the others are still answered.
    if (auto url = review_media_files::image_data_url(folder, src)) out[src] = std::move(*url);
  }
  return out;
}

Answer review_media_items(CommandContext&, const ReviewMediaArgs& args) {
  // media_items works out the entries, and the callback passes the token, file and type it is
  // given on to the media scheme. The page receives the token but not the resolved file path.
  auto items = review_media_files::media_items(
      fs::path(args.path), args.text,
      [](const std::string& token, const fs::path& file, const std::string& type) {
        media_scheme::register_file(token, file, type);
      });
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (auto& item : items) {
    nlohmann::ordered_json one;
    one["src"] = std::move(item.src);
    one["token"] = std::move(item.token);
    one["audio"] = item.audio;
    // The key is present in each entry, null when there is no poster.
    one["poster"] = item.poster ? nlohmann::ordered_json(std::move(*item.poster)) : nullptr;
    out.push_back(std::move(one));
  }
  return out;
}

// Tries the link's own path first, then the campaigns folder, and answers a path in either case,
// not the file's content.
Answer review_link(CommandContext&, const ReviewLinkArgs& args) {
  const fs::path current = args.current;
  const std::string href = args.href;
  // The fragment is cut before decoding, so an escaped # in a file name survives:
  // "plan%231.md#costs" is cut to "plan%231.md" and then becomes "plan#1.md". Without a #, find
  // gives npos and the whole href is kept.
  const fs::path target = review_media::percent_decode(std::string_view(href).substr(0, href.find('#')));
  // An absolute target is answered as it stands, without a look at the disk.
  if (target.is_absolute()) return unicode::path_to_utf8_lossy(target);
  const fs::path folder = current.parent_path();
  const fs::path joined = folder / target;
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link counts as present even when its
  // target is gone. The error code keeps a failed lookup from throwing.
  if (fs::exists(fs::symlink_status(joined, ec))) return unicode::path_to_utf8_lossy(joined);
  // A draft that links to its campaign's page names it beside its own folder.
  if (folder.has_parent_path() && folder.parent_path() != folder && joined.has_filename()) {
    // Only the file name of the link is kept. From /work/drafts/a.md, the link "spring.md" is
    // looked for as /work/drafts/spring.md and then as /work/campaigns/spring.md. The condition
    // above rules out a folder that is already the root, and a link that ends in a slash and so
    // has no file name.
    const fs::path campaign = folder.parent_path() / "campaigns" / joined.filename();
    if (fs::exists(fs::symlink_status(campaign, ec))) return unicode::path_to_utf8_lossy(campaign);
  }
  // Nothing was found, so the plain joined path is answered; callers cannot take the answer as
  // proof that the file exists.
  return unicode::path_to_utf8_lossy(joined);
}

Answer review_open_web(CommandContext& ctx, const ReviewOpenWebArgs& args) {
  const std::string url = args.url;
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return fail(std::string("only a web link opens from here"));
  if (auto opened = ctx.shell.open_web_link(url); !opened) return fail(opened.error());
  // Null is the answer of a command that succeeded and has nothing to report.
  return nullptr;
}

Answer review_steer(CommandContext& ctx, const ReviewSteerArgs& args) {
  const std::string path = args.path;
  // Trimmed before the test, so words made of blanks alone are refused and nothing is posted.
  const std::string words(unicode::trim_white_space(args.words));
  if (words.empty()) return fail(std::string("nothing to send"));
  // The path goes in twice: within the note, as in "About drafts/a.md: make it shorter", and alone
  // under about, where it can be read without taking the sentence apart.
  nlohmann::json body = {{"cadence", "narrative"}, {"note", fmt::format("About {}: {}", path, words)}, {"about", path}};
  // A failed post leaves the function here, so null is answered only after require_ok has accepted
  // the daemon's reply.
  QM_TRY(daemon_link::require_ok(daemon_link::daemon_post(ctx.vault, "/dreamer/trigger", body),
                                 "your words could not be passed on"));
  return nullptr;
}

}  // namespace

std::span<const command_table::Command> review_commands() {
  using namespace command_table;
  // The string is the name a command is called by and may differ from its function, as
  // review_media does from review_media_items. The array is static because the returned span
  // points into it.
  static constexpr Command kCommands[] = {
      command<review_render>("review_render", kBack),
      command<review_images>("review_images", kBack),
      command<review_media_items>("review_media", kBack),
      command<review_link>("review_link", kBack),
      command<review_open_web>("review_open_web", kBack),
      command<review_steer>("review_steer", kBack),
  };
  return kCommands;
}

}  // namespace qm::command_handler
