#pragma once
// The life-areas edition's screens: GET /areas and POST /areas/run (the
// areas page and its "Run now"), GET and POST /tdw/help-list (the help
// list), POST /questions/attachment (a file the person attaches to a card)
// and POST /studios/message (the person's own words to a studio). This
// build is the life-archive edition: the areas and help-list routes refuse.

#include "daemon/routes/route_context.hpp"
#include "services/questions/question_attachments.hpp"

namespace qm::routes_life_areas {

inline constexpr std::size_t kAttachmentBodyLimit = question_attachments::kBodyLimit;

http::Response areas_route(routes::RouteContext& context, const http::Request& request);
http::Response areas_run_route(routes::RouteContext& context, const http::Request& request);
http::Response help_list_route(routes::RouteContext& context, const http::Request& request);
http::Response help_list_save_route(routes::RouteContext& context, const http::Request& request);
http::Response attachment_route(routes::RouteContext& context, const http::Request& request);
http::Response studio_message_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_life_areas
