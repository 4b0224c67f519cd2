/*
 * One constant table of tools feeds the listing, routing and running of MCP tool calls. new_server
 * turns the table into a server: it drops rows without a handler and, under the default filter,
 * rows of groups that are not offered, then sorts the rest by name. list_tools and call_tool work
 * on that server's routes, while tool_group and catalogue read the whole table and so also know
 * tools that a server does not route. A call passes from call_tool through find_tool to the row's
 * handler. The binary search in find_tool depends on the sort in new_server.
 */
#include "mcp/mcp_server.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "mcp/company_lookup_params.hpp"
#include "mcp/param_schema.hpp"
#include "mcp/tool_call.hpp"
#include "mcp/tool_descriptions.hpp"
#include "mcp/tool_params_core.hpp"
#include "mcp/tool_params_frontend.hpp"
#include "mcp/tool_params_identities.hpp"
#include "mcp/tool_params_life_archive.hpp"
#include "mcp/tool_params_maps.hpp"
#include "mcp/tool_params_period_close.hpp"
#include "mcp/tool_params_studios.hpp"
#include "mcp/tool_params_time_logs.hpp"
#include "mcp/tool_params_transcriptions.hpp"
#include "mcp/tool_params_workstreams.hpp"
#include "mcp/tools_assets.hpp"
#include "mcp/tools_bug_report.hpp"
#include "mcp/tools_config.hpp"
#include "mcp/tools_daemon.hpp"
#include "mcp/tools_films.hpp"
#include "mcp/tools_entities.hpp"
#include "mcp/tools_frontend.hpp"
#include "mcp/tools_identities.hpp"
#include "mcp/tools_maps.hpp"
#include "mcp/tools_period_close.hpp"
#include "mcp/tools_photos.hpp"
#include "mcp/tools_questions.hpp"
#include "mcp/tools_rounds.hpp"
#include "mcp/tools_searches.hpp"
#include "mcp/tools_sources.hpp"
#include "mcp/tools_studios.hpp"
#include "mcp/tools_time_logs.hpp"
#include "mcp/tools_timeline.hpp"
#include "mcp/tools_vault_files.hpp"
#include "mcp/tools_workstreams.hpp"

namespace qm {

// Binary search by name, valid only while tool_router is sorted with the same comparison;
// new_server sorts it once after the last route is added. The returned pointer refers to an
// element of tool_router, so it must not be kept beyond a change to the router or the end of the
// server.
const ToolRoute* McpServer::find_tool(std::string_view name) const {
  auto it =
      std::lower_bound(tool_router.begin(), tool_router.end(), name,
                       [](const ToolRoute& route, std::string_view n) { return route.name < n; });
  // lower_bound gives the first route whose name is not less than the one asked for, which need
  // not be a match. Asked for "get_a" it stops at get_asset, and the comparison of names turns
  // that into nullptr. A name after the last route gives end(), which must be ruled out before it
  // is dereferenced.
  return it != tool_router.end() && it->name == name ? &*it : nullptr;
}

namespace mcp_server {
namespace {

using tool_call::with_record;
using tool_call::without_record;
using enum ToolGroup;

// Sent to the client in the initialize answer. The text mentions tools by name and nothing checks
// them against the catalogue, so renaming or withdrawing one of these tools means editing this
// text too. It stays the same whichever ToolFilter built the server.
constexpr std::string_view kInstructions =
    "Quillmere MCP server — access to the app's SQLite registry index, identity/source management, configuration, and logs. Use query_assets for custom SQL OR for filter-built queries (date_from/date_to/person/caption_contains/item_type/identity_id/has_location/device_make/device_model). Use search_captions for FTS5 full-text search across caption + transcription + ocr_text. Use get_stats for overview, search_transcriptions to find voice memos by content. Use create_identity, add_cloud_source, add_device_source to set up sources. Use update_config to change app settings.";

// Gives each parameter type a plain function whose address fits in a catalogue row. The table can
// be constexpr because it holds this address and not the schema itself: a nlohmann::json value
// could not live in a constexpr table.
template <class P>
const nlohmann::json& schema() {
  // The reference is handed on without a copy, and callers here copy the schema into their own
  // answer.
  return param_schema::schema_of<P>();
}

// One row per catalogued tool, in registration order: its name, group,
// parameters' schema and handler; its description is the tool's paragraph in
// tool_descriptions.md. A row without a handler is catalogued but not
// offered: its body belongs to a part of the system that is not built yet,
// and offering it is giving it its handler here.
struct CatalogueEntry {
  // The name a client calls, and the key for find_tool and tool_group, so it must be unique in the
  // table. It need not match the handler's name: zel_map runs tools_maps::revenue_map. The array's
  // length is written out, so a new row must raise the 83; with too many rows it does not compile,
  // and with too few the spare rows would be listed by catalogue under empty names.
  std::string_view name;
  // Decides whether the default filter routes the tool, and is shown as a number in the catalogue
  // record. Moving a row to Maps or Workstreams withdraws the tool from clients without touching
  // its handler.
  ToolGroup group;
  // A row names its parameter type twice, here and in with_record, and the two must agree, or
  // clients are told one shape while the handler reads another. Tools without parameters pair
  // no_params_schema with without_record. A row that has a handler needs a schema too, because
  // list_tools calls it without a check.
  SchemaGetter input_schema = nullptr;
  // Left null in three rows: send_favour, submit_bug_report and open_review. Their schemas are
  // given all the same, so catalogue shows them in full.
  ToolHandler handler = nullptr;
};

// clang-format off
constexpr std::array<CatalogueEntry, 83> kCatalogue = {{
    {"query_assets", Core, schema<QueryAssetsParams>, with_record<QueryAssetsParams, tools_assets::query_assets>},
    {"month_timeline", LifeArchive, schema<MonthTimelineParams>, with_record<MonthTimelineParams, tools_timeline::month_timeline>},
    {"render_film", LifeArchive, schema<RenderFilmParams>, with_record<RenderFilmParams, tools_films::render_film>},
    {"get_asset", Core, schema<GetAssetParams>, with_record<GetAssetParams, tools_assets::get_asset>},
    {"get_stats", Core, param_schema::no_params_schema, without_record<tools_assets::get_stats>},
    {"search_transcriptions", Transcriptions, schema<SearchTranscriptionsParams>, with_record<SearchTranscriptionsParams, tools_searches::search_transcriptions>},
    {"list_recent_items", Core, schema<ListRecentItemsParams>, with_record<ListRecentItemsParams, tools_searches::list_recent_items>},
    {"get_pending_items", Core, param_schema::no_params_schema, without_record<tools_searches::get_pending_items>},
    {"vault_sync", Core, schema<VaultSyncParams>, with_record<VaultSyncParams, tools_daemon::vault_sync>},
    {"local_llm_status", LifeArchive, schema<LocalLlmStatusParams>, with_record<LocalLlmStatusParams, tools_daemon::local_llm_status>},
    {"local_llm_unload", LifeArchive, schema<LocalLlmUnloadParams>, with_record<LocalLlmUnloadParams, tools_daemon::local_llm_unload>},
    {"read_app_logs", Core, schema<ReadAppLogsParams>, with_record<ReadAppLogsParams, tools_daemon::read_app_logs>},
    {"search_by_person", LifeArchive, schema<SearchByPersonParams>, with_record<SearchByPersonParams, tools_searches::search_by_person>},
    {"search_by_location", LifeArchive, schema<SearchByLocationParams>, with_record<SearchByLocationParams, tools_searches::search_by_location>},
    {"get_people_stats", LifeArchive, param_schema::no_params_schema, without_record<tools_searches::get_people_stats>},
    {"get_location_stats", LifeArchive, param_schema::no_params_schema, without_record<tools_searches::get_location_stats>},
    {"search_ocr", LifeArchive, schema<SearchOcrParams>, with_record<SearchOcrParams, tools_searches::search_ocr>},
    {"search_captions", LifeArchive, schema<SearchCaptionsParams>, with_record<SearchCaptionsParams, tools_searches::search_captions>},
    {"list_identities", Identities, param_schema::no_params_schema, without_record<tools_identities::list_identities>},
    {"create_identity", Identities, schema<CreateIdentityParams>, with_record<CreateIdentityParams, tools_identities::create_identity>},
    // The working tools, the books, rounds and review tools and support.
    {"add_cloud_source", Identities, schema<AddCloudSourceParams>, with_record<AddCloudSourceParams, tools_sources::add_cloud_source>},
    {"add_device_source", Identities, schema<AddDeviceSourceParams>, with_record<AddDeviceSourceParams, tools_sources::add_device_source>},
    {"detect_volumes", Identities, param_schema::no_params_schema, without_record<tools_sources::detect_volumes>},
    {"remove_cloud_source", Identities, schema<RemoveSourceParams>, with_record<RemoveSourceParams, tools_sources::remove_cloud_source>},
    {"remove_device_source", Identities, schema<RemoveSourceParams>, with_record<RemoveSourceParams, tools_sources::remove_device_source>},
    {"set_active_identity", Identities, schema<SetActiveIdentityParams>, with_record<SetActiveIdentityParams, tools_sources::set_active_identity>},
    {"update_config", Core, schema<UpdateConfigParams>, with_record<UpdateConfigParams, tools_config::update_config>},
    {"explore_path", Core, schema<ExplorePathParams>, with_record<ExplorePathParams, tools_frontend::explore_path>},
    {"eval_frontend", Frontend, schema<EvalFrontendParams>, with_record<EvalFrontendParams, tools_frontend::eval_frontend>},
    {"screenshot_frontend", Frontend, param_schema::no_params_schema, without_record<tools_frontend::screenshot_frontend>},
    {"attach_photo", LifeArchive, schema<AttachPhotoParams>, with_record<AttachPhotoParams, tools_photos::attach_photo>},
    {"attach_photos", LifeArchive, schema<AttachPhotosParams>, with_record<AttachPhotosParams, tools_photos::attach_photos>},
    {"reveal_in_photos", LifeArchive, schema<RevealInPhotosParams>, with_record<RevealInPhotosParams, tools_photos::reveal_in_photos>},
    {"export_asset", LifeArchive, schema<ExportAssetParams>, with_record<ExportAssetParams, tools_photos::export_asset>},
    {"find_vault_files", Core, schema<FindVaultFilesParams>, with_record<FindVaultFilesParams, tools_vault_files::find_vault_files>},
    {"signal_run_complete", Core, param_schema::no_params_schema, without_record<tools_vault_files::signal_run_complete>},
    {"list_people_entities", LifeArchive, param_schema::no_params_schema, without_record<tools_entities::list_people_entities>},
    {"list_places_entities", LifeArchive, param_schema::no_params_schema, without_record<tools_entities::list_places_entities>},
    {"list_group_entities", LifeArchive, param_schema::no_params_schema, without_record<tools_entities::list_group_entities>},
    {"get_entity", LifeArchive, schema<GetEntityParams>, with_record<GetEntityParams, tools_entities::get_entity>},
    {"update_entity", LifeArchive, schema<UpdateEntityFieldParams>, with_record<UpdateEntityFieldParams, tools_entities::update_entity>},
    {"update_entity_notes", LifeArchive, schema<UpdateEntityNotesParams>, with_record<UpdateEntityNotesParams, tools_entities::update_entity_notes>},
    {"parse_tslog", TimeLogs, schema<ParseTslogParams>, with_record<ParseTslogParams, tools_time_logs::parse_tslog>},
    {"get_config", Core, param_schema::no_params_schema, without_record<tools_config::get_config>},
    {"ask_question", Core, schema<AskQuestionParams>, with_record<AskQuestionParams, tools_questions::ask_question>},
    {"answer_question", Core, schema<AnswerQuestionParams>, with_record<AnswerQuestionParams, tools_questions::answer_question>},
    {"set_language", Core, schema<SetLanguageParams>, with_record<SetLanguageParams, tools_config::set_language>},
    {"set_favour_asks", Core, schema<SetFavourAsksParams>, with_record<SetFavourAsksParams, tools_period_close::set_favour_asks>},
    {"send_favour", Core, schema<SendFavourParams>},
    {"dismiss_question", Core, schema<DismissQuestionParams>, with_record<DismissQuestionParams, tools_questions::dismiss_question>},
    {"list_open_questions", Core, schema<ListQuestionsParams>, with_record<ListQuestionsParams, tools_questions::list_open_questions>},
    {"preview_bug_report", Core, schema<PreviewBugReportParams>, with_record<PreviewBugReportParams, tools_bug_report::preview_bug_report>},
    {"submit_bug_report", Core, schema<SubmitBugReportParams>},
    {"period_close_set_phase", PeriodClose, schema<PeriodCloseSetPhaseParams>, with_record<PeriodCloseSetPhaseParams, tools_period_close::period_close_set_phase>},
    {"period_close_mark_sent", PeriodClose, schema<PeriodCloseMarkSentParams>, with_record<PeriodCloseMarkSentParams, tools_period_close::period_close_mark_sent>},
    {"period_close_round_scope", PeriodClose, param_schema::no_params_schema, without_record<tools_period_close::period_close_round_scope>},
    {"zel_map", Maps, schema<RevenueMapParams>, with_record<RevenueMapParams, tools_maps::revenue_map>},
    {"create_map", Maps, schema<CreateMapParams>, with_record<CreateMapParams, tools_maps::create_map>},
    {"create_studio", Studios, schema<CreateStudioParams>, with_record<CreateStudioParams, tools_studios::create_studio>},
    {"studio_brief", Studios, schema<StudioBriefParams>, with_record<StudioBriefParams, tools_studios::studio_brief>},
    {"list_areas", Workstreams, schema<ListAreasParams>, with_record<ListAreasParams, tools_workstreams::list_areas>},
    {"create_workstream", Workstreams, schema<CreateWorkstreamParams>, with_record<CreateWorkstreamParams, tools_workstreams::create_workstream>},
    {"workstream_job", Workstreams, schema<WorkstreamJobParams>, with_record<WorkstreamJobParams, tools_workstreams::workstream_job>},
    {"week_ahead_calendar", Workstreams, schema<WeekAheadCalendarParams>, with_record<WeekAheadCalendarParams, tools_workstreams::week_ahead_calendar>},
    {"archive_map", Maps, schema<ArchiveMapParams>, with_record<ArchiveMapParams, tools_maps::archive_map>},
    {"zel_review", Maps, schema<RevenueMapReviewParams>, with_record<RevenueMapReviewParams, tools_maps::review_outgoing>},
    {"zel_companies", Maps, company_lookup_params::schema, with_record<CompanyLookupParams, tools_maps::look_up_companies>},
    {"period_close_write_round", PeriodClose, schema<PeriodCloseRoundParams>, with_record<PeriodCloseRoundParams, tools_period_close::period_close_write_round>},
    {"period_close_list_books", PeriodClose, param_schema::no_params_schema, without_record<tools_period_close::period_close_list_books>},
    {"period_close_create_books", PeriodClose, schema<PeriodCloseCreateBooksParams>, with_record<PeriodCloseCreateBooksParams, tools_period_close::period_close_create_books>},
    {"list_sets", PeriodClose, param_schema::no_params_schema, without_record<tools_period_close::list_sets>},
    {"create_set", PeriodClose, schema<CreateSetParams>, with_record<CreateSetParams, tools_period_close::create_set>},
    {"period_close_record", PeriodClose, schema<PeriodCloseRecordParams>, with_record<PeriodCloseRecordParams, tools_period_close::period_close_record>},
    {"period_close_upsert_material", PeriodClose, schema<PeriodCloseUpsertMaterialParams>, with_record<PeriodCloseUpsertMaterialParams, tools_period_close::period_close_upsert_material>},
    {"period_close_upsert_deliverable", PeriodClose, schema<PeriodCloseUpsertDeliverableParams>, with_record<PeriodCloseUpsertDeliverableParams, tools_period_close::period_close_upsert_deliverable>},
    {"trigger_dreamer", Core, schema<TriggerDreamerParams>, with_record<TriggerDreamerParams, tools_rounds::trigger_dreamer>},
    {"schedule_round", Core, schema<ScheduleRoundParams>, with_record<ScheduleRoundParams, tools_rounds::schedule_round>},
    {"round_status", Core, schema<RoundStatusParams>, with_record<RoundStatusParams, tools_rounds::round_status>},
    {"open_review", Core, schema<OpenReviewParams>},
    {"open_transcription", Transcriptions, schema<OpenTranscriptionParams>, with_record<OpenTranscriptionParams, tools_daemon::open_transcription>},
    {"send_dreamer_message", Core, schema<SendDreamerMessageParams>, with_record<SendDreamerMessageParams, tools_rounds::send_dreamer_message>},
    {"request_captions", LifeArchive, schema<RequestCaptionsParams>, with_record<RequestCaptionsParams, tools_daemon::request_captions>},
    {"rescan_photos", LifeArchive, param_schema::no_params_schema, without_record<tools_daemon::rescan_photos>},
}};
// clang-format on

}  // namespace

// Reads the catalogue and not a server's routes, so it also answers for tools that are not offered
// or have no handler: send_favour gives Core although no server routes it.
ToolGroup tool_group(std::string_view name) {
  // A plain scan, because the table is in registration order and not sorted by name. If a name
  // stood in two rows, the first would decide the group.
  for (const auto& entry : kCatalogue)
    if (entry.name == name) return entry.group;
  // is_offered is true for Uncatalogued, as it excludes only the maps and the workstreams. A
  // caller holding an arbitrary name must therefore compare with Uncatalogued before asking
  // whether its group is offered.
  return ToolGroup::Uncatalogued;
}

// Builds the routes once; afterwards they are only read by the functions here. Of the 83 rows,
// three have no handler and nine belong to Maps or Workstreams, so the default filter routes 71
// tools and EveryGroup routes 80.
McpServer new_server(std::filesystem::path registry_path, std::filesystem::path registry_dir,
                     std::filesystem::path config_path, std::filesystem::path log_path, ToolFilter filter) {
  // The paths are matched to McpServer's members by position. All four arguments have the same
  // type, so a swap of two of them here may well compile unnoticed. The remaining members start
  // out empty.
  McpServer server{std::move(registry_path),
                   std::move(registry_dir),
                   std::move(config_path),
                   std::move(log_path),
                   {},
                   {},
                   {}};
  for (const auto& entry : kCatalogue) {
    // Comes before the filter, so even EveryGroup leaves out a row without a handler. call_tool
    // relies on this: it calls the route's handler without a null check.
    if (entry.handler == nullptr) continue;
    // With EveryGroup the first half is false and no group is looked at. Otherwise a tool such as
    // list_areas, in Workstreams, is skipped here, which hides it from tools/list and makes a call
    // to it fail as not found.
    if (filter == ToolFilter::OfferedGroups && !is_offered(tool_group(entry.name))) continue;
    server.tool_router.push_back(
        {entry.name, tool_descriptions::of(entry.name), entry.input_schema, entry.handler});
  }
  // Rows arrive in registration order, with query_assets ahead of month_timeline, and this puts
  // them in name order. Without it find_tool would miss tools that are present. It must stay after
  // the loop, and its comparison must stay the one lower_bound uses.
  std::sort(server.tool_router.begin(), server.tool_router.end(),
            [](const ToolRoute& a, const ToolRoute& b) { return a.name < b.name; });
  return server;
}

// The server argument is unused: every server gives the same answer, whatever its filter.
// initialize_answer in the session then replaces protocolVersion when the client asks for an older
// one.
nlohmann::json server_info(const McpServer&) {
  // nlohmann::json reads a braced list as an object when each of its elements is a pair starting
  // with a string, which is how these nested braces become objects. The empty tools object
  // announces that tools are supported, with no further options.
  return {{"protocolVersion", kProtocolVersion},
          {"capabilities", {{"tools", nlohmann::json::object()}}},
          {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}},
          {"instructions", kInstructions}};
}

// Takes no server and applies no filter, so its list is longer than the one from list_tools, and
// it keeps the order of the table where list_tools goes by name.
nlohmann::json catalogue() {
  nlohmann::json tools = nlohmann::json::array();
  for (const auto& entry : kCatalogue) {
    // The group is written as its number: query_assets gets 0 and create_studio gets 6.
    // Renumbering ToolGroup therefore changes this record.
    nlohmann::json tool = {{"name", entry.name},
                           {"description", tool_descriptions::of(entry.name)},
                           {"group", std::to_underlying(entry.group)}};
    // A row without a schema leaves the key out altogether, where a null would be a value the
    // reader has to handle. Calling a null getter would crash.
    if (entry.input_schema != nullptr) tool["inputSchema"] = entry.input_schema();
    tools.push_back(std::move(tool));
  }
  return tools;
}

// Lists what call_tool can run on the same server, since both read tool_router. The order by name
// comes from the sort in new_server, so it does not shift when rows are moved in the table.
nlohmann::json list_tools(const McpServer& server) {
  nlohmann::json tools = nlohmann::json::array();
  // Unlike catalogue, this leaves out the group, and it calls the schema getter directly because a
  // routed row is expected to have one.
  for (const auto& route : server.tool_router)
    tools.push_back({{"name", route.name},
                     {"description", route.description},
                     {"inputSchema", route.input_schema()}});
  // The array is wrapped in an object under "tools", the shape a tools/list result has in MCP.
  return {{"tools", std::move(tools)}};
}

// Runs the handler on the calling thread and returns when it is done. The session calls this from
// one thread per call, so several handlers can be at work on the same const server at once. The
// arguments may be a JSON null, which is what the session passes when the client sent none.
ToolOutcome call_tool(const McpServer& server, std::string_view name,
                      const nlohmann::json& arguments) {
  const ToolRoute* route = server.find_tool(name);
  // A tool that is catalogued but not routed gets the same answer as an unknown name, so under the
  // default filter zel_map is simply not found. The error is returned as a value, the other half
  // of ToolOutcome, and the session turns it into an error line.
  if (route == nullptr) return RpcError{kRpcInvalidParams, "tool not found", std::nullopt};
  return route->handler(server, arguments);
}

}  // namespace mcp_server
}  // namespace qm
