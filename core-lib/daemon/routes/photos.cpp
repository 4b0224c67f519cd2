/*
 * Serves photo previews, originals and Live Photo movies, and handles media folders, rescans and
 * folder exploring. Work that may wait on the disk or a child process goes to the blocking pool
 * behind a deferred response: the handler returns at once and the answer callback is called when
 * the work is done. Previews and originals pass through one chain, which picks a demo fixture or
 * the library file and then runs the route's own step on it. The pool's lambdas hold copied values
 * and not the request, which may be gone by then. The media-folder routes and the rescan answer
 * directly.
 */
#include "daemon/routes/photos.hpp"

#include <unistd.h>

#include <algorithm>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/daemon_wiring.hpp"
#include "integrations/folder_access_token.hpp"
#include "integrations/folder_explore.hpp"
#include "integrations/media_folders.hpp"
#include "integrations/photo_files.hpp"
#include "integrations/photo_library.hpp"
#include "integrations/photo_preview.hpp"
#include "records/media_folder_records.hpp"
#include "records/photo_probe_records.hpp"
#include "records/route_answer_records.hpp"
#include "records/system_records.hpp"
#include "services/agents/tool_path_guard.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "workers/worker_types.hpp"

namespace qm::routes_photos {
namespace fs = std::filesystem;
using http::Response;
using photo_files::PhotoError;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("routes_photos");
  return l;
}

// The error's kind decides the HTTP status and the message is sent as plain text. The media-folder
// routes use failure() instead, which puts "ok" false and the error into a JSON body.
Response error_response(const PhotoError& error) {
  return Response::text(error.message, error.status());
}

Response bytes_response(std::string bytes, std::string content_type) {
  Response r;
  r.status = 200;
  r.content_type = std::move(content_type);
  r.body = std::move(bytes);
  return r;
}

Response failure(std::string error) {
  return http::json_answer(route_answer_records::FailureAnswer{false, std::move(error)});
}

// Answers from the blocking pool: the server's thread is free while the
// photo is looked up and its preview made, its file opened or its movie read.
template <class Work>
Response off_the_server_threads(Work work) {
  return Response::deferred([work = std::move(work)](http::Answer answer) {
    blocking::run_then(
        [work]() -> Response {
          // An exception from the work is turned into an error response here, inside the pool's
          // task. The callback below deals with the other case, where run_then itself hands back
          // an error.
          try {
            return work();
          } catch (const std::exception& e) {
            return error_response(
                {PhotoError::Kind::Internal, fmt::format("photo task failed: {}", e.what())});
          }
        },
        [answer](Result<Response> response) {
          // Both branches call answer, because a deferred response stays open until it is given
          // one.
          if (!response)
            answer(
                error_response({PhotoError::Kind::Internal,
                                fmt::format("photo task failed: {}", response.error().display())}));
          else
            answer(std::move(*response));
        });
  });
}

// A demo identity's photo is answered from its dataset as it is (the file's
// bytes, never a preview, under `fixture_type`); every other photo's file
// goes to `work`, which answers the route's response.
template <class Work>
Response serve(std::string uuid, std::string fixture_type, Work work) {
  return off_the_server_threads([uuid = std::move(uuid), fixture_type, work]() -> Response {
    // The fixture is tried before the library, so a demo uuid does not reach the lookup. For other
    // photos, work runs only with a path that was resolved; a failed lookup answers as not found.
    if (auto fixture = photo_files::fixture_photo_bytes(uuid))
      return bytes_response(std::move(*fixture), fixture_type);
    auto file = photo_files::resolve_photo_file(uuid);
    if (!file) return error_response({PhotoError::Kind::NotFound, file.error().display()});
    return work(*file);
  });
}

}  // namespace

Response photo_route(routes::RouteContext&, const http::Request& request) {
  // The uuid is copied into a string of its own because it is read after the handler has returned.
  // A file that exists but yields no preview is also answered as not found.
  return serve(std::string(request.capture("uuid")), "image/jpeg", [](const fs::path& file) {
    auto jpeg = photo_preview::thumbnail_jpeg(file);
    if (!jpeg) return error_response({PhotoError::Kind::NotFound, jpeg.error().display()});
    return bytes_response(std::move(*jpeg), "image/jpeg");
  });
}

Response original_route(routes::RouteContext&, const http::Request& request) {
  // The file goes out piece by piece as the client takes it, never whole in memory.
  return serve(std::string(request.capture("uuid")), "application/octet-stream",
               [](const fs::path& file) {
                 // Opening the file before the response is built means that a missing or
                 // unreadable file still gets a proper error, since no bytes have gone out yet.
                 auto body = http::BodyFile::open(file);
                 if (!body)
                   return error_response({PhotoError::Kind::NotFound, body.error().display()});
                 return Response::from_file(std::move(*body), "application/octet-stream");
               });
}

Response live_route(routes::RouteContext&, const http::Request& request) {
  // This route skips serve, so it has no fixture step. If an access check is wired and refuses,
  // its error is answered before the library is searched; if none is wired, the search goes ahead.
  return off_the_server_threads([uuid = std::string(request.capture("uuid"))]() -> Response {
    // The access check is the photo-library probe's, wired where that probe is built.
    if (const auto& access = daemon_wiring::services().photos_access_status)
      if (auto refusal = photo_files::access_refusal(access())) return error_response(*refusal);
    auto movie = photo_files::live_video_for_photo(uuid);
    if (!movie) return error_response({PhotoError::Kind::NotFound, movie.error().display()});
    // The movie is held whole in memory as the response body, unlike an original, which is
    // streamed from its file.
    return bytes_response(std::move(*movie), "video/quicktime");
  });
}

Response rescan_route(routes::RouteContext&, const http::Request&) {
  // This only wakes the media watcher. The answer confirms the signal and says nothing about what
  // the scan finds.
  worker_types::media_rescan_signal()->notify_one();
  logger()->info(
      "Photo rescan requested via /photos/rescan: the media watcher looks through the folders now");
  return http::json_answer(media_folder_records::PhotoRescanAnswer{});
}

Response probe_route(routes::RouteContext&, const http::Request& request) {
  auto query = http::query_params<photo_probe_records::PhotoProbeQuery>(request);
  if (!query) return Response::from(query.error());
  const bool with_data = photo_probe_records::probe_with_data(query->data);
  // The helper is a child process: its wait is the blocking pool's.
  return Response::deferred([with_data](http::Answer answer) {
    blocking::run_then([with_data] { return photo_library::grant_probe(with_data); },
                       [answer](Result<photo_probe_records::GrantProbe> probe) {
                         photo_probe_records::PhotoProbeAnswer out;
                         // A failed probe is still answered with status 200: "ok" is false and the
                         // error text is set in place of the probe.
                         out.ok = probe.has_value();
                         if (probe)
                           out.probe = std::move(*probe);
                         else
                           out.error = probe.error().display();
                         answer(http::json_answer(out, 200, codec::KeyOrder::Sorted));
                       });
  });
}

Response media_folders_route(routes::RouteContext&, const http::Request&) {
  auto config = config_service::load_config();
  if (!config) return failure(config.error().display());
  std::vector<std::string> effective;
  for (const auto& p : media_folders::normalized_list(*config))
    effective.push_back(p.string());
  const std::vector<std::string> chosen =
      config->media_folders.value_or(std::vector<std::string>{});
  auto contains = [](const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };
  // The answer merges three lists without repeats: default candidates first, then the person's
  // choices, then the folders in effect. With defaults A and B, choices B and C, and B in effect,
  // it lists A as not in use, B as in use, and C as in use but not a default.
  media_folder_records::MediaFoldersAnswer answer;
  std::vector<std::string> added;
  for (const auto& candidate : media_folders::default_candidates()) {
    const std::string path = candidate.string();
    answer.folders.push_back({path, contains(effective, path) || contains(chosen, path), true});
    added.push_back(path);
  }
  const std::vector<std::string>* lists[] = {&chosen, &effective};
  // Paths already listed are skipped by exact text comparison. What remains is in one of the two
  // lists and therefore counts as in use, and its last flag is false because it is no default
  // candidate.
  for (const auto* list : lists)
    for (const auto& path : *list)
      if (!contains(added, path)) {
        answer.folders.push_back({path, true, false});
        added.push_back(path);
      }
  // An empty list that was saved still counts as the person's choice; only a setting that was
  // never made answers false.
  answer.chosen_by_person = config->media_folders.has_value();
  return http::json_answer(answer);
}

Response set_media_folders_route(routes::RouteContext&, const http::Request& request) {
  auto body = http::json_body<media_folder_records::SetMediaFoldersBody>(request);
  if (!body) return Response::from(body.error());
  std::vector<std::string> refused;
  // All folders are checked before anything is stored, so one refused folder leaves the config
  // unchanged and the error can name every refused one. With the error code passed in, a path that
  // cannot be examined counts as not a directory and does not throw.
  for (const auto& folder : body->folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || media_folders::refusal_reason(folder))
      refused.push_back(folder);
  }
  if (!refused.empty()) {
    std::string joined;
    for (const auto& f : refused)
      joined += (joined.empty() ? "" : ", ") + f;
    return failure(fmt::format("not a folder: {}", joined));
  }
  auto config = config_service::load_config();
  if (!config) return failure(config.error().display());
  config->media_folders = body->folders;
  if (auto saved = config_service::save_config(*config); !saved)
    return failure(saved.error().display());
  // This follows the save because it is given no folders here. If it fails, the new folders are
  // already stored, so the failure is logged and the request still succeeds.
  if (auto corrected = media_folders::correct_photo_reading(); !corrected)
    logger()->warn("media folders: photo reading correction failed: {}",
                   corrected.error().display());
  return http::json_answer(route_answer_records::succeeded());
}

Response folder_access_explore_route(routes::RouteContext& context, const http::Request& request) {
  auto query = http::query_params<system_records::ExploreQuery>(request);
  if (!query) return Response::from(query.error());
  // The token is compared before any work is queued, so a request with the wrong one starts no
  // scan.
  if (!folder_access_token::matches(query->token, context.state->folder_access_token))
    return error_response({PhotoError::Kind::Forbidden, "Invalid FDA token"});
  // The values are given by position, so their order must match the struct's fields. A query with
  // only a path and a token scans to depth 2 with a limit of 4000 tokens, without sizes and from
  // offset 0.
  folder_explore::ExploreRequest explore{
      query->path, query->max_tokens.value_or(4000), query->depth.value_or(2),
      query->compute_sizes.value_or(false), query->offset.value_or(0)};
  return Response::deferred([explore = std::move(explore)](http::Answer answer) {
    blocking::run_then(
        [explore]() -> Result<std::string> {
          try {
            // The path guard goes in as a callback, so the scan can put the paths it comes to
            // under the same rules as the agents' tools.
            return folder_explore::explore_scan(explore, [](std::string_view path) {
              return tool_path_guard::check_tool_path(path);
            });
          } catch (const std::exception& e) {
            // An exception becomes an ordinary failed result, so the callback below treats it like
            // an error that the scan returned itself.
            return fail("Task failed: {}", e.what());
          }
        },
        [answer](Result<std::string> page) {
          if (page)
            answer(Response::text(std::move(*page), 200));
          else
            answer(error_response({PhotoError::Kind::Internal, page.error().display()}));
        });
  });
}

}  // namespace qm::routes_photos
