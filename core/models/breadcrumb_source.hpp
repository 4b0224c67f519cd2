/*
 * Defines one plain settings struct for each kind of source, joins them in a variant, and wraps
 * that variant in a record with the source's identity, label and import state. The codec
 * specialisations further down tie each member to its JSON key, so this is where both the
 * in-memory shape and the stored shape are set. On reading, the text under "type" selects the
 * alternative, and that alternative's own description then names the remaining keys. The structs
 * hold values only and check nothing: an empty path or browser name is representable here.
 */
#pragma once
// Breadcrumb sources: outside histories (git, browsers, chats, health
// exports, bank transactions) that the daemon imports into the vault. Each
// configured source carries its kind and that kind's settings under
// "source_type", an object tagged by "type".

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "codec/describe.hpp"

namespace qm {

struct BreadcrumbGitRepo {
  std::string path;
  // None and an empty text are different values here and compare unequal, so code that clears the
  // address should reset the optional.
  std::optional<std::string> author_email;
  bool operator==(const BreadcrumbGitRepo&) const = default;
};

struct BreadcrumbGitLogFile {
  std::string path;
  std::string repo_name;
  bool operator==(const BreadcrumbGitLogFile&) const = default;
};

struct BreadcrumbBrowserHistory {
  std::string browser;
  std::optional<std::string> profile_path;
  // An absent key gives an empty list, because the description marks this field with
  // default_value(). The order of the patterns counts in the comparison below.
  std::vector<std::string> exclude_patterns;
  bool operator==(const BreadcrumbBrowserHistory&) const = default;
};

struct BreadcrumbIMessage {
  std::vector<std::string> filter_contacts;
  bool operator==(const BreadcrumbIMessage&) const = default;
};

struct BreadcrumbAppleHealthExport {
  std::string path;
  bool operator==(const BreadcrumbAppleHealthExport&) const = default;
};

struct BreadcrumbSlackApi {
  /// Access token of the workspace; a secret.
  std::string token;
  std::vector<std::string> channels;
  // The token takes part in the comparison, so two settings with the same channels but different
  // tokens are unequal.
  bool operator==(const BreadcrumbSlackApi&) const = default;
};

struct BreadcrumbTelegram {
  std::vector<std::string> filter_chats;
  bool operator==(const BreadcrumbTelegram&) const = default;
};

struct BreadcrumbWhatsApp {
  // An optional reads as none when its key is absent or null, so this needs no default_value() in
  // the object form, unlike the list after it.
  std::optional<std::string> store_path;
  std::vector<std::string> filter_chats;
  bool operator==(const BreadcrumbWhatsApp&) const = default;
};

struct BreadcrumbChatExportFile {
  std::string path;
  std::string platform;
  std::string channel;
  bool operator==(const BreadcrumbChatExportFile&) const = default;
};

struct BreadcrumbTransactions {
  std::string path;
  std::string account_name;
  bool operator==(const BreadcrumbTransactions&) const = default;
};

/// The kind of a source with its settings; the alternatives stand in the
/// order of their tags' declaration.
using BreadcrumbSourceType =
    std::variant<BreadcrumbGitRepo, BreadcrumbGitLogFile, BreadcrumbBrowserHistory,
                 BreadcrumbIMessage, BreadcrumbAppleHealthExport, BreadcrumbSlackApi,
                 BreadcrumbTelegram, BreadcrumbWhatsApp, BreadcrumbChatExportFile,
                 BreadcrumbTransactions>;

/// One configured history source.
struct BreadcrumbSource {
  std::string id;
  std::string identity_id;
  std::string account_id;
  // The description gives this key no default_value(), so the false here serves records built in
  // code and does not make the key optional in stored JSON.
  bool enabled = false;
  // A default-constructed source holds the variant's first alternative, a BreadcrumbGitRepo with
  // an empty path. There is no "unset" kind, so code that builds a source must assign this member
  // itself.
  BreadcrumbSourceType source_type;
  std::string label;
  /// RFC 3339 UTC time of the last successful import; none until then.
  std::optional<std::string> last_imported_at;

  // Every member counts, last_imported_at included, so a source no longer equals its earlier copy
  // once a new import time is recorded.
  bool operator==(const BreadcrumbSource&) const = default;
};

namespace breadcrumb_source {

/// The tag ("type" value) of a kind.
std::string_view kind_tag(const BreadcrumbSourceType& kind);

}  // namespace breadcrumb_source
}  // namespace qm

namespace qm::codec {

// The quoted keys are the stored format and the member pointers are the C++ side. A member can be
// renamed freely if its pointer follows, but changing a quoted key stops existing settings from
// being read.
template <>
struct Describe<BreadcrumbGitRepo> {
  static constexpr std::string_view name = "GitRepo";
  static constexpr auto fields =
      std::make_tuple(field("path", &BreadcrumbGitRepo::path),
                      field("author_email", &BreadcrumbGitRepo::author_email));
};

template <>
struct Describe<BreadcrumbGitLogFile> {
  static constexpr std::string_view name = "GitLogFile";
  static constexpr auto fields =
      std::make_tuple(field("path", &BreadcrumbGitLogFile::path),
                      field("repo_name", &BreadcrumbGitLogFile::repo_name));
};

// Only exclude_patterns carries default_value(): a plain list needs it to be left out, while
// profile_path is optional by its type. The browser key has neither, so it has to be given.
template <>
struct Describe<BreadcrumbBrowserHistory> {
  static constexpr std::string_view name = "BrowserHistory";
  static constexpr auto fields = std::make_tuple(
      field("browser", &BreadcrumbBrowserHistory::browser),
      field("profile_path", &BreadcrumbBrowserHistory::profile_path),
      field("exclude_patterns", &BreadcrumbBrowserHistory::exclude_patterns).default_value());
};

template <>
struct Describe<BreadcrumbIMessage> {
  static constexpr std::string_view name = "IMessage";
  static constexpr auto fields = std::make_tuple(
      field("filter_contacts", &BreadcrumbIMessage::filter_contacts).default_value());
};

template <>
struct Describe<BreadcrumbAppleHealthExport> {
  static constexpr std::string_view name = "AppleHealthExport";
  static constexpr auto fields = std::make_tuple(field("path", &BreadcrumbAppleHealthExport::path));
};

template <>
struct Describe<BreadcrumbSlackApi> {
  static constexpr std::string_view name = "SlackApi";
  static constexpr auto fields =
      std::make_tuple(field("token", &BreadcrumbSlackApi::token),
                      field("channels", &BreadcrumbSlackApi::channels).default_value());
};

// With its single key defaulted, an object holding nothing but the type tag is enough, and
// filter_chats is then empty.
template <>
struct Describe<BreadcrumbTelegram> {
  static constexpr std::string_view name = "Telegram";
  static constexpr auto fields =
      std::make_tuple(field("filter_chats", &BreadcrumbTelegram::filter_chats).default_value());
};

template <>
struct Describe<BreadcrumbWhatsApp> {
  static constexpr std::string_view name = "WhatsApp";
  static constexpr auto fields =
      std::make_tuple(field("store_path", &BreadcrumbWhatsApp::store_path),
                      field("filter_chats", &BreadcrumbWhatsApp::filter_chats).default_value());
};

template <>
struct Describe<BreadcrumbChatExportFile> {
  static constexpr std::string_view name = "ChatExportFile";
  static constexpr auto fields =
      std::make_tuple(field("path", &BreadcrumbChatExportFile::path),
                      field("platform", &BreadcrumbChatExportFile::platform),
                      field("channel", &BreadcrumbChatExportFile::channel));
};

template <>
struct Describe<BreadcrumbTransactions> {
  static constexpr std::string_view name = "Transactions";
  static constexpr auto fields =
      std::make_tuple(field("path", &BreadcrumbTransactions::path),
                      field("account_name", &BreadcrumbTransactions::account_name));
};

// Adding a kind means changing three lists together: the variant, this tuple and the table in
// kind_tag. The static_assert there compares only the table's length with the variant's, so the
// order and spelling have to be kept in step by hand. For example, BreadcrumbSlackApi is
// alternative 5 counting from zero, and "SlackApi" stands at position 5 in both other lists.
template <>
struct DescribeVariant<BreadcrumbSourceType> {
  static constexpr std::string_view name = "BreadcrumbSourceType";
  static constexpr std::string_view tag = "type";
  static constexpr auto alternatives = std::make_tuple(
      alternative<BreadcrumbGitRepo>("GitRepo", "GitRepo"),
      alternative<BreadcrumbGitLogFile>("GitLogFile", "GitLogFile"),
      alternative<BreadcrumbBrowserHistory>("BrowserHistory", "BrowserHistory"),
      alternative<BreadcrumbIMessage>("IMessage", "IMessage"),
      alternative<BreadcrumbAppleHealthExport>("AppleHealthExport", "AppleHealthExport"),
      alternative<BreadcrumbSlackApi>("SlackApi", "SlackApi"),
      alternative<BreadcrumbTelegram>("Telegram", "Telegram"),
      alternative<BreadcrumbWhatsApp>("WhatsApp", "WhatsApp"),
      alternative<BreadcrumbChatExportFile>("ChatExportFile", "ChatExportFile"),
      alternative<BreadcrumbTransactions>("Transactions", "Transactions"));
};

// Settings without identity_id or account_id still load, with empty texts in their place. The
// field last_imported_at has no skip_if_none(), so a source not yet imported keeps the key with a
// null value.
template <>
struct Describe<BreadcrumbSource> {
  static constexpr std::string_view name = "BreadcrumbSource";
  static constexpr auto fields =
      std::make_tuple(field("id", &BreadcrumbSource::id),
                      field("identity_id", &BreadcrumbSource::identity_id).default_value(),
                      field("account_id", &BreadcrumbSource::account_id).default_value(),
                      field("enabled", &BreadcrumbSource::enabled),
                      field("source_type", &BreadcrumbSource::source_type),
                      field("label", &BreadcrumbSource::label),
                      field("last_imported_at", &BreadcrumbSource::last_imported_at));
};

}  // namespace qm::codec
