#pragma once
// The app's own pages, served by the "qm" scheme from qm://app/: the built-in
// page files and nothing else, each with the content policy of its kind.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::page_scheme {

inline constexpr std::string_view kScheme = "qm";
inline constexpr std::string_view kAppOrigin = "qm://app/";

/// How a request is answered.
struct Answer {
  int status = 404;  // 200 or 404
  std::string content_type;
  std::string body;
  /// The headers beside the type: the content policy and no type sniffing.
  std::vector<std::pair<std::string, std::string>> headers;
};

/// The answer to a request for `uri`: a built-in page file by its path below
/// qm://app/ (query and fragment ignored; an empty path is index.html), with the
/// app's policy, or the review frame's for the frame a draft is drawn in.
Answer answer(std::string_view uri);

}  // namespace qm::page_scheme
