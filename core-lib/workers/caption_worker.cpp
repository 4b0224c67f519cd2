/*
 * Captions one asset note from start to finish: caption_asset reads it, checks the model, takes
 * the lock, gets and encodes the picture, asks the model and rewrites the note. The note on disk
 * carries the state between steps: Pending becomes Processing together with the lock, then Done,
 * Failed or Pending again. Changes are applied to the note as it is on disk at that moment, while
 * the copy read earlier only guides the steps in between. A refusal before the lock leaves the
 * note untouched, so the model check has to come first.
 */
#include "workers/caption_worker.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <xxhash.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "integrations/photo_facts.hpp"
#include "integrations/photo_library.hpp"
#include "integrations/photo_preview.hpp"
#include "integrations/vision_model_client.hpp"
#include "models/app_config.hpp"
#include "utils/app_events.hpp"
#include "utils/atomic_write.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"
#include "utils/ffmpeg.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"
#include "utils/note_lock.hpp"
#include "utils/base64.hpp"
#include "workers/caption_note.hpp"

namespace qm::caption_worker {
namespace {

namespace fs = std::filesystem;
using caption_note::PictureRead;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("caption_worker");
  return l;
}

template <class E>
nlohmann::json status_value(const std::optional<E>& value) {
  // An absent status becomes JSON null, so the key is still there for whoever receives the record.
  if (!value) return nullptr;
  return codec::to_value(*value);
}

nlohmann::json status_record(const fs::path& note, const AssetFrontmatter& fm) {
  return {{"file_path", note.string()},
          {"status", codec::to_value(fm.status)},
          {"audio_status", status_value(fm.audio_status)},
          {"visual_status", status_value(fm.visual_status)},
          {"media_type", caption_note::media_type_or_photo(fm.media_type)}};
}

// The status as the skip line writes it: "Some(Done)", ..., "None".
std::string status_debug(const std::optional<VisualStatus>& status) {
  if (!status) return "None";
  // The switch has no default label, which lets the compiler warn when a new status is not handled
  // here.
  switch (*status) {
    case VisualStatus::Pending:
      return "Some(Pending)";
    case VisualStatus::Processing:
      return "Some(Processing)";
    case VisualStatus::Done:
      return "Some(Done)";
    case VisualStatus::Failed:
      return "Some(Failed)";
    case VisualStatus::NotApplicable:
      return "Some(NotApplicable)";
  }
  return "None";
}

// The listed names as a bracketed list of quoted names.
std::string listed_debug(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i)
    out += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", names[i]);
  return out + "]";
}

// A stale lock counts as no lock. Reading the note and taking the lock both use this test, so they
// agree on when a note may be taken over.
bool lock_binds(const AssetFrontmatter& fm) {
  return fm.lock && !note_lock::is_lock_stale(fm);
}

// Marks the note failed with `message` and answers `returned` (or the
// write's error).
Error mark_failed(const fs::path& note, const std::string& message, std::string returned) {
  // `message` is stored in the note while `returned` goes to the caller, and the two may differ.
  // Clearing the lock in the same write leaves no moment in which the note is failed but still
  // locked.
  auto written = caption_note::change_frontmatter(note, [&](AssetFrontmatter& fm) {
    fm.visual_status = VisualStatus::Failed;
    fm.caption_error = message;
    fm.lock.reset();
  });
  if (!written) return std::move(written.error());
  return Error(std::move(returned));
}

Result<std::string> read_picture(const fs::path& file, PictureRead kind) {
  auto bytes = file_text::read_all(file);
  if (!bytes) return fail(caption_note::read_error_message(kind, bytes.error()));
  return std::move(*bytes);
}

// For "IMG_1.heic" and the prefix "qm_heic_" the path is "qm_heic_IMG_1.jpg" in the temporary
// folder; the fallback stands in for an empty stem.
fs::path temp_picture(std::string_view prefix, const fs::path& source, std::string_view fallback) {
  auto stem = source.stem().string();
  return fs::temp_directory_path() /
         fmt::format("{}{}.jpg", prefix, stem.empty() ? std::string(fallback) : stem);
}

// Cleanup ignores its own errors so that it cannot replace the result or the error of the step it
// follows.
void remove_quietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

// A picture made by a conversion step, or the error the note was marked
// failed with.
struct Picture {
  std::string bytes;
  // True when the bytes are a smaller copy and not the full picture; write_caption stores this as
  // the caption source "preview".
  bool from_preview = false;
};

// One frame of a video, written by ffmpeg and read back.
Result<Picture> video_frame(const fs::path& note, const fs::path& source) {
  const auto frame = temp_picture("qm_frame_", source, "video");
  if (auto done = ffmpeg::extract_frame(source, frame); !done) {
    auto message = fmt::format("Failed to extract video frame: {}", done.error().display());
    return std::unexpected(mark_failed(note, message, message));
  }
  auto bytes = read_picture(frame, PictureRead::ExtractedFrame);
  // Removed before the read is checked, so the temporary frame goes away on either outcome.
  remove_quietly(frame);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Picture{std::move(*bytes)};
}

// A HEIC picture as a JPEG: Debian's ffmpeg cannot read HEIC, so libheif
// decodes it to a PPM first and ffmpeg writes the JPEG from that.
Result<Picture> heic_as_jpeg(const fs::path& note, const fs::path& source) {
  const auto jpeg = temp_picture("qm_heic_", source, "photo");
  const auto ppm = fs::path(jpeg).replace_extension(".ppm");
  // The steps run in a lambda called at once, so that QM_TRY leaves only the lambda on an error
  // and the cleanup below still runs.
  Status converted = [&]() -> Status {
    auto image = QM_TRY(photo_preview::heic_to_ppm(source, std::numeric_limits<int>::max()));
    QM_TRY(atomic_write::write_file_atomic(ppm, image));
    return ffmpeg::extract_frame(ppm, jpeg);
  }();
  remove_quietly(ppm);
  if (!converted) {
    // A failed conversion may have left a partly written JPEG behind.
    remove_quietly(jpeg);
    auto message = fmt::format("Failed to convert HEIC: {}", converted.error().display());
    return std::unexpected(mark_failed(note, message, message));
  }
  auto bytes = read_picture(jpeg, PictureRead::ConvertedHeic);
  remove_quietly(jpeg);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Picture{std::move(*bytes)};
}

// Runs a blocking read on the blocking pool for at most `limit`; a read
// that outlives it keeps running there and its result is dropped.
template <class T>
Result<T> run_with_limit(std::function<Result<T>()> work, std::chrono::seconds limit,
                         std::string_view photo_uuid) {
  // The promise is shared because a read that outlives the limit still sets it after this function
  // has returned; one on the stack would be gone by then.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  blocking::run_then(
      [work = std::move(work)]() -> Result<T> {
        // An exception has to become an error value here, since otherwise the promise would not be
        // given a result and the caller would miss the cause.
        try {
          return work();
        } catch (const std::exception& e) {
          return fail("Failed to fetch high-res image for photo: task error: {}", e.what());
        }
      },
      [promise](Result<T> read) { promise->set_value(std::move(read)); });
  // A future taken from a promise does not block when it is destroyed, unlike one from std::async,
  // so the timeout really returns at the limit.
  if (future.wait_for(limit) != std::future_status::ready)
    return fail("Failed to fetch high-res image for photo: {}: timeout (may be in iCloud)",
                photo_uuid);
  return future.get();
}

// The picture of a photo in the photo library, with the fallback read when
// the full-size one fails for another reason than a missing photo.
Result<Picture> library_picture(const fs::path& note, const std::string& photo_uuid) {
  // The closure copies the photo's id because it may still be running after this function has
  // returned. With both reads at their limit the caller waits 70 + 45 = 115 s.
  auto full = run_with_limit<std::string>(
      [photo_uuid] { return photo_library::read_photo_full_size(photo_uuid); },
      std::chrono::seconds(70), photo_uuid);
  if (full) return Picture{std::move(*full)};
  // The first error is kept because it tells why the original is missing; it is also the one
  // recorded when the fallback fails.
  const std::string first = full.error().display();
  // A photo the library does not know has no smaller copy to look for either, so the second wait
  // is saved.
  if (first.contains("Asset not found") || first.contains("not found in library"))
    return std::unexpected(caption_note::record_fetch_failure(note, first));
  auto fallback = run_with_limit<photo_library::FallbackPicture>(
      [photo_uuid] { return photo_library::read_photo_fallback(photo_uuid); },
      std::chrono::seconds(45), photo_uuid);
  if (!fallback) return std::unexpected(caption_note::record_fetch_failure(note, first));
  logger()->info(
      "Photo {}: original unavailable ({}); captioning the {} instead", photo_uuid, first,
      fallback->arrived_late ? "full picture that arrived late" : "largest smaller copy");
  // A full picture that merely came late is not a preview, hence the negation.
  return Picture{std::move(fallback->bytes), !fallback->arrived_late};
}

// Step 3: the model must be there. Answers the error to hand back when not.
std::optional<Error> model_gate(const fs::path& note, const std::string& model,
                                const vision_model_client::VisionModelClient& client) {
  const auto word = vision_model_client::backend_word(client);
  // The answer has two layers: an error means the backend did not respond, while a success without
  // a list means it cannot name its models and the disk is checked instead.
  auto listed = vision_model_client::list_models(client);
  if (!listed) {
    logger()->warn("VLM ({}): Cannot reach backend to check model availability: {}. Skipping.",
                   word, listed.error().display());
    // caption_dispatch looks for "ollama not available" and "swiftlm not available" in any letter
    // case and skips the job, so this wording has to stay.
    return Error(fmt::format("{} not available — will retry automatically", word));
  }
  if (!*listed) {
    if (caption_note::mlx_model_present(model)) {
      logger()->debug("VLM ({}): model cached, relying on lazy pull for future updates", word);
      return std::nullopt;
    }
    // Consent only goes into the log line here; no download is started on this path.
    auto config = config_service::load_config();
    bool consent = config && config->vlm_model_pull_consent;
    logger()->warn("VLM (swiftlm): model '{}' not cached locally (consent={}). Skipping asset {}.",
                   model, consent, note.string());
    return Error(
        fmt::format("Vision model '{}' still downloading — will retry automatically", model));
  }
  if (caption_note::model_is_listed(**listed, model, caption_note::without_latest(model)))
    return std::nullopt;
  logger()->warn(
      "VLM: Vision model '{}' not yet downloaded. Skipping asset {}. Available models: {}", model,
      note.string(), listed_debug(**listed));
  auto config = config_service::load_config();
  // A configuration that fails to load counts as no consent. The job ends either way, and the
  // note, still pending, can be tried again once the model is there.
  if (config && config->vlm_model_pull_consent) vision_model_client::spawn_auto_pull(client, model);
  return Error(
      fmt::format("Vision model '{}' still downloading — will retry automatically", model));
}

// Steps 1-2: the note as it is now, still waiting for a caption. A
// processing note whose holder is gone is taken over.
Result<AssetFrontmatter> read_pending_note(const fs::path& note) {
  const auto path = note.string();
  auto text = file_text::read_all(note);
  if (!text)
    return std::unexpected(
        Error(fmt::format("Failed to read {}", note_edit::quoted(note)), text.error()));
  auto fm = QM_TRY(frontmatter::parse_asset_note(*text));
  // A processing note whose lock still binds is not changed here and is refused below as no longer
  // pending.
  if (fm.visual_status == VisualStatus::Processing && !lock_binds(fm)) {
    logger()->info("VLM: {} was left processing by a process that is gone; describing it now",
                   path);
    // The takeover changes only this copy in memory. take_caption_lock makes the same decision
    // again on the note on disk before anything is written.
    fm.lock.reset();
    fm.visual_status = VisualStatus::Pending;
  }
  if (fm.visual_status != VisualStatus::Pending) {
    logger()->debug("VLM: Skipping {} — no longer pending on disk (status: {})", path,
                    status_debug(fm.visual_status));
    return fail("Asset no longer pending");
  }
  return fm;
}

// Step 4: the lock, taken on the note as it is on disk now; `fm` becomes the
// note as written with it, and the note's processing status is announced.
Status take_caption_lock(const fs::path& note, AssetFrontmatter& fm, EventEmitter& events) {
  const auto path = note.string();
  // An early way out based on the copy read before. The checks that count are those inside the
  // edit, because the note may have changed since.
  if (lock_binds(fm)) {
    logger()->debug("VLM: Skipping {} — locked by another process", path);
    return fail("Asset is locked");
  }
  const auto lock = note_lock::new_lock_text();
  // Keeping the note is not an error to the edit, so the callback leaves its reason here for the
  // code after it to tell a refusal from a taken lock.
  std::optional<std::string> refusal;
  auto taken = note_edit::edit_asset_note(
      note, [&](AssetFrontmatter& current, std::string_view) -> Result<note_edit::Decision> {
        // The same rule as in read_pending_note: Processing without a binding lock means that the
        // holder is gone.
        const bool left_behind =
            current.visual_status == VisualStatus::Processing && !lock_binds(current);
        if (current.visual_status != VisualStatus::Pending && !left_behind) {
          refusal = "Asset no longer pending";
          return note_edit::Decision::Keep;
        }
        if (lock_binds(current)) {
          refusal = "Asset is locked";
          return note_edit::Decision::Keep;
        }
        current.lock = lock;
        current.visual_status = VisualStatus::Processing;
        current.status = AssetStatus::Processing;
        // The later steps then work from the record that was written with the lock, including
        // changes made since the first read.
        fm = current;
        // An earlier run of the callback may have set a refusal that no longer holds for the text
        // it now sees.
        refusal.reset();
        return note_edit::Decision::Write;
      });
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (refusal) {
    logger()->debug(
        "VLM: Skipping {} — {}", path,
        *refusal == "Asset is locked" ? "locked by another process" : "no longer pending on disk");
    return fail(*refusal);
  }
  auto record = status_record(note, fm);
  record["status"] = "processing";
  // Sent only after the lock is on disk, so a refused or failed attempt announces nothing.
  events.emit("asset-status-updated", std::move(record));
  logger()->info("Acquired lock and starting VLM processing for {}: {}", path, lock);
  return {};
}

// The picture to describe, and what its source file says of the photo.
struct AssetPicture {
  Picture picture;
  // Filled only for a picture file whose note has no `origin`; videos and library photos leave it
  // absent.
  std::optional<photo_facts::FilePhotoFacts> facts;
};

// Step 5: the picture: a frame of a video file, a picture file (HEIC
// converted), or the photo library's picture of the photo.
Result<AssetPicture> asset_picture(const fs::path& note, const AssetFrontmatter& fm,
                                   bool is_video) {
  AssetPicture out;
  // Either identifier sends the note to the photo library branch, even when it also has a source
  // file.
  if (!fm.photo_uuid && !fm.cloud_identifier) {
    if (!fm.source_file) {
      const std::string message = "Asset missing both photo_uuid and source_file";
      return std::unexpected(mark_failed(note, message, message));
    }
    const fs::path source = *fm.source_file;
    std::error_code ec;
    // A missing source file counts as a failed fetch, so the note is tried again on the retry
    // schedule and not failed at the first miss.
    if (!fs::exists(source, ec))
      return std::unexpected(caption_note::record_fetch_failure(
          note, fmt::format("Source file not found: {}", *fm.source_file)));
    if (is_video) {
      out.picture = QM_TRY(video_frame(note, source));
    } else {
      auto bytes = QM_TRY(read_picture(source, PictureRead::SourceImage));
      // The facts are read from the original bytes, before a HEIC file is replaced by its JPEG and
      // before the bytes are moved away.
      if (!fm.origin) out.facts = photo_facts::read_facts(source, bytes);
      // Lower case makes ".HEIC" and ".heic" take the same path.
      auto extension = ascii::to_lower(source.extension().string());
      if (extension == ".heic" || extension == ".heif")
        out.picture = QM_TRY(heic_as_jpeg(note, source));
      else
        out.picture.bytes = std::move(bytes);
    }
    return out;
  }
  if (fm.cloud_identifier)
    logger()->debug("cloud id {} not resolvable: no Photos library on {}", *fm.cloud_identifier,
                    photo_library::kPlatformWord);
  // Reached with a cloud identifier alone, which is only logged above and cannot be turned into a
  // picture here.
  if (!fm.photo_uuid)
    return std::unexpected(
        mark_failed(note, "No usable photo identifier (no cloud_identifier and no photo_uuid)",
                    "No usable photo identifier"));
  out.picture = QM_TRY(library_picture(note, *fm.photo_uuid));
  return out;
}

// Steps 6-8: the picture's hash (answered) and its text for the model (left
// in `base64`); the picture's bytes are let go. An empty picture marks the
// note failed.
Result<std::string> encode_picture(const fs::path& note, const AssetFrontmatter& fm,
                                   Picture& picture, std::string& base64) {
  const auto label = fm.photo_uuid.value_or("media");
  if (picture.bytes.empty()) {
    logger()->error("No high-res image available for {}", label);
    return std::unexpected(mark_failed(note, "No high-res image available for captioning",
                                       "No high-res image available"));
  }
  // The hash covers the bytes the model gets: the frame for a video and the JPEG for a converted
  // HEIC, not the source file itself. It is padded to 16 hex digits, so 0x2a gives
  // "000000000000002a".
  auto hash = fmt::format("{:016x}", XXH3_64bits(picture.bytes.data(), picture.bytes.size()));
  logger()->debug("Computed image xxhash for {}: {}", label, hash);
  base64 = qm::base64::encode(picture.bytes);
  // Assigning a new string releases the memory, which clear() need not do. Base64 adds a third, so
  // a 3 MB picture would otherwise hold 3 MB beside its 4 MB of text during the whole model call.
  picture.bytes = std::string();
  return hash;
}

// Steps 9-10: the description from the model. A model server that cannot be
// reached puts the note back to pending; any other failure marks it failed.
Result<std::string> describe_picture(const fs::path& note, const std::string& model,
                                     const vision_model_client::VisionModelClient& client,
                                     std::string base64, bool is_video) {
  const auto path = note.string();
  auto described = vision_model_client::describe_image(client, model, base64,
                                                       is_video ? kVideoPrompt : kPhotoPrompt);
  // The text has done its work once the model has answered, so it is released before the note is
  // written.
  base64 = std::string();
  if (described) {
    logger()->info("Generated caption for {}: {}", path, *described);
    return described;
  }
  const auto& message = described.error().message();
  // The backend is recognised by its error text. An unreachable server says nothing about the
  // picture, so the lock and both statuses set by take_caption_lock are undone and no fetch
  // attempt is counted.
  if (message.contains("Failed to send request to Ollama") ||
      message.contains("connection refused") || message.contains("Failed to POST to SwiftLM")) {
    logger()->warn("VLM: Ollama unreachable for {} (model may still be downloading): {}", path,
                   described.error().display());
    auto written = caption_note::change_frontmatter(note, [](AssetFrontmatter& current) {
      current.lock.reset();
      current.visual_status = VisualStatus::Pending;
      current.status = AssetStatus::Pending;
    });
    // When the note cannot be written, that error is answered in place of the model's.
    if (!written) return std::unexpected(std::move(written.error()));
    return std::unexpected(std::move(described.error()));
  }
  logger()->error("Failed to generate caption for {}: {}", path, described.error().display());
  // Built before the error is moved out below, because `message` is a reference into it.
  auto message_text = "Failed to generate caption: " + message;
  auto written = caption_note::change_frontmatter(note, [&](AssetFrontmatter& current) {
    current.visual_status = VisualStatus::Failed;
    current.caption_error = message_text;
    current.lock.reset();
  });
  if (!written) return std::unexpected(std::move(written.error()));
  return std::unexpected(std::move(described.error()));
}

// Step 11: the photo library's modification date, asked before the note is
// held: none when there is no photo or the library does not answer (the
// note's date is then left as it is).
std::optional<std::optional<std::string>> library_modification_date(const AssetFrontmatter& fm) {
  // The outer optional says whether there is an answer at all, the inner one whether the photo has
  // a date. An empty outer value leaves the note's date alone, while an empty inner value clears
  // it.
  if (!fm.photo_uuid) return std::nullopt;
  auto modified = photo_library::photo_modification_date(*fm.photo_uuid);
  if (!modified) {
    logger()->debug("Could not fetch modificationDate for {}: {}", *fm.photo_uuid,
                    modified.error().display());
    return std::nullopt;
  }
  return std::move(*modified);
}

// What a described picture adds to its note.
struct Caption {
  std::string text;
  std::string model;
  std::string picture_hash;
  // Carried over from the picture, so that the note can say the caption describes a smaller copy.
  bool from_preview = false;
  std::optional<photo_facts::FilePhotoFacts> facts;
  std::optional<std::optional<std::string>> modification_date;
};

// Step 12: the caption, its bookkeeping and a fresh body, applied to the note
// as it is on disk now. Answers the note's record as written.
Result<AssetFrontmatter> write_caption(const fs::path& note, const Caption& caption,
                                       std::uint16_t photo_link_port) {
  // Filled inside the callback, because the rewrite itself does not hand the record back.
  AssetFrontmatter written_record;
  auto rewritten = note_edit::rewrite_asset_note(
      note, [&](AssetFrontmatter& current, std::string_view) -> Result<std::optional<std::string>> {
        if (caption.facts) photo_facts::merge_photo_facts(current, *caption.facts);
        current.caption = caption.text;
        current.captioned_at = utc_time::now();
        current.visual_status = VisualStatus::Done;
        current.caption_model = caption.model;
        // Traces of earlier failures are removed with the success, so a later series of failed
        // fetches starts again at try 1 with a wait of 30 min.
        current.caption_error.reset();
        current.caption_retry_after.reset();
        current.caption_fetch_attempts.reset();
        if (caption.from_preview)
          current.caption_source = "preview";
        else
          current.caption_source.reset();
        current.source_file_xxhash = caption.picture_hash;
        if (caption.modification_date) current.photo_modification_date = *caption.modification_date;
        // The whole asset is done only when its audio side is finished too. With any other audio
        // status, or none, `status` keeps the value it has.
        const bool audio_finished = current.audio_status == AudioStatus::Done ||
                                    current.audio_status == AudioStatus::NotApplicable ||
                                    current.audio_status == AudioStatus::Cancelled;
        if (audio_finished) current.status = AssetStatus::Done;
        current.lock.reset();
        // The photo's own link wins over the source file when the note has both. With neither, the
        // callback fails and no caption is written.
        std::string link;
        if (current.photo_uuid)
          link = fmt::format("http://127.0.0.1:{}/photos/{}", photo_link_port, *current.photo_uuid);
        else if (current.source_file)
          link = caption_note::file_url(*current.source_file);
        else
          return fail("Asset has neither photo_uuid nor source_file");
        // Copied after the last change, so the answered record matches the text serialized below.
        written_record = current;
        // The new text replaces the whole note, so what the old body held is not carried over.
        return std::optional<std::string>(
            "---\n" + asset_frontmatter::serialize_asset_frontmatter(current) + "---\n" +
            caption_body(caption_note::media_type_or_photo(current.media_type) == "video", link,
                         caption.text));
      });
  if (!rewritten) return std::unexpected(std::move(rewritten.error()));
  return written_record;
}

}  // namespace

std::string caption_body(bool is_video, std::string_view link, std::string_view caption) {
  // A video's body reserves a section for its transcript, while a photo's body ends with the
  // caption.
  if (is_video)
    return fmt::format(
        "# Video Memory\n\n![Video]({})\n\n## Visual Description\n\n{}\n\n## Audio Transcription\n\n*Pending transcription...*",
        link, caption);
  return fmt::format("# Photo Memory\n\n![Photo]({})\n\n{}", link, caption);
}

Result<nlohmann::json> caption_asset(const fs::path& note, const std::string& model,
                                     const vision_model_client::VisionModelClient& client,
                                     EventEmitter& events, std::uint16_t photo_link_port) {
  auto fm = QM_TRY(read_pending_note(note));
  // Asked before the lock is taken, so a missing model or backend costs no write and the note
  // stays pending.
  if (auto refused = model_gate(note, model, client)) return std::unexpected(std::move(*refused));
  QM_TRY(take_caption_lock(note, fm, events));

  // Uses the record as refreshed by the lock, and a note without a media type is treated as a
  // photo. The answer decides both how the picture is made and which prompt is sent.
  const bool is_video = caption_note::media_type_or_photo(fm.media_type) == "video";
  auto shot = QM_TRY(asset_picture(note, fm, is_video));
  std::string base64;
  auto hash = QM_TRY(encode_picture(note, fm, shot.picture, base64));
  // The base64 text is moved in, so this function keeps no second copy during the model call.
  auto described = QM_TRY(describe_picture(note, model, client, std::move(base64), is_video));

  // The library is asked for the modification date here, after the model has answered and before
  // the note is opened for the rewrite.
  const Caption caption{std::move(described),  model,
                        std::move(hash),       shot.picture.from_preview,
                        std::move(shot.facts), library_modification_date(fm)};
  auto written = QM_TRY(write_caption(note, caption, photo_link_port));
  logger()->info("Successfully processed visual asset: {}", note.string());
  // Built from the record as written, so the caller announces the statuses that are on disk and
  // not those read at the start.
  return status_record(note, written);
}

}  // namespace qm::caption_worker
