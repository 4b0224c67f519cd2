/*
 * Builds a waiting record from a request body, counts the unfinished requests ahead of one, and
 * converts `created_at` between text and UtcTime for the codec.
 */
#include "records/listen_records.hpp"

#include <limits>

#include "base/unicode.hpp"
#include "codec/yaml.hpp"

namespace qm::listen_records {

namespace {

bool unfinished(ListenState s) {
  return s == ListenState::Waiting || s == ListenState::Recording || s == ListenState::Transcribing;
}

}  // namespace

ListenRequest new_listen_request(const ListenCreateBody& body, std::string id, UtcTime now) {
  ListenRequest r;
  r.id = std::move(id);
  r.prompt = unicode::unless_blank(body.prompt);
  r.session = unicode::unless_blank(body.session);
  r.language = unicode::unless_blank(body.language);
  if (r.language == "auto") r.language.reset();
  r.keep = body.keep;
  if (body.max_minutes && *body.max_minutes != 0) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Dividing first detects overflow before the product can wrap to a short limit: 5 minutes give
    // 300 seconds, but anything above kMax / 60 gives kMax.
    r.max_secs = *body.max_minutes > kMax / 60 ? kMax : *body.max_minutes * 60;
  }
  r.created_at = now;
  r.state = ListenState::Waiting;
  return r;
}

std::uint64_t requests_ahead(const std::vector<ListenRequest>& all, const ListenRequest& request) {
  std::uint64_t n = 0;
  for (const ListenRequest& other : all) {
    // The id test keeps a request from counting itself. Ties count both ways: two requests with
    // equal times are each ahead of the other.
    if (other.id != request.id && unfinished(other.state) &&
        other.created_at <= request.created_at) {
      ++n;
    }
  }
  return n;
}

}  // namespace qm::listen_records

namespace qm::codec {

bool AsUtcTimestamp::read(ValueSource& s, listen_records::UtcTime& out) {
  std::string_view text;
  if (!s.read_str(text, "a string")) return false;
  auto t = yaml::parse_timestamp(text);
  // `out` is assigned only after a successful parse, so bad text leaves it unchanged.
  if (!t) return s.fail(t.error().display());
  out = *t;
  return true;
}

void AsUtcTimestamp::write(ValueSink& w, const listen_records::UtcTime& t) {
  w.string(yaml::format_timestamp(t, yaml::UtcSuffix::Z));
}

}  // namespace qm::codec
