#pragma once
// Records of the breadcrumb trail routes: the kinds of history the person can
// connect, each with its configured sources (GET /breadcrumbs/trails, written
// with sorted keys), and the query of a trail's set-up note. The sources
// themselves are the configuration's BreadcrumbSource records.

#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"
#include "models/breadcrumb_source.hpp"

namespace qm::breadcrumb_records {

/// Query of GET /breadcrumbs/trails/setup-note.
struct TrailKindQuery {
  std::string kind;
  friend bool operator==(const TrailKindQuery&, const TrailKindQuery&) = default;
};

struct Trail {
  /// "apple_health_iphone", "transactions", "whatsapp", "telegram",
  /// "apple_health_export" or "git".
  std::string kind;
  /// "phone", "file", "session" or "folder".
  std::string connect;
  bool asks_consent = false;
  /// Written without a Slack token: answers never carry the secret.
  std::vector<BreadcrumbSource> sources;
  friend bool operator==(const Trail&, const Trail&) = default;
};

}  // namespace qm::breadcrumb_records

namespace qm::codec {

/// Writes sources as an answer shows them: a SlackApi kind without its
/// token (that source goes through a value tree, so its keys come out sorted,
/// as the trails answer writes every key). Reading takes them as the
/// configuration does.
struct AsAnsweredSources {
  static bool read(ValueSource& s, std::vector<BreadcrumbSource>& out);
  static void write(ValueSink& w, const std::vector<BreadcrumbSource>& sources);
};

template <>
struct Describe<breadcrumb_records::TrailKindQuery> {
  using R = breadcrumb_records::TrailKindQuery;
  static constexpr std::string_view name = "TrailKindQuery";
  static constexpr auto fields = std::make_tuple(field("kind", &R::kind));
};

template <>
struct Describe<breadcrumb_records::Trail> {
  using R = breadcrumb_records::Trail;
  static constexpr std::string_view name = "Trail";
  static constexpr auto fields =
      std::make_tuple(field("kind", &R::kind), field("connect", &R::connect),
                      field("asks_consent", &R::asks_consent),
                      field("sources", &R::sources).with<AsAnsweredSources>());
};

}  // namespace qm::codec
