#include "mcp/mcp_server.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "mcp/param_schema.hpp"
#include "mcp/tool_call.hpp"
#include "mcp/tool_params.hpp"
#include "mcp/tool_params_catalogued.hpp"
#include "mcp/tool_params_working.hpp"
#include "mcp/tools_assets.hpp"
#include "mcp/tools_daemon.hpp"
#include "mcp/tools_identities.hpp"
#include "mcp/tools_searches.hpp"
#include "mcp/zel_companies_params.hpp"

namespace qm {

const ToolRoute* McpServer::find_tool(std::string_view name) const {
  auto it =
      std::lower_bound(tool_router.begin(), tool_router.end(), name,
                       [](const ToolRoute& route, std::string_view n) { return route.name < n; });
  return it != tool_router.end() && it->name == name ? &*it : nullptr;
}

namespace mcp_server {
namespace {

using tool_call::with_record;
using tool_call::without_record;

constexpr std::string_view kInstructions =
    "Quillmere MCP server — access to the app's SQLite registry index, identity/source management, configuration, and logs. Use query_assets for custom SQL OR for filter-built queries (date_from/date_to/person/caption_contains/item_type/identity_id/has_location/device_make/device_model). Use search_captions for FTS5 full-text search across caption + transcription + ocr_text. Use get_stats for overview, search_transcriptions to find voice memos by content. Use create_identity, add_cloud_source, add_device_source to set up sources. Use update_config to change app settings.";

template <class P>
const nlohmann::json& schema() {
  return param_schema::schema_of<P>();
}

// One row per catalogued tool, in registration order. A row without a handler
// is catalogued but not offered: its body belongs to a part of the system
// that is not built yet, and offering it is giving it its handler here.
struct CatalogueEntry {
  std::string_view name;
  std::uint8_t group;
  std::string_view description = {};
  SchemaGetter input_schema = nullptr;
  ToolHandler handler = nullptr;
};

// clang-format off
constexpr std::array<CatalogueEntry, 83> kCatalogue = {{
    {"query_assets", 0,
     "Run a read-only SQL SELECT query against the SQLite registry index. The registry_items table contains: file_path (TEXT PK), item_type (TEXT: photo/video/voice_memo/time_entry), captured_at (INTEGER epoch seconds — use datetime(captured_at, 'unixepoch') for dates), status (TEXT), visual_status (TEXT), audio_status (TEXT), photo_uuid (TEXT), media_type (TEXT), is_favorite (INTEGER 0/1), is_hidden (INTEGER 0/1), caption (TEXT, English regardless of source language — VLM convention), caption_model (TEXT, e.g. 'openbmb/minicpm-o4.5' — filter to find pre-/post-model-change captions), caption_retry_after (INTEGER epoch seconds — set when a transient PhotoKit failure put the asset on cooldown), transcription (TEXT, in the original spoken language), voice_source (TEXT), source_file (TEXT), transcript_only (INTEGER 0/1), time_client (TEXT), time_project (TEXT), time_category (TEXT), time_hours (REAL), time_text (TEXT), time_log_name (TEXT), identity_id (TEXT), source_type (TEXT), source_name (TEXT), life_domains (TEXT), file_mtime (INTEGER), indexed_at (TEXT), triage_status (TEXT: pending/done/failed), triage_is_task (INTEGER 0/1), triage_urgency (TEXT: now/soon/someday), triage_needs_claude (INTEGER 0/1), triage_extracted_task (TEXT), people (TEXT: comma-separated names), latitude (REAL), longitude (REAL; both NULL when the photo has no coordinate, and then no_location = 1), locality (TEXT: city name), country (TEXT), location_name (TEXT: the place name Photos gives it, e.g. 'Home', 'Stockholm'), albums (TEXT: comma-separated album names), device_make (TEXT: camera manufacturer from EXIF, e.g. 'Apple'), device_model (TEXT: camera model, e.g. 'iPhone 12 Pro'), utc_offset (INTEGER: seconds east of UTC where it was taken; local time = captured_at + utc_offset), time_zone (TEXT), live_photo (INTEGER 0/1: its video is at the daemon's GET /photos/<photo_uuid>/live), origin (TEXT: camera, screenshot, whatsapp, messages, airdrop, app, imported, unknown), origin_app (TEXT: the app that saved it, e.g. 'WhatsApp'), received (INTEGER 0/1: sent to the person or saved from an app, not taken by them). A cut answer ends with a note saying more rows match. Only SELECT/WITH queries allowed. Two modes: (1) Pass `query` for full SQL control. (2) Omit `query` and pass structured filters (date_from, date_to, person, caption_contains, item_type, identity_id, has_location, device_make, device_model) and the tool builds a safe SELECT with the right WHERE/ORDER BY. Cannot combine — structured filters are ignored when `query` is set. Optional GPS radius filter: pass latitude, longitude, and radius_meters to post-filter results by Haversine distance. Adds a distance_m column to results. Combine with either mode.",
     schema<QueryAssetsParams>, with_record<QueryAssetsParams, tools_assets::query_assets>},
    {"month_timeline", 1,
     "A month laid out by day and hour, before writing about it: per day the photos, videos, voice memos, work-log entries and breadcrumbs (by source), the places, first and last trace, `hours` (24 letters: p photo/video, v voice memo, w work log, b breadcrumb, . nothing), and `gaps`: waking stretches (08-22) of 2 h or more with no photo, video or memo on a day that has some, each with what the other trails say about it (`traces`; empty means only the person knows). Also `empty_days`, `sources_this_month`, and `not_connected`: breadcrumb sources the app could read but this person has not connected.",
     schema<MonthTimelineParams>},
    {"render_film", 1,
     "Render a memory film from an edit list with the app's own ffmpeg: a master MP4 at `out` (H.264, faststart), a chat copy `<out stem>-chat.mp4` (720p, under 16 MB) and a poster `<out stem>.jpg`. Give `edl` (the object) or `edl_path` (a vault-relative JSON file). The edit list: {out (vault-relative .mp4), width 1080, height 1920, fps 30, style calm|cut, shots: [...], music (audio file, faded, ends with the film, ducked under clip sound), music_db -10, end_line (over the last 2 s), font (font file)}. Each shot is exactly one of {photo: <photo_uuid>}, {file: <image path>}, {clip: <video or Live Photo uuid, or a video file>, from: <s>, sound: true|false}, or {card: {title, lines: [...]}, background: \"#1d1b19\"}, with seconds, motion push|pull|pan-left|pan-right|none (stills; default push, 1.00→1.09 calm, 1.04→1.18 cut), focus [x, y] (0..1 of the upright photo, default centre), caption, tag (\"SATURDAY 14:37 · TÄBY\", top pill) and transition cut|dissolve (how the shot enters; dissolve 0.7 s). Photos come out upright; a photo much wider than the frame is shown whole over a blurred copy of itself; HDR clips are made SDR; loudness about -17 LUFS. A photo that cannot be read is skipped with a warning. Returns the paths, seconds, sizes, ffmpeg time and `warnings` (skipped shots, text shorter than its reading time, 0.5 s + 0.3 s a word). Takes about as long as the film or longer.",
     schema<RenderFilmParams>},
    {"get_asset", 0,
     "Search for a specific asset by file path substring or transcription content. Returns full row data as JSON.",
     schema<GetAssetParams>, with_record<GetAssetParams, tools_assets::get_asset>},
    {"get_stats", 0,
     "Get summary statistics of the registry index: counts by item type, processing status, and account.",
     param_schema::no_params_schema, without_record<tools_assets::get_stats>},
    {"search_transcriptions", 3,
     "Full-text search in voice memo transcriptions. Returns file_path, captured_at, and matching transcription text. First opens the app in the background if it is not running and checks Apple Voice Memos for new recordings; a memo recorded minutes ago may still be transcribing.",
     schema<SearchTranscriptionsParams>,
     with_record<SearchTranscriptionsParams, tools_searches::search_transcriptions>},
    {"list_recent_items", 0,
     "List items added or modified recently. Returns items sorted by file modification time. First makes the library current: opens the app in the background if it is not running, and checks Apple Voice Memos for new recordings (new ones arrive as pending transcriptions).",
     schema<ListRecentItemsParams>, with_record<ListRecentItemsParams, tools_searches::list_recent_items>},
    {"get_pending_items", 0,
     "List items with pending or incomplete processing. Shows items where status, visual_status, or audio_status indicates work remaining. First opens the app in the background if it is not running and checks Apple Voice Memos.",
     param_schema::no_params_schema, without_record<tools_searches::get_pending_items>},
    {"vault_sync", 0,
     "Sync this vault with its git remote NOW and say what happened: the app commits what is waiting, fetches, merges (never rebases) and pushes. Use this instead of git pull, git rebase or git push in the vault: the app is the only thing that pulls and pushes it, so its own commits never race a pull. Waits for the result (up to a few minutes when files go to Git LFS).",
     schema<VaultSyncParams>, with_record<VaultSyncParams, tools_daemon::vault_sync>},
    {"local_llm_status", 1,
     "Is a local AI model loaded in memory? SwiftLM (the photo captioner, ~24 GB on a 64 GB Mac) and the bundled Ollama's models, how long SwiftLM has been idle (it unloads itself after five idle minutes), and any hold. Check it before a heavy local job such as ACE-Step music.",
     schema<LocalLlmStatusParams>, with_record<LocalLlmStatusParams, tools_daemon::local_llm_status>},
    {"local_llm_unload", 1,
     "Free the local AI model's memory NOW, before a heavy local job (ACE-Step music, a big render): stops SwiftLM, unloads the bundled Ollama's models, and keeps both unloaded (captions paused) for hold_minutes (default 15, max 120). hold_minutes 0 ends a hold early. Answers with what is still loaded.",
     schema<LocalLlmUnloadParams>, with_record<LocalLlmUnloadParams, tools_daemon::local_llm_unload>},
    {"read_app_logs", 0,
     "Read the last N lines of this app's own log and of the background daemon's log (daemon.log), from the app's log folder on this platform. Useful for troubleshooting without needing terminal access.",
     schema<ReadAppLogsParams>, with_record<ReadAppLogsParams, tools_daemon::read_app_logs>},
    {"search_by_person", 1,
     "Search for photos containing a specific person. Searches the 'people' column (comma-separated names) in registry_items. Returns file_path, captured_at, people, location_name, locality, and caption.",
     schema<SearchByPersonParams>, with_record<SearchByPersonParams, tools_searches::search_by_person>},
    {"search_by_location", 1,
     "Search for photos at a specific location. Searches both location_name (semantic places like 'Home') and locality (cities like 'Stockholm'). Returns file_path, captured_at, location_name, locality, country, people, and caption.",
     schema<SearchByLocationParams>, with_record<SearchByLocationParams, tools_searches::search_by_location>},
    {"get_people_stats", 1,
     "Get photo counts per person. Returns a list of all known people and how many photos they appear in, sorted by count.",
     param_schema::no_params_schema, without_record<tools_searches::get_people_stats>},
    {"get_location_stats", 1,
     "Get photo counts per location. Returns location_name and locality with photo counts, sorted by count. location_name is a semantic place (e.g. 'Home'), locality is a city (e.g. 'Stockholm').",
     param_schema::no_params_schema, without_record<tools_searches::get_location_stats>},
    {"search_ocr", 1,
     "Search for text found in photos via OCR (Apple Vision). Searches the ocr_text column. Returns file_path, captured_at, and matching OCR text.",
     schema<SearchOcrParams>, with_record<SearchOcrParams, tools_searches::search_ocr>},
    {"search_captions", 1,
     "Full-text search across caption + transcription + ocr_text using the FTS5 mirror (registry_fts). Faster than LIKE-based search_transcriptions / search_ocr for short tokens, and supports FTS5 query syntax: phrase search (\"foo bar\"), prefix (foo*), proximity (NEAR(a b, 5)), column scoping (caption:sunset), and boolean ops (AND/OR/NOT). Captions are English (VLM convention) regardless of source language; transcriptions are in the original spoken language. Returns the matched file_path, captured_date, item_type, and a snippet from each column with the match highlighted.",
     schema<SearchCaptionsParams>, with_record<SearchCaptionsParams, tools_searches::search_captions>},
    {"list_identities", 2,
     "List all configured identities with their cloud and device sources. Shows which identity is active and what sources are connected.",
     param_schema::no_params_schema, without_record<tools_identities::list_identities>},
    {"create_identity", 2,
     "Create a new identity (person or group). An identity is a stable label that owns sources. Example: create_identity(id: 'ludra-personal', display_name: 'Ludra (Personal)'). The first identity is automatically set as active and default.",
     schema<CreateIdentityParams>, with_record<CreateIdentityParams, tools_identities::create_identity>},
    // The working tools, the books, rounds and review tools and support.
    {"add_cloud_source", 2,
     "Add a cloud source (iCloud, Google Drive, etc.) to an identity.",
     schema<AddCloudSourceParams>}, {"add_device_source", 2,
     "Add a device source (external drive, USB, etc.) to an identity. It creates the Registry folders for each partition; a partition's volume UUID lets the device be recognised when it is plugged in. Example: add_device_source(identity_id: 'ludra-personal', device_name: 'purple-hd', label: 'Purple External HD', partitions: [{name: 'main', mount_point: '/media/purple'}]).",
     schema<AddDeviceSourceParams>}, {"detect_volumes", 2,
     "Detect mounted volumes (external drives, USB sticks) that could be added as device sources.",
     param_schema::no_params_schema}, {"remove_cloud_source", 2,
     "Remove a cloud source by its ID.",
     schema<RemoveSourceParams>},
    {"remove_device_source", 2,
     "Remove a device source by its ID.",
     schema<RemoveSourceParams>}, {"set_active_identity", 2,
     "Set the active identity. All new assets are associated with the active identity.",
     schema<SetActiveIdentityParams>}, {"update_config", 0,
     "Update app configuration fields. Pass a JSON object of the fields to change in `updates`; it is merged into the current configuration. Example: update_config(updates: {whisper_model: 'large-v3-turbo', vlm_provider: 'ollama'}).",
     schema<UpdateConfigParams>}, {"explore_path", 0,
     "Explore a filesystem path breadth-first.",
     schema<ExplorePathParams>},
    {"eval_frontend", 7,
     "Evaluate JavaScript in the running desktop app's web view. The answer is {ok: true, value: ...} or {ok: false, error: ...}; the desktop app must be running.",
     schema<EvalFrontendParams>}, {"screenshot_frontend", 7,
     "Take a screenshot of the screen and return it as a base64 PNG image.",
     param_schema::no_params_schema}, {"attach_photo", 1,
     "Attach a photo to this conversation as image content so Claude can examine it. The image enters the model's context, not necessarily the person's screen: to show a photo to the person use `reveal_in_photos`. Find photo ids with `query_assets`, `search_by_person`, `search_by_location` or `search_ocr`. The image is a 600×600 JPEG thumbnail served through the running daemon; when the app is not running the call fails with a hint to start it. For several photos prefer `attach_photos`.",
     schema<AttachPhotoParams>}, {"attach_photos", 1,
     "Attach multiple photos to the conversation in one call. The same semantics as `attach_photo`, at most 10 photo ids a call; an error for one photo comes back as a text item among the images, so the call does not fail as a whole.",
     schema<AttachPhotosParams>},
    {"reveal_in_photos", 1,
     "Reveal a photo in the macOS Photos.app so the *user* can see it full-resolution with all its native metadata (EXIF, location, albums, edit history). It brings the photo application forward and selects the photo: the tool for \"show me this photo\", where `attach_photo` is for your own look. The first call may take a few seconds; where a photo is a file, the file manager opens with the file selected.",
     schema<RevealInPhotosParams>}, {"export_asset", 1,
     "Export a photo's *original* image file to disk — the full-resolution, byte-for-byte original (typically HEIC or JPEG) as stored in the Photos library, NOT the downscaled thumbnail attach_photo puts in context. The tool for getting a receipt or document as a real file: find the id with `search_ocr`, `query_assets` or `search_captions` (the `photo_uuid` column). `dest_path` chooses where the file lands (parent folders are created); without it the file goes to an exports folder in the cache. The extension is taken from the image bytes.",
     schema<ExportAssetParams>}, {"find_vault_files", 0,
     "Find files anywhere under the vault by filename glob and/or path substring, recursively and with NO depth limit.",
     schema<FindVaultFilesParams>}, {"signal_run_complete", 0,
     "Signal that this background session has COMPLETELY finished its run — every file written, every question asked.",
     param_schema::no_params_schema},
    {"list_people_entities", 1,
     "List all Person entities generated from Apple Photos face clusters.",
     param_schema::no_params_schema}, {"list_places_entities", 1,
     "List all Place entities generated from GPS-tagged photos grouped by city/country.",
     param_schema::no_params_schema}, {"list_group_entities", 1,
     "List all Group entities (recurring clusters of people).",
     param_schema::no_params_schema}, {"get_entity", 1,
     "Read a full entity file by slug.",
     schema<GetEntityParams>},
    {"update_entity", 1,
     "Update a frontmatter field on an entity file.",
     schema<UpdateEntityFieldParams>}, {"update_entity_notes", 1,
     "Update the body text (notes) of an entity file.",
     schema<UpdateEntityNotesParams>}, {"parse_tslog", 8,
     "Parse a raw ts (timestamp log) file and return structured time entries.",
     schema<ParseTslogParams>}, {"get_config", 0,
     "Read the current Quillmere app configuration.",
     param_schema::no_params_schema},
    {"ask_question", 0,
     "Raise a question for the user to resolve. Ask only about a genuine ambiguity, and sparingly. The tool writes a Markdown file under Registry/{identity}/questions/ and returns its slug; a `questions-changed` event follows once the watcher sees it. `question` is one short line (at most 100 characters, no line breaks): a longer or multi-line one is refused, not cut. `context` holds your own working notes and is never shown to the person or sent to the phone; `note` is what the person reads under the question. Stamp `kind` on every card.",
     schema<AskQuestionParams>}, {"answer_question", 0,
     "Answer a previously-asked question. It sets the status to answered, records the answer and when it was given, and appends the answer to the file's body. Take the slug from `ask_question` or `list_open_questions`.",
     schema<AnswerQuestionParams>}, {"set_language", 0,
     "Set the language the app speaks and the countries the person lives in. Call it when the person says which language they want or where they live; the screens switch at once on the computer and the phone. Language and country are independent: Swedish in Finland is language \"sv\" with countries [\"FI\"].",
     schema<SetLanguageParams>}, {"set_favour_asks", 0,
     "Turn Tallyhand's after-close favour ask off (or back on). Call it the moment a person says they do not want favour asks, without pointing them to the settings first; their word is final both ways. It writes both stores that hold the switch.",
     schema<SetFavourAsksParams>},
    {"send_favour", 0,
     "Send a favour the user has agreed to give — a testimonial, feedback, interview answers — to the people who build this. Only with words the person has read, approved and written themselves; nothing else is sent: no logs, configuration or vault contents.",
     schema<SendFavourParams>}, {"dismiss_question", 0,
     "Dismiss a question without answering (e.g. it turned out not to be a real ambiguity, or is stale). It sets the status to dismissed and appends the optional reason to the body.",
     schema<DismissQuestionParams>}, {"list_open_questions", 0,
     "List questions by status (default: open). Returns slug, question text, status, asked and answered times and file path. Call it at the start of a utility or dreamer run to apply answered questions first.",
     schema<ListQuestionsParams>}, {"preview_bug_report", 0,
     "Preview the bug report payload before submitting. It returns exactly the JSON that `submit_bug_report` would build (sanitised configuration, the tails of the daemon's and the app's logs, registry statistics, system and device data, the description). Show it to the person and get explicit consent before submitting; nothing is sent.",
     schema<PreviewBugReportParams>},
    {"submit_bug_report", 0,
     "Submit a bug report.",
     schema<SubmitBugReportParams>}, {"period_close_set_phase", 4,
     "Tallyhand period-close: update the run header (phase, step tracker, live activity line, status, header totals) for the live UI.",
     schema<PeriodCloseSetPhaseParams>}, {"period_close_mark_sent", 4,
     "Tallyhand period-close: mark the period SENT to the accountant, after YOU sent it and CHECKED.",
     schema<PeriodCloseMarkSentParams>},
    {"period_close_round_scope", 4,
     "Tallyhand: what a round would sweep right now — every (books, period) that still has outstanding work, oldest period first.",
     param_schema::no_params_schema}, {"zel_map", 5,
     "Leadloom: the map as the app draws it, computed from the records under Notes/leadloom/ (spec: the records spec, v0).",
     schema<ZelMapParams>}, {"create_map", 5,
     "Leadloom / The Salesmith: create a new, empty map for one product, brand or service: Notes/leadloom/maps/<slug>/map.md (`record: map` and its name; no last_scan, so the next growth round for it draws it for the first time) and one open ask in its asks/ carrying `site` and `about`, which that round answers first.",
     schema<CreateMapParams>}, {"create_studio", 6,
     "Leadloom, The Salesmith and Quillmere: the vault's studios, long-running sessions with a remit (content, memories, analytics, product) that any round briefs.",
     schema<CreateStudioParams>},
    {"studio_brief", 6,
     "Leadloom, The Salesmith and Quillmere: hand work to a studio.",
     schema<StudioBriefParams>}, {"list_areas", 9,
     "Tendwell: the areas of the person's life and their workstreams, as the app shows them: the cards waiting, the areas run here with their workstreams, the areas handed to another app (with how many of its cards wait, a count only), and the areas still in terminal tabs.",
     schema<ListAreasParams>}, {"create_workstream", 9,
     "Tendwell: the workstreams, long-running pieces of work in an area of the person's life.",
     schema<CreateWorkstreamParams>}, {"workstream_job", 9,
     "Tendwell: hand a job to a workstream.",
     schema<WorkstreamJobParams>},
    {"week_ahead_calendar", 9,
     "Tendwell, the week ahead: the family calendar waits for a tap.",
     schema<WeekAheadCalendarParams>}, {"archive_map", 5,
     "Leadloom / The Salesmith: stop tracking a brand or product, when the person asks for it: moves Notes/leadloom/maps/<map>/ whole to Notes/leadloom/archived-maps/<map>/, so no screen, round or card count reads it, and nothing in it is deleted.",
     schema<ArchiveMapParams>}, {"zel_review", 5,
     "Leadloom: the pre-send review of a draft, booking or CRM write, BEFORE you card it for approval and again after any edit.",
     schema<ZelReviewParams>}, {"zel_companies", 5,
     "Leadloom / The Salesmith: look up companies by name, domain, register id (with market), sector (industry code prefix), size band, market and status.",
     zel_companies_params::schema},
    {"period_close_write_round", 4,
     "Tallyhand: update the round header the app renders — one sweep across everything outstanding.",
     schema<PeriodCloseRoundParams>}, {"period_close_list_books", 4,
     "Tallyhand: list the sets of books in this vault.",
     param_schema::no_params_schema}, {"period_close_create_books", 4,
     "Create a set of books from one sentence the person said, e.g. \"Acme Oy and Acme Holding, same accountant, yearly, year ends in June\". Write what you understood as `prose`.",
     schema<PeriodCloseCreateBooksParams>},
    {"list_sets", 4,
     "List the vault's sets of books — for Coinwise, the other economies kept beside the household (typically the person's own company), each a file in Notes/money/sets/ with its work in Notes/money/{slug}/; for Tallyhand the same list as period_close_list_books.",
     param_schema::no_params_schema}, {"create_set", 4,
     "Create a named set of books from what the person said, e.g. \"my company Acme Oy and its business account\". Only when the person really has a second economy and asked for it.",
     schema<CreateSetParams>}, {"period_close_record", 4,
     "Tallyhand period-close: record ONE entry in the period's thread — the record the user re-reads.",
     schema<PeriodCloseRecordParams>}, {"period_close_upsert_material", 4,
     "Tallyhand period-close: upsert ONE materials row — a line item that will go to the accountant.",
     schema<PeriodCloseUpsertMaterialParams>},
    {"period_close_upsert_deliverable", 4,
     "Seed/update ONE row of the period-close DELIVERABLES checklist — the at-a-glance list of material that will be sent to the accountant (e.g. \"Bank statement\", \"Card statement\", \"Stripe payouts\", \"Vendor invoices\", \"Receipts\").",
     schema<PeriodCloseUpsertDeliverableParams>}, {"trigger_dreamer", 0,
     "Trigger a dreamer background run — the SAME action, same code path, as pressing a button in the app (e.g. Tallyhand's 'Collect this period's books' = cadence \"period-close\", or the Dreamer pane's 'Trigger now').",
     schema<TriggerDreamerParams>}, {"schedule_round", 0,
     "Wake a round up later: at a set local time, once or daily, weekly or monthly, with the words it wakes up to (`instruction`).",
     schema<ScheduleRoundParams>}, {"round_status", 0,
     "The app's rounds running in this vault right now: for each, its cadence, the map or period it is working (a map round is named for its map; a round with no map works every map), and when it started.",
     schema<RoundStatusParams>},
    {"open_review", 0,
     "Open the app's review view on Markdown files, for the person to read, say what to change (typed or spoken), and approve: a draft article, listing, post or campaign, a plan, a report.",
     schema<OpenReviewParams>}, {"open_transcription", 3,
     "Open one transcription in the app's own transcription viewer, where the person can read it with its date and length and copy it.",
     schema<OpenTranscriptionParams>}, {"send_dreamer_message", 0,
     "Send a free-form note into a running dreamer session — the SAME effect as typing in the app run panel's note field.",
     schema<SendDreamerMessageParams>}, {"request_captions", 1,
     "Tallyhand period-close: request on-demand VLM captions for SPECIFIC photos (the user-confirmed receipt set), by photo_uuid.",
     schema<RequestCaptionsParams>},
    {"rescan_photos", 1,
     "Look at the photo library NOW instead of waiting for the next sweep.",
     param_schema::no_params_schema},
}};
// clang-format on

}  // namespace

std::uint8_t tool_group(std::string_view name) {
  for (const auto& entry : kCatalogue)
    if (entry.name == name) return entry.group;
  return 10;
}

McpServer new_server(std::filesystem::path registry_path, std::filesystem::path registry_dir,
                     std::filesystem::path config_path, std::filesystem::path log_path) {
  McpServer server{std::move(registry_path),
                   std::move(registry_dir),
                   std::move(config_path),
                   std::move(log_path),
                   {}};
  for (const auto& entry : kCatalogue) {
    if (entry.handler == nullptr) continue;
    if ((kOfferedGroupMask & (1u << tool_group(entry.name))) == 0) continue;
    server.tool_router.push_back(
        {entry.name, entry.description, entry.input_schema, entry.handler});
  }
  std::sort(server.tool_router.begin(), server.tool_router.end(),
            [](const ToolRoute& a, const ToolRoute& b) { return a.name < b.name; });
  return server;
}

nlohmann::json server_info(const McpServer&) {
  return {{"protocolVersion", kProtocolVersion},
          {"capabilities", {{"tools", nlohmann::json::object()}}},
          {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}},
          {"instructions", kInstructions}};
}

nlohmann::json catalogue() {
  nlohmann::json tools = nlohmann::json::array();
  for (const auto& entry : kCatalogue) {
    nlohmann::json tool = {
        {"name", entry.name}, {"description", entry.description}, {"group", entry.group}};
    if (entry.input_schema != nullptr) tool["inputSchema"] = entry.input_schema();
    tools.push_back(std::move(tool));
  }
  return tools;
}

nlohmann::json list_tools(const McpServer& server) {
  nlohmann::json tools = nlohmann::json::array();
  for (const auto& route : server.tool_router)
    tools.push_back({{"name", route.name},
                     {"description", route.description},
                     {"inputSchema", route.input_schema()}});
  return {{"tools", std::move(tools)}};
}

ToolOutcome call_tool(const McpServer& server, std::string_view name,
                      const nlohmann::json& arguments) {
  const ToolRoute* route = server.find_tool(name);
  if (route == nullptr) return RpcError{kRpcInvalidParams, "tool not found", std::nullopt};
  return route->handler(server, arguments);
}

}  // namespace mcp_server
}  // namespace qm
