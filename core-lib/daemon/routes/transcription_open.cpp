/*
 * Turns a path named by the caller into the library note that holds its transcript and queues a
 * request to open it. A note is taken directly, while another file is first looked up in the
 * index. Both must then pass the same check for signs of a recording, and a refusal tells the
 * caller what to do next.
 */
#include "daemon/routes/transcription_open.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "daemon/library_item.hpp"
#include "records/support_records.hpp"
#include "records/transcription_records.hpp"
#include "services/agents/open_requests.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm::routes_transcription_open {
namespace fs = std::filesystem;
using http::Request;
using http::Response;

Result<std::string> transcript_review_request(std::string_view path, const std::string& data_folder,
                                              const RegistryIndex* index) {
  const std::string_view trimmed = unicode::trim_white_space(path);
  if (trimmed.empty()) return fail("no file named");
  fs::path target(trimmed);
  // A relative path is taken from the data folder, so "a/../b.md" becomes b.md in that folder
  // after the normalizing below.
  if (target.is_relative()) target = fs::path(data_folder) / target;
  target = target.lexically_normal();
  std::error_code ec;
  // The link itself is tested, not its target, so a broken link passes here and fails later.
  if (!fs::exists(fs::symlink_status(target, ec)))
    return fail("{} does not exist", target.string());
  fs::path note = target;
  if (target.extension() != ".md") {
    // The look-up has three outcomes: an error, no item, or the item's path. An item that is not
    // yet a note gets its own message, since waiting may be enough.
    auto found = library_item::find_library_item_for_file(target, index);
    if (!found) return fail(found.error().message());
    if (!*found)
      return fail(
          "{} is not in the library. Transcribe it first (`transcribe`), then open it.",
          target.string());
    if ((*found)->extension() != ".md")
      return fail(
          "{} is in the library but not indexed yet; try again in a minute", target.string());
    note = **found;
  }
  auto text = file_text::read_all(note);
  if (!text)
    return fail("cannot read {}: {}", note.string(), text.error().message());
  auto fm = frontmatter::parse_asset_note(*text);
  // One sign is enough: an audio status other than NotApplicable, a transcription field, or a
  // transcription in the body. A note whose frontmatter does not parse is refused even if its body
  // has one.
  const bool transcribed =
      fm && ((fm->audio_status && *fm->audio_status != AudioStatus::NotApplicable) ||
             fm->transcription || frontmatter::transcription_from_body(*text));
  if (!transcribed)
    return fail(
        "{} is not a recording in the library. Pass the recording you transcribed (the audio or "
        "video file), or the library file `list_recent_items` names; a transcript written with "
        "--output is a copy.",
        note.string());
  return unicode::path_to_utf8_lossy(note);
}

Response open_route(routes::RouteContext& context, const Request& request) {
  auto body = http::json_body<transcription_records::OpenTranscriptionBody>(request);
  if (!body) return Response::from(body.error());
  const std::string data_folder = config_service::quillmere_path().value_or("");
  // Path resolution and the reading of the note happen inside this call, while the index is at
  // hand; the request is queued after it.
  auto note = context.state->registry->with_index([&](const RegistryIndex* index) {
    return transcript_review_request(body->path, data_folder, index);
  });
  if (!note)
    return Response::json(codec::write_json_value({{"ok", false}, {"error", note.error().display()}}));
  auto queued = open_requests::queue_open_request("transcription", std::nullopt, {*note}, std::nullopt);
  return Response::json(
      codec::write_json_value({{"ok", true}, {"request", codec::to_value(queued)}}));
}

}  // namespace qm::routes_transcription_open
