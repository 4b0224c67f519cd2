#pragma once
// A message as the WhatsApp command-line tool ("wacli messages list --json")
// prints it. Members are matched by their exact, case-sensitive names; any
// other member is read and dropped. "Timestamp" must be there; the others
// default to empty texts and false.

#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"

namespace qm::whatsapp_records {

struct WacliMessage {
  std::string chat_name;
  std::string chat_jid;
  std::string timestamp;  // RFC 3339
  bool from_me = false;
  std::string text;
  std::string display_text;
  std::string media_type;
  friend bool operator==(const WacliMessage&, const WacliMessage&) = default;
};

struct WacliData {
  std::vector<WacliMessage> messages;
};

/// The tool's whole reply.
struct WacliResponse {
  bool success = false;
  std::optional<std::string> error;
  std::optional<WacliData> data;
};

}  // namespace qm::whatsapp_records

template <>
struct qm::codec::Describe<qm::whatsapp_records::WacliMessage> {
  using R = qm::whatsapp_records::WacliMessage;
  static constexpr std::string_view name = "WacliMessage";
  static constexpr auto fields = std::make_tuple(
      field("ChatName", &R::chat_name).default_value(),
      field("ChatJID", &R::chat_jid).default_value(), field("Timestamp", &R::timestamp),
      field("FromMe", &R::from_me).default_value(), field("Text", &R::text).default_value(),
      field("DisplayText", &R::display_text).default_value(),
      field("MediaType", &R::media_type).default_value());
};

template <>
struct qm::codec::Describe<qm::whatsapp_records::WacliData> {
  using R = qm::whatsapp_records::WacliData;
  static constexpr std::string_view name = "WacliData";
  static constexpr auto fields = std::make_tuple(field("messages", &R::messages));
};

template <>
struct qm::codec::Describe<qm::whatsapp_records::WacliResponse> {
  using R = qm::whatsapp_records::WacliResponse;
  static constexpr std::string_view name = "WacliResponse";
  static constexpr auto fields =
      std::make_tuple(field("success", &R::success), field("error", &R::error).default_value(),
                      field("data", &R::data).default_value());
};
