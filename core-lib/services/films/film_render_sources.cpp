// Where a film's files come from and go: the one guard of the edit list's
// paths, the names of the derived files, and library items found through
// the registry index or downloaded from the vault's daemon.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "registry/read_only.hpp"
#include "services/films/film_render.hpp"
#include "utils/http_client.hpp"
#include "utils/path_guard.hpp"

namespace qm::film_render {
namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return unicode::path_to_utf8_lossy(path); }

// How strict the check is depends on the use. An absolute path meant for reading is returned as
// written, wherever it points; for another use it must resolve to a place in the vault. A relative
// path is always held to the vault.
Result<fs::path> resolve_in_vault(const fs::path& vault_root, std::string_view text, PathUse use) {
  const std::string trimmed(unicode::trim_white_space(text));
  const fs::path given(trimmed);
  if (given.is_absolute()) {
    if (use == PathUse::Read) return given;
    auto inside = path_guard::resolve_within(given.lexically_normal(), vault_root);
    if (!inside) return fail("`{}` is outside the vault", trimmed);
    return *inside;
  }
  // Both sides are normalised before they are compared, so that Media/../../x is seen as leaving
  // the vault. This step looks at the text alone, without the disk.
  const fs::path root = vault_root.lexically_normal();
  const fs::path joined = (vault_root / given).lexically_normal();
  if (!path_guard::is_within(joined, root)) return fail("`{}` climbs out of the vault", trimmed);
  // A link inside the vault may still lead out of it.
  auto inside = path_guard::resolve_within(joined, vault_root);
  if (!inside) return fail("`{}` climbs out of the vault", trimmed);
  return *inside;
}

// A path outside the vault comes back whole, so messages can still name it. Backslashes become
// slashes, giving the same text on each platform.
std::string vault_relative(const fs::path& vault_root, const fs::path& path) {
  if (!path_guard::is_within(path, vault_root)) return path_text(path);
  std::string text = path_text(path.lexically_relative(vault_root).generic_string());
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// A file that cannot be measured gives 0, the same as an empty one.
std::uint64_t file_size(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Both names sit beside the master: out/trip.mp4 gives out/trip-chat.mp4 and out/trip.jpg. A
// master without a stem falls back to film.
DerivedPaths derived_paths(const fs::path& master) {
  std::string stem = master.stem().string();
  if (stem.empty()) stem = "film";
  const fs::path folder = master.parent_path();
  return {folder / (stem + "-chat.mp4"), folder / (stem + ".jpg")};
}

// ---- library items ------------------------------------------------------------------

LibraryMediaSource::LibraryMediaSource(fs::path registry, std::optional<std::uint16_t> port,
                                       std::function<std::optional<std::uint16_t>()> find_port)
    : registry_(std::move(registry)), port_(port), find_port_(std::move(find_port)) {}

// An index that does not open, a failed query and an unknown id all give none, which sends the
// callers on to the daemon. The index is opened anew on each call.
std::optional<LibraryMediaSource::RegistryRow> LibraryMediaSource::registry_row(
    std::string_view id) const {
  auto index = registry::open_read_only(registry_);
  if (!index) return std::nullopt;
  auto row = registry::film_item(*index, id);
  if (!row || !*row) return std::nullopt;
  return RegistryRow{(*row)->source_file, (*row)->item_type, (*row)->live_photo};
}

namespace {

// The id becomes part of a request path and of a file name. Leaving out dots, spaces, percent
// signs and question marks keeps it from changing either one's meaning.
bool is_library_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/';
    if (!ok) return false;
  }
  return true;
}

bool exists_as_file(const std::optional<std::string>& path) {
  std::error_code ec;
  return path && fs::is_regular_file(*path, ec);
}

std::string replaced(std::string text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

}  // namespace

// Streams the daemon's answer into a .part file, then names it after the kind found in its
// contents. The caller must provide a folder that exists.
Result<fs::path> LibraryMediaSource::fetch_from_daemon(std::string_view id, std::string_view route,
                                                       const fs::path& folder) const {
  if (!is_library_id(id)) return fail("`{}` is not a library id", id);
  std::optional<std::uint16_t> port = port_;
  // A port given at construction wins and no look-up is made. The jthread joins at the end of this
  // block, so the port has been written before it is tested below.
  if (!port && find_port_) {
    // The look-up blocks for seconds; it runs apart so a stuck one ends with
    // its own thread.
    std::jthread lookup([&] { port = find_port_(); });
  }
  if (!port) return fail("the photo is not on disk and no Quillmere daemon answered for this vault");
  auto request = http_client::loopback_request("GET", *port, fmt::format("/photos/{}{}", id, route),
                                               std::chrono::seconds(300));
  auto stream = http_client::BodyStream::open(std::move(request));
  if (!stream) return fail("daemon not reachable: {}", stream.error().display());
  // An answer outside 200 to 299 holds an explanation and no media, so its body goes into the
  // error text.
  if (stream->status() < 200 || stream->status() > 299) {
    const std::string body(unicode::trim_white_space(stream->read_rest()));
    return fail("daemon answered {}: {}", http_client::status_text(stream->status()), body);
  }
  // AB12/L0/001 with the route /original becomes AB12_L0_001-original.part. An id cannot contain
  // an underscore, so two ids never share a name, and the route keeps a photo apart from its Live
  // Photo video.
  const fs::path part =
      folder / (replaced(std::string(id), '/', '_') + replaced(std::string(route), '/', '-') + ".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return fail("could not create {}: {}", path_text(part), std::strerror(errno));
    for (;;) {
      // The 300 s limit applies to each piece, so a long download may take longer in all as long
      // as data keeps coming.
      auto piece = stream->next(std::chrono::seconds(300));
      if (piece.kind == http_client::BodyPiece::Kind::End) break;
      if (piece.kind != http_client::BodyPiece::Kind::Chunk)
        return fail("reading the daemon's answer: {}",
                    piece.kind == http_client::BodyPiece::Kind::TimedOut ? "timed out" : piece.data);
      out.write(piece.data.data(), static_cast<std::streamsize>(piece.data.size()));
      if (!out) return fail("reading the daemon's answer: could not write {}", path_text(part));
    }
  }
  // The stream was closed by the end of the block above, so the whole file is on hand to be
  // recognised. Only .part is replaced, as in AB12_L0_001-original.jpg; an unknown kind gets .bin.
  fs::path named = part;
  named.replace_extension(sniff_kind(part).value_or("bin"));
  std::error_code ec;
  fs::rename(part, named, ec);
  if (ec) return fail(ec.message());
  return named;
}

// The registry's file is used in place when it is on this disk, and nothing is copied; otherwise
// the original is downloaded into the folder.
Result<fs::path> LibraryMediaSource::photo_file(std::string_view id, const fs::path& folder) const {
  if (auto row = registry_row(id); row && exists_as_file(row->source_file))
    return fs::path(*row->source_file);
  return fetch_from_daemon(id, "/original", folder);
}

// Chooses by what the registry knows: a video on disk is used directly, a Live Photo goes straight
// to its video. For the rest the original has to be fetched to see what it is.
Result<fs::path> LibraryMediaSource::clip_file(std::string_view id, const fs::path& folder) const {
  auto row = registry_row(id);
  if (row && row->item_type == "video" && exists_as_file(row->source_file))
    return fs::path(*row->source_file);
  if (row && row->item_type == "photo" && row->live_photo)
    return fetch_from_daemon(id, "/live", folder);
  auto original = QM_TRY(fetch_from_daemon(id, "/original", folder));
  // The contents decide here and not the registry, which may have no row for the id.
  if (auto kind = sniff_kind(original); kind == "mov" || kind == "mp4") return original;
  // This is the still just downloaded, never a file of the library, so it can be deleted before
  // the Live Photo video is tried.
  std::error_code ec;
  fs::remove(original, ec);
  auto live = fetch_from_daemon(id, "/live", folder);
  if (!live)
    return fail("`{}` is a photo, and its Live Photo video could not be read ({})", id,
                live.error().message());
  return live;
}

}  // namespace qm::film_render
