#pragma once
// Records of the transcription routes: the bodies that import, transcribe,
// accept, delete, abort and retry, their answers, the entries of GET
// /transcriptions, and the payload of "asset-status-updated" as the command
// line reads it. Answers are written with their keys in byte order.
//
// Optional keys of the bodies are defaulted too, so that an array form may
// leave them off its end.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::transcription_records {

/// POST /transcriptions/import-file: an audio file to import as a voice memo.
struct ImportFileBody {
  std::string path;
  std::optional<std::string> language;
  friend bool operator==(const ImportFileBody&, const ImportFileBody&) = default;
};

/// POST /transcribe-file and /transcribe-file/stream.
struct TranscribeFileBody {
  std::string path;
  std::optional<std::string> language;
  friend bool operator==(const TranscribeFileBody&, const TranscribeFileBody&) = default;
};

/// POST /transcriptions/force-retranscribe.
struct ForceRetranscribeBody {
  std::string file_path;
  /// None keeps the note's language; "" or "auto" clears it.
  std::optional<std::string> language;
  friend bool operator==(const ForceRetranscribeBody&, const ForceRetranscribeBody&) = default;
};

/// What a force-retranscribe does with the note's language.
enum class LanguageChange { Keep, DetectAgain, Set };
LanguageChange language_change(const ForceRetranscribeBody& body);

/// POST /transcriptions/open.
struct OpenTranscriptionBody {
  std::string path;
  friend bool operator==(const OpenTranscriptionBody&, const OpenTranscriptionBody&) = default;
};

/// POST /transcriptions/accept, /delete, /delete-source-audio and /abort.
struct TranscriptionPathBody {
  std::string file_path;
  friend bool operator==(const TranscriptionPathBody&, const TranscriptionPathBody&) = default;
};

/// POST /retry: one asset by `file_path`, or a bulk retry of `kind`.
struct RetryBody {
  std::optional<std::string> kind;
  std::optional<std::string> file_path;
  friend bool operator==(const RetryBody&, const RetryBody&) = default;
};

enum class RetryKind { Audio, Visual, All };
/// `kind` lower-cased; none or "" is All. Error: "kind must be one of:
/// audio, visual, all".
Result<RetryKind> retry_kind(const RetryBody& body);

/// Query of POST /transcriptions/record (the body is the audio).
struct RecordQuery {
  /// The audio's file extension, without the dot.
  std::string ext = "m4a";
  /// An ephemeral recording sends no index or timeline events.
  bool ephemeral = false;
  std::optional<std::string> clip;
  std::optional<std::string> captured_at;
  /// The question card the recording answers.
  std::optional<std::string> answers;
  std::optional<std::string> language;
  friend bool operator==(const RecordQuery&, const RecordQuery&) = default;
};

/// The extension without its leading dots, lower-cased: 1 to 8 characters of a-z and 0-9, so that the
/// saved file's name stays a plain name. Error: "ext must be 1 to 8 letters
/// or digits: {}".
Result<std::string> record_extension(const RecordQuery& query);

/// One voice memo of GET /transcriptions, as the registry index holds it.
struct TranscriptionEntry {
  std::string file_path;
  std::optional<std::string> captured_at;
  std::optional<std::string> transcription;
  std::optional<std::string> audio_status;
  /// "pending" when the index holds none.
  std::string status = "pending";
  std::optional<std::string> voice_source;
  std::optional<bool> transcription_accepted;
  std::optional<bool> transcript_only;
  std::optional<std::string> source_file;
  std::optional<double> duration_secs;
  std::optional<std::string> transcription_error;
  std::optional<std::string> title;
  friend bool operator==(const TranscriptionEntry&, const TranscriptionEntry&) = default;
};

/// Answer of GET /transcriptions (written with sorted keys).
struct TranscriptionListAnswer {
  bool ok = true;
  std::vector<TranscriptionEntry> entries;
  /// "Registry index not ready" while the index is not open.
  std::optional<std::string> message;
  friend bool operator==(const TranscriptionListAnswer&, const TranscriptionListAnswer&) = default;
};

/// Answer of POST /transcriptions/import-file: the note of the imported file,
/// "pending" (queued for transcription) or "already_exists".
struct ImportFileAnswer {
  std::string file_path;
  bool ok = true;
  std::string status;
  friend bool operator==(const ImportFileAnswer&, const ImportFileAnswer&) = default;
};

/// Answer of POST /transcriptions/force-retranscribe.
struct ForceRetranscribeAnswer {
  bool ok = true;
  bool queued = true;
  friend bool operator==(const ForceRetranscribeAnswer&, const ForceRetranscribeAnswer&) = default;
};

/// Answer of POST /retry for one note: reset (1) or already pending (1).
struct RetryAnswer {
  std::uint64_t already_pending = 0;
  std::optional<std::string> message;
  bool ok = true;
  std::uint64_t reset = 0;
  friend bool operator==(const RetryAnswer&, const RetryAnswer&) = default;
};

/// The payload of "asset-status-updated" as the command line follows it.
/// Read from a value tree: of a key given twice the last one counts.
struct AssetProgress {
  std::string file_path;
  std::optional<std::string> status;
  std::optional<std::string> audio_status;
  std::optional<std::string> detail;
  std::optional<float> progress_percent;
  std::optional<double> transcribed_secs;
  std::optional<std::string> partial_text;
  friend bool operator==(const AssetProgress&, const AssetProgress&) = default;
};

}  // namespace qm::transcription_records

namespace qm::codec {

template <>
struct Describe<transcription_records::ImportFileBody> {
  using R = transcription_records::ImportFileBody;
  static constexpr std::string_view name = "ImportFileBody";
  static constexpr auto fields =
      std::make_tuple(field("path", &R::path), field("language", &R::language).default_value());
};

template <>
struct Describe<transcription_records::TranscribeFileBody> {
  using R = transcription_records::TranscribeFileBody;
  static constexpr std::string_view name = "TranscribeFileBody";
  static constexpr auto fields =
      std::make_tuple(field("path", &R::path), field("language", &R::language).default_value());
};

template <>
struct Describe<transcription_records::ForceRetranscribeBody> {
  using R = transcription_records::ForceRetranscribeBody;
  static constexpr std::string_view name = "ForceRetranscribeBody";
  static constexpr auto fields = std::make_tuple(field("file_path", &R::file_path),
                                                 field("language", &R::language).default_value());
};

template <>
struct Describe<transcription_records::OpenTranscriptionBody> {
  using R = transcription_records::OpenTranscriptionBody;
  static constexpr std::string_view name = "OpenTranscriptionBody";
  static constexpr auto fields = std::make_tuple(field("path", &R::path));
};

template <>
struct Describe<transcription_records::TranscriptionPathBody> {
  using R = transcription_records::TranscriptionPathBody;
  static constexpr std::string_view name = "TranscriptionPathBody";
  static constexpr auto fields = std::make_tuple(field("file_path", &R::file_path));
};

template <>
struct Describe<transcription_records::RetryBody> {
  using R = transcription_records::RetryBody;
  static constexpr std::string_view name = "RetryBody";
  static constexpr auto fields = std::make_tuple(field("kind", &R::kind).default_value(),
                                                 field("file_path", &R::file_path).default_value());
};

inline std::string default_record_extension() {
  return "m4a";
}

template <>
struct Describe<transcription_records::RecordQuery> {
  using R = transcription_records::RecordQuery;
  static constexpr std::string_view name = "RecordQuery";
  static constexpr auto fields =
      std::make_tuple(field("ext", &R::ext).default_with(&default_record_extension),
                      field("ephemeral", &R::ephemeral).default_value(), field("clip", &R::clip),
                      field("captured_at", &R::captured_at), field("answers", &R::answers),
                      field("language", &R::language));
};

template <>
struct Describe<transcription_records::TranscriptionEntry> {
  using R = transcription_records::TranscriptionEntry;
  static constexpr std::string_view name = "TranscriptionEntry";
  static constexpr auto fields = std::make_tuple(
      field("file_path", &R::file_path), field("captured_at", &R::captured_at),
      field("transcription", &R::transcription), field("audio_status", &R::audio_status),
      field("status", &R::status), field("voice_source", &R::voice_source),
      field("transcription_accepted", &R::transcription_accepted),
      field("transcript_only", &R::transcript_only), field("source_file", &R::source_file),
      field("duration_secs", &R::duration_secs),
      field("transcription_error", &R::transcription_error),
      field("title", &R::title).skip_if_none());
};

template <>
struct Describe<transcription_records::TranscriptionListAnswer> {
  using R = transcription_records::TranscriptionListAnswer;
  static constexpr std::string_view name = "TranscriptionListAnswer";
  static constexpr auto fields = std::make_tuple(field("ok", &R::ok), field("entries", &R::entries),
                                                 field("message", &R::message).skip_if_none());
};

template <>
struct Describe<transcription_records::AssetProgress> {
  using R = transcription_records::AssetProgress;
  static constexpr std::string_view name = "AssetProgress";
  static constexpr auto fields = std::make_tuple(
      field("file_path", &R::file_path), field("status", &R::status),
      field("audio_status", &R::audio_status), field("detail", &R::detail),
      field("progress_percent", &R::progress_percent),
      field("transcribed_secs", &R::transcribed_secs), field("partial_text", &R::partial_text));
};

template <>
struct Describe<transcription_records::ImportFileAnswer> {
  using R = transcription_records::ImportFileAnswer;
  static constexpr std::string_view name = "ImportFileAnswer";
  static constexpr auto fields = std::make_tuple(field("file_path", &R::file_path),
                                                 field("ok", &R::ok), field("status", &R::status));
};

template <>
struct Describe<transcription_records::ForceRetranscribeAnswer> {
  using R = transcription_records::ForceRetranscribeAnswer;
  static constexpr std::string_view name = "ForceRetranscribeAnswer";
  static constexpr auto fields = std::make_tuple(field("ok", &R::ok), field("queued", &R::queued));
};

template <>
struct Describe<transcription_records::RetryAnswer> {
  using R = transcription_records::RetryAnswer;
  static constexpr std::string_view name = "RetryAnswer";
  static constexpr auto fields = std::make_tuple(field("already_pending", &R::already_pending),
                                                 field("message", &R::message).skip_if_none(),
                                                 field("ok", &R::ok), field("reset", &R::reset));
};

}  // namespace qm::codec
