#pragma once
// The data line of an event of GET /progress: {"event":name,"payload":…}.

#include <string>

#include <nlohmann/json.hpp>

#include "codec/describe.hpp"

namespace qm::progress_event_records {

struct ProgressEventData {
  std::string event;
  /// Written as it is (object keys in byte order).
  nlohmann::json payload;
};

}  // namespace qm::progress_event_records

namespace qm::codec {

template <>
struct Describe<progress_event_records::ProgressEventData> {
  using R = progress_event_records::ProgressEventData;
  static constexpr std::string_view name = "ProgressEventData";
  static constexpr auto fields =
      std::make_tuple(field("event", &R::event), field("payload", &R::payload));
};

}  // namespace qm::codec
