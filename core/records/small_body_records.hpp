#pragma once
// Small request bodies of single-purpose routes: switches, lists of names,
// withdrawing a round permission, adding a set, saving a help list, and the
// demo provisioning request. Read only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::small_body_records {

/// POST /vlm/model-pull-consent.
struct VlmModelPullConsentBody {
  bool granted = false;
  friend bool operator==(const VlmModelPullConsentBody&, const VlmModelPullConsentBody&) = default;
};

/// POST /breadcrumbs/sources/:id/toggle.
struct ToggleBody {
  bool enabled = false;
  friend bool operator==(const ToggleBody&, const ToggleBody&) = default;
};

/// POST /life/films/setting.
struct FilmsSettingBody {
  bool on = false;
  friend bool operator==(const FilmsSettingBody&, const FilmsSettingBody&) = default;
};

/// POST /media-folders: full folder paths to watch (may be empty).
struct MediaFoldersBody {
  std::vector<std::string> folders;
  friend bool operator==(const MediaFoldersBody&, const MediaFoldersBody&) = default;
};

/// POST /vlm/caption-assets.
struct CaptionAssetsBody {
  std::vector<std::string> uuids;
  friend bool operator==(const CaptionAssetsBody&, const CaptionAssetsBody&) = default;
};

/// POST /demo/provision.
struct DemoProvisionRequest {
  bool photos = false;
  /// Kept with the request; not acted on.
  bool into_active_vault = false;
  friend bool operator==(const DemoProvisionRequest&, const DemoProvisionRequest&) = default;
};

/// The demo request is never refused: no body, another content type or a
/// body that does not read (null included) all mean both switches off.
DemoProvisionRequest read_demo_provision(bool json_content_type, std::string_view body);

/// POST /round-permissions/remove.
struct RoundPermissionRemoveBody {
  std::string card;
  friend bool operator==(const RoundPermissionRemoveBody&,
                         const RoundPermissionRemoveBody&) = default;
};

/// POST /sets.
struct AddSetBody {
  std::string name;
  /// "team" or "project" (trimmed, any case) ask for a team list; anything
  /// else, or none, a business list.
  std::optional<std::string> list;
  friend bool operator==(const AddSetBody&, const AddSetBody&) = default;
};

enum class SetListKind { Business, Team };
SetListKind set_list_kind(const AddSetBody& body);

/// One line of a help list.
struct EditLine {
  std::string text;
  bool ticked = false;
  friend bool operator==(const EditLine&, const EditLine&) = default;
};

/// POST /tdw/help-list.
struct HelpListSaveBody {
  std::vector<EditLine> lines;
  std::optional<std::string> words;
  friend bool operator==(const HelpListSaveBody&, const HelpListSaveBody&) = default;
};

}  // namespace qm::small_body_records

namespace qm::codec {

template <>
struct Describe<small_body_records::VlmModelPullConsentBody> {
  using R = small_body_records::VlmModelPullConsentBody;
  static constexpr std::string_view name = "VlmModelPullConsentBody";
  static constexpr auto fields = std::make_tuple(field("granted", &R::granted));
};

template <>
struct Describe<small_body_records::ToggleBody> {
  using R = small_body_records::ToggleBody;
  static constexpr std::string_view name = "ToggleBody";
  static constexpr auto fields = std::make_tuple(field("enabled", &R::enabled));
};

template <>
struct Describe<small_body_records::FilmsSettingBody> {
  using R = small_body_records::FilmsSettingBody;
  static constexpr std::string_view name = "Setting";
  static constexpr auto fields = std::make_tuple(field("on", &R::on));
};

template <>
struct Describe<small_body_records::MediaFoldersBody> {
  using R = small_body_records::MediaFoldersBody;
  static constexpr std::string_view name = "Choice";
  static constexpr auto fields = std::make_tuple(field("folders", &R::folders));
};

template <>
struct Describe<small_body_records::CaptionAssetsBody> {
  using R = small_body_records::CaptionAssetsBody;
  static constexpr std::string_view name = "CaptionAssetsBody";
  static constexpr auto fields = std::make_tuple(field("uuids", &R::uuids));
};

template <>
struct Describe<small_body_records::DemoProvisionRequest> {
  using R = small_body_records::DemoProvisionRequest;
  static constexpr std::string_view name = "DemoProvisionRequest";
  static constexpr auto fields =
      std::make_tuple(field("photos", &R::photos).default_value(),
                      field("into_active_vault", &R::into_active_vault).default_value());
};

template <>
struct Describe<small_body_records::RoundPermissionRemoveBody> {
  using R = small_body_records::RoundPermissionRemoveBody;
  static constexpr std::string_view name = "RoundPermissionRemoveBody";
  static constexpr auto fields = std::make_tuple(field("card", &R::card));
};

template <>
struct Describe<small_body_records::AddSetBody> {
  using R = small_body_records::AddSetBody;
  static constexpr std::string_view name = "AddSetBody";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("list", &R::list).default_value());
};

template <>
struct Describe<small_body_records::EditLine> {
  using R = small_body_records::EditLine;
  static constexpr std::string_view name = "EditLine";
  static constexpr auto fields =
      std::make_tuple(field("text", &R::text), field("ticked", &R::ticked));
};

template <>
struct Describe<small_body_records::HelpListSaveBody> {
  using R = small_body_records::HelpListSaveBody;
  static constexpr std::string_view name = "HelpListSaveBody";
  static constexpr auto fields = std::make_tuple(field("lines", &R::lines).default_value(),
                                                 field("words", &R::words).default_value());
};

}  // namespace qm::codec
