#pragma once
// Rendering a life film from an agent's edit list with the ffmpeg program:
// every shot becomes a lossless clip of exactly its frames (a slow move over
// a still, a piece of a video, a text card), the clips are joined with cuts
// and dissolves over a mixed, loudness-corrected sound track into the master
// MP4, and a chat copy under 16 MB and a poster still are made from it.
//
// Everything doubtful is a warning in the report; only what stops the film
// is an error. All intermediate files live in a work folder of the render's
// own under the vault's ".tmp", kept for inspection when a render fails.
// Every path of the edit list goes through one guard (resolve_in_vault), and
// the three files a render writes must lie inside the vault. Film text
// reaches ffmpeg's drawtext through files in the work folder, never inside
// the filter graph, so no caption can add filter options.
//
// A render blocks for as long as ffmpeg works: callers run it as blocking
// work.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "records/film_records.hpp"

namespace qm::film_render {

// ---- ffmpeg's capabilities, probes and file kinds ------------------------------

/// The video encoder of one render, in order of preference.
enum class EncoderKind { Libx264, Libopenh264, H264Mf, H264Videotoolbox, Mpeg4 };
std::string_view encoder_name(EncoderKind kind);

/// The names an ffmpeg lists with "-hide_banner" and `flag` ("-encoders",
/// "-filters"): the second word of every output line that has two. Error
/// "could not run ffmpeg ({}): {}".
Result<std::vector<std::string>> list_ffmpeg_names(const std::filesystem::path& ffmpeg,
                                                   std::string_view flag);

struct FfmpegCapabilities {
  std::vector<std::string> encoders;
  std::vector<std::string> filters;
  /// How a filter graph is passed from a file: "-/filter_complex" from
  /// ffmpeg 7 on, "-filter_complex_script" before (Debian's 5.1).
  std::string graph_option = "-filter_complex_script";
};
Result<FfmpegCapabilities> probe_ffmpeg(const std::filesystem::path& ffmpeg);
/// The graph-file option for an ffmpeg's "-version" output.
std::string graph_option_for_version(std::string_view version_output);

EncoderKind choose_encoder(const std::vector<std::string>& encoders);

/// What one probe found in a media file.
struct MediaProbe {
  std::optional<double> duration;
  std::string video_line;  // the stream line of the largest picture
  std::uint32_t width = 0, height = 0;
  std::int32_t rotation = 0;
  bool has_audio = false;
  friend bool operator==(const MediaProbe&, const MediaProbe&) = default;
};
/// ffmpeg's report on a file (its standard error after "-i").
MediaProbe read_probe_report(std::string_view report);
Result<MediaProbe> probe_media(const std::filesystem::path& ffmpeg,
                               const std::filesystem::path& file);

/// "jpg", "png", "heic", "mov", "mp4", "webp", "tif" by the first bytes.
std::optional<std::string> sniff_kind(const std::filesystem::path& file);

// ---- where library items come from ------------------------------------------------

/// Finds the files of photos and clips that an edit list names by library
/// identifier; downloads go into `folder`.
class MediaSource {
 public:
  virtual ~MediaSource() = default;
  virtual Result<std::filesystem::path> photo_file(std::string_view id,
                                                   const std::filesystem::path& folder) const = 0;
  virtual Result<std::filesystem::path> clip_file(std::string_view id,
                                                  const std::filesystem::path& folder) const = 0;
};

/// The daemon's source: the file the registry index records, else the photo
/// server of a running daemon for this vault.
class LibraryMediaSource : public MediaSource {
 public:
  /// `find_port` looks a daemon up when `port` is not given; each download
  /// asks again.
  LibraryMediaSource(std::filesystem::path registry, std::optional<std::uint16_t> port,
                     std::function<std::optional<std::uint16_t>()> find_port);
  Result<std::filesystem::path> photo_file(std::string_view id,
                                           const std::filesystem::path& folder) const override;
  Result<std::filesystem::path> clip_file(std::string_view id,
                                          const std::filesystem::path& folder) const override;

  struct RegistryRow {
    std::optional<std::string> source_file;
    std::string item_type;
    bool live_photo = false;
  };
  std::optional<RegistryRow> registry_row(std::string_view id) const;
  /// Downloads "/photos/{id}{route}" ("/original", "/live") into `folder`.
  Result<std::filesystem::path> fetch_from_daemon(std::string_view id, std::string_view route,
                                                  const std::filesystem::path& folder) const;

 private:
  std::filesystem::path registry_;
  std::optional<std::uint16_t> port_;
  std::function<std::optional<std::uint16_t>()> find_port_;
};

// ---- paths --------------------------------------------------------------------------

/// Whether a path names something the render reads or a file it writes.
enum class PathUse { Read, Write };

/// The one guard of the edit list's paths. A relative text is joined to the
/// vault and, normalised and with its links followed, must stay inside it
/// ("`{}` climbs out of the vault"). An absolute text is read where it
/// points; a file the render writes must lie inside the vault, links
/// followed ("`{}` is outside the vault").
Result<std::filesystem::path> resolve_in_vault(const std::filesystem::path& vault_root,
                                               std::string_view text,
                                               PathUse use = PathUse::Read);

/// The path relative to the vault with "/" separators; a path outside the
/// vault whole.
std::string vault_relative(const std::filesystem::path& vault_root,
                           const std::filesystem::path& path);
/// 0 when the size cannot be read.
std::uint64_t file_size(const std::filesystem::path& path);
std::string path_text(const std::filesystem::path& path);

/// The chat copy and the poster of a master: "{stem}-chat.mp4", "{stem}.jpg".
struct DerivedPaths {
  std::filesystem::path chat;
  std::filesystem::path poster;
};
DerivedPaths derived_paths(const std::filesystem::path& master);

// ---- the render's context -----------------------------------------------------------

enum class Style { Calm, Cut };
enum class Motion { Push, Pull, PanLeft, PanRight, None };

/// What a render needs beyond the edit list.
struct RenderOptions {
  /// The system fonts: the default faces of film text and the fallback face
  /// for text outside the Latin script.
  std::filesystem::path fonts_dir = "/usr/share/fonts/truetype/dejavu";
};

/// Shared by every step of one render; one thread uses it at a time.
struct FilmJob {
  std::filesystem::path work;
  std::vector<std::string> warnings;
  std::optional<std::string> font;
  std::optional<std::string> italic_font;
  std::filesystem::path vault_root;
  const film_records::Edl* edl = nullptr;
  std::filesystem::path ffmpeg;
  const MediaSource* sources = nullptr;
  double ffmpeg_seconds = 0;
  std::uint32_t width = 1080, height = 1920, fps = 30;
  Style style = Style::Calm;
  bool can_tone_map = false;
  EncoderKind encoder = EncoderKind::Libx264;
  std::string graph_option = "-filter_complex_script";
  std::filesystem::path fonts_dir;
  /// Numbers the text files of the render's drawtext filters.
  unsigned text_files = 0;
  /// What messaging apps take; the chat copy aims at 90 % of it.
  double chat_limit_bytes = 16'000'000;

  void warn(std::string text) { warnings.push_back(std::move(text)); }
};

struct SegmentClip {
  std::filesystem::path path;
  std::uint32_t frames = 0;
  bool dissolves_in = false;
};
struct ClipSound {
  std::filesystem::path wav;
  double start = 0;
  double length = 0;
};

// ---- ffmpeg runs -------------------------------------------------------------------------

/// Runs ffmpeg with the fixed prefix and `args`; adds the wall time to the
/// job. Errors: "could not run {}: {}", or the last 1200 characters of its
/// trimmed error output.
Status run_ffmpeg(FilmJob& job, const std::vector<std::string>& args);
/// A measuring run of ffmpeg, without the runner's prefix: its exit and its
/// error output (where ffmpeg prints what it measured). Adds the wall time
/// to the job. Error: "could not run {}: {}".
struct MeasureRun {
  bool success = false;
  std::string error_output;
};
Result<MeasureRun> run_ffmpeg_measure(FilmJob& job, const std::vector<std::string>& args,
                                      const std::filesystem::path& working_dir = {});
/// The same, with "ffmpeg failed at {label}: " in front of an error.
Status run_step(FilmJob& job, std::string_view label, const std::vector<std::string>& args);

std::vector<std::string> master_encoder_args(EncoderKind kind);
/// `rate_k` in kilobits per second.
std::vector<std::string> chat_encoder_args(EncoderKind kind, double rate_k);
/// The chat copy's size: the master's, or scaled so its shorter side is 720.
std::pair<std::uint32_t, std::uint32_t> chat_size(std::uint32_t width, std::uint32_t height);
/// The starting rate in kilobits per second for a film of `seconds`.
double chat_start_rate(double seconds);
Status chat_copy(FilmJob& job, const std::filesystem::path& master, double seconds,
                 const std::filesystem::path& chat);
Status move_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

// ---- shots -----------------------------------------------------------------------------------

struct ClipSource {
  std::filesystem::path path;
  std::optional<double> duration;
  std::string video_line;
  std::uint32_t width = 0, height = 0;
  std::int32_t rotation = 0;
  bool has_audio = false;
  double from = 0;
  bool keep_sound = false;
};
struct PhotoSource {
  std::filesystem::path path;
  int orientation = 1;
  std::uint32_t width = 0, height = 0;  // as displayed
};
struct CardSource {
  std::vector<std::string> lines;
  std::optional<std::string> title;
  std::string background = "#1d1b19";
};

struct PreparedShot {
  using Source = std::variant<ClipSource, PhotoSource, CardSource>;
  Source source;
  std::optional<std::string> caption;
  std::optional<std::string> tag;
  std::size_t index = 0;
  std::array<double, 2> focus{0.5, 0.5};
  std::uint32_t frames = 1;
  bool dissolve = false;
  Motion motion = Motion::Push;
};

Result<std::vector<PreparedShot>> prepare_shots(FilmJob& job);

/// Renders one shot into `clip` (an ffv1 Matroska file of exactly `frames`).
Status render_shot(FilmJob& job, const PreparedShot& shot, std::uint32_t frames,
                   const std::filesystem::path& clip);

// ---- text ------------------------------------------------------------------------------------

struct TextBox {
  double opacity = 0.5;
  double border = 16;
};
/// One line of film text. The text stands in `text_file`; `text` is only
/// looked at for the font fallback.
struct TextLayer {
  std::string text;
  std::filesystem::path text_file;
  std::string font;
  double size = 52;
  std::string y;
  std::string colour = "white";
  std::optional<TextBox> box;
  std::string alpha = "1";
};
/// ",drawtext=..." for one line, values quoted for the filter graph.
std::string drawtext_filter(const TextLayer& layer, const std::filesystem::path& fonts_dir);
/// A text file for a drawtext filter in the work folder.
Result<std::filesystem::path> write_text_file(FilmJob& job, std::string_view text);
std::string quote_filter_value(std::string_view value);
std::vector<std::string> wrap_words(std::string_view text, std::size_t most_characters);
/// The characters per line for a frame `width` wide at font `size`.
std::size_t line_limit(std::uint32_t width, double size);
/// Shortest decimal text that reads back as the same number.
std::string number_text(double value);
/// Writes a filter graph (or any work file) whole; the system's error text.
Status write_work_file(const std::filesystem::path& file, std::string_view text);

// ---- assembly and sound --------------------------------------------------------------------

/// The music's level blocks: the holes ("{:.1}–{:.1} s") of a take.
std::vector<std::pair<double, double>> music_holes(const std::vector<double>& levels);
/// Mixes the clip sounds and the music into "norm.wav"; none without either.
Result<std::optional<std::filesystem::path>> mix_sound(FilmJob& job,
                                                       const std::vector<ClipSound>& sounds,
                                                       double seconds);
Status assemble(FilmJob& job, const std::vector<SegmentClip>& clips,
                const std::vector<ClipSound>& sounds, double seconds,
                const std::filesystem::path& master);

// ---- the render ------------------------------------------------------------------------------

/// One render from start to end. Errors after the work folder is made end
/// with " (work files kept in {})".
Result<film_records::RenderReport> render(const std::filesystem::path& vault_root,
                                          const film_records::Edl& edl,
                                          const std::filesystem::path& ffmpeg,
                                          const MediaSource& sources,
                                          const RenderOptions& options = {});

}  // namespace qm::film_render
