#pragma once
// Records of the listening routes: the body that opens a request for a
// spoken answer, the daemon's record of one request (written inside answers
// and events, so with sorted keys), and the reply the command line reads
// while it waits.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::listen_records {

/// POST /listen. Every key is defaulted; an empty object is a valid request.
struct ListenCreateBody {
  std::optional<std::string> prompt;
  std::optional<std::string> session;
  std::optional<std::string> language;
  /// Keep the recording as a voice memo after it is transcribed.
  bool keep = true;
  std::optional<std::uint64_t> max_minutes;
  friend bool operator==(const ListenCreateBody&, const ListenCreateBody&) = default;
};

enum class ListenState { Waiting, Recording, Transcribing, Done, Cancelled, Failed };

/// A UTC time written in RFC 3339 with "Z" and a fraction only when there is
/// one; read from any offset.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct ListenRequest {
  /// "l", the creation time in nanoseconds, the pid's low 16 bits in hex.
  std::string id;
  std::optional<std::string> prompt;
  std::optional<std::string> session;
  /// None: detected per recording.
  std::optional<std::string> language;
  bool keep = true;
  std::optional<std::uint64_t> max_secs;
  UtcTime created_at{};
  ListenState state = ListenState::Waiting;
  std::optional<std::string> text;
  std::optional<double> duration_secs;
  std::optional<std::string> file_path;
  /// Why a cancelled or failed request ended without an answer.
  std::optional<std::string> reason;
  friend bool operator==(const ListenRequest&, const ListenRequest&) = default;
};

/// A new request from its body: blank prompt and session are none, a blank
/// or exactly "auto" language is none, `max_secs` is `max_minutes` × 60 (none
/// for 0; capped at the largest count rather than wrapping).
ListenRequest new_listen_request(const ListenCreateBody& body, std::string id, UtcTime now);

/// The unfinished requests (waiting, recording, transcribing) other than
/// `request` that were created no later than it.
std::uint64_t requests_ahead(const std::vector<ListenRequest>& all, const ListenRequest& request);

/// The answers of POST /listen and GET /listen/:id as the command line reads
/// them.
struct ListenReply {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<ListenRequest> request;
  std::uint64_t ahead = 0;
  friend bool operator==(const ListenReply&, const ListenReply&) = default;
};

}  // namespace qm::listen_records

namespace qm::codec {

/// Field adapter of `created_at`.
struct AsUtcTimestamp {
  static bool read(ValueSource& s, listen_records::UtcTime& out);
  static void write(ValueSink& w, const listen_records::UtcTime& t);
};

template <>
struct DescribeEnum<listen_records::ListenState> {
  using S = listen_records::ListenState;
  static constexpr std::string_view name = "ListenState";
  static constexpr auto values = std::to_array<EnumValue<S>>({
      {S::Waiting, "waiting"},
      {S::Recording, "recording"},
      {S::Transcribing, "transcribing"},
      {S::Done, "done"},
      {S::Cancelled, "cancelled"},
      {S::Failed, "failed"},
  });
};

template <>
struct Describe<listen_records::ListenCreateBody> {
  using R = listen_records::ListenCreateBody;
  static constexpr std::string_view name = "CreateBody";
  static constexpr auto fields = std::make_tuple(
      field("prompt", &R::prompt).default_value(), field("session", &R::session).default_value(),
      field("language", &R::language).default_value(),
      field("keep", &R::keep).default_with([] { return true; }),
      field("max_minutes", &R::max_minutes).default_value());
};

template <>
struct Describe<listen_records::ListenRequest> {
  using R = listen_records::ListenRequest;
  static constexpr std::string_view name = "ListenRequest";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("prompt", &R::prompt), field("session", &R::session),
      field("language", &R::language), field("keep", &R::keep), field("max_secs", &R::max_secs),
      field("created_at", &R::created_at).with<AsUtcTimestamp>(), field("state", &R::state),
      field("text", &R::text), field("duration_secs", &R::duration_secs),
      field("file_path", &R::file_path), field("reason", &R::reason));
};

template <>
struct Describe<listen_records::ListenReply> {
  using R = listen_records::ListenReply;
  static constexpr std::string_view name = "Reply";
  static constexpr auto fields = std::make_tuple(
      field("ok", &R::ok), field("error", &R::error).default_value(),
      field("request", &R::request).default_value(), field("ahead", &R::ahead).default_value());
};

}  // namespace qm::codec

namespace qm::listen_records {

/// GET /listen/:id: how long to hold for a change, in seconds.
struct ListenPollQuery {
  std::optional<std::uint64_t> wait;
};

/// POST /listen/:id/cancel.
struct ListenCancelQuery {
  std::optional<std::string> reason;
};

/// POST /listen/:id/audio: the recording's extension and its length as the
/// application measured it.
struct ListenAudioQuery {
  std::string ext = "m4a";
  std::optional<double> duration;
};

}  // namespace qm::listen_records

namespace qm::codec {

template <>
struct Describe<listen_records::ListenPollQuery> {
  using R = listen_records::ListenPollQuery;
  static constexpr std::string_view name = "ListenPollQuery";
  static constexpr auto fields = std::make_tuple(field("wait", &R::wait).default_value());
};

template <>
struct Describe<listen_records::ListenCancelQuery> {
  using R = listen_records::ListenCancelQuery;
  static constexpr std::string_view name = "ListenCancelQuery";
  static constexpr auto fields = std::make_tuple(field("reason", &R::reason).default_value());
};

template <>
struct Describe<listen_records::ListenAudioQuery> {
  using R = listen_records::ListenAudioQuery;
  static constexpr std::string_view name = "ListenAudioQuery";
  static constexpr auto fields =
      std::make_tuple(field("ext", &R::ext).default_with([] { return std::string("m4a"); }),
                      field("duration", &R::duration).default_value());
};

}  // namespace qm::codec
