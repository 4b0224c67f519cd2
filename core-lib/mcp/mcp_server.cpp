#include "mcp/mcp_server.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "mcp/company_lookup_params.hpp"
#include "mcp/param_schema.hpp"
#include "mcp/tool_call.hpp"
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
using enum ToolGroup;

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
  ToolGroup group;
  std::string_view description = {};
  SchemaGetter input_schema = nullptr;
  ToolHandler handler = nullptr;
};

// clang-format off
constexpr std::array<CatalogueEntry, 83> kCatalogue = {{
    {"query_assets", Core,
     "Run a read-only SQL SELECT query against the SQLite registry index. The registry_items table contains: file_path (TEXT PK), item_type (TEXT: photo/video/voice_memo/time_entry), captured_at (INTEGER epoch seconds — use datetime(captured_at, 'unixepoch') for dates), status (TEXT), visual_status (TEXT), audio_status (TEXT), photo_uuid (TEXT), media_type (TEXT), is_favorite (INTEGER 0/1), is_hidden (INTEGER 0/1), caption (TEXT, English regardless of source language — VLM convention), caption_model (TEXT, e.g. 'openbmb/minicpm-o4.5' — filter to find pre-/post-model-change captions), caption_retry_after (INTEGER epoch seconds — set when a transient PhotoKit failure put the asset on cooldown), transcription (TEXT, in the original spoken language), voice_source (TEXT), source_file (TEXT), transcript_only (INTEGER 0/1), time_client (TEXT), time_project (TEXT), time_category (TEXT), time_hours (REAL), time_text (TEXT), time_log_name (TEXT), identity_id (TEXT), source_type (TEXT), source_name (TEXT), life_domains (TEXT), file_mtime (INTEGER), indexed_at (TEXT), triage_status (TEXT: pending/done/failed), triage_is_task (INTEGER 0/1), triage_urgency (TEXT: now/soon/someday), triage_needs_claude (INTEGER 0/1), triage_extracted_task (TEXT), people (TEXT: comma-separated names), latitude (REAL), longitude (REAL; both NULL when the photo has no coordinate, and then no_location = 1), locality (TEXT: city name), country (TEXT), location_name (TEXT: the place name Photos gives it, e.g. 'Home', 'Stockholm'), albums (TEXT: comma-separated album names), device_make (TEXT: camera manufacturer from EXIF, e.g. 'Apple'), device_model (TEXT: camera model, e.g. 'iPhone 12 Pro'), utc_offset (INTEGER: seconds east of UTC where it was taken; local time = captured_at + utc_offset), time_zone (TEXT), live_photo (INTEGER 0/1: its video is at the daemon's GET /photos/<photo_uuid>/live), origin (TEXT: camera, screenshot, whatsapp, messages, airdrop, app, imported, unknown), origin_app (TEXT: the app that saved it, e.g. 'WhatsApp'), received (INTEGER 0/1: sent to the person or saved from an app, not taken by them). A cut answer ends with a note saying more rows match. Only SELECT/WITH queries allowed. Two modes: (1) Pass `query` for full SQL control. (2) Omit `query` and pass structured filters (date_from, date_to, person, caption_contains, item_type, identity_id, has_location, device_make, device_model) and the tool builds a safe SELECT with the right WHERE/ORDER BY. Cannot combine — structured filters are ignored when `query` is set. Optional GPS radius filter: pass latitude, longitude, and radius_meters to post-filter results by Haversine distance. Adds a distance_m column to results. Combine with either mode.",
     schema<QueryAssetsParams>, with_record<QueryAssetsParams, tools_assets::query_assets>},
    {"month_timeline", LifeArchive,
     "A month laid out by day and hour, before writing about it: per day the photos, videos, voice memos, work-log entries and breadcrumbs (by source), the places, first and last trace, `hours` (24 letters: p photo/video, v voice memo, w work log, b breadcrumb, . nothing), and `gaps`: waking stretches (08-22) of 2 h or more with no photo, video or memo on a day that has some, each with what the other trails say about it (`traces`; empty means only the person knows). Also `empty_days`, `sources_this_month`, and `not_connected`: breadcrumb sources the app could read but this person has not connected.",
     schema<MonthTimelineParams>, with_record<MonthTimelineParams, tools_timeline::month_timeline>},
    {"render_film", LifeArchive,
     "Render a memory film from an edit list with the app's own ffmpeg: a master MP4 at `out` (H.264, faststart), a chat copy `<out stem>-chat.mp4` (720p, under 16 MB) and a poster `<out stem>.jpg`. Give `edl` (the object) or `edl_path` (a vault-relative JSON file). The edit list: {out (vault-relative .mp4), width 1080, height 1920, fps 30, style calm|cut, shots: [...], music (audio file, faded, ends with the film, ducked under clip sound), music_db -10, end_line (over the last 2 s), font (font file)}. Each shot is exactly one of {photo: <photo_uuid>}, {file: <image path>}, {clip: <video or Live Photo uuid, or a video file>, from: <s>, sound: true|false}, or {card: {title, lines: [...]}, background: \"#1d1b19\"}, with seconds, motion push|pull|pan-left|pan-right|none (stills; default push, 1.00→1.09 calm, 1.04→1.18 cut), focus [x, y] (0..1 of the upright photo, default centre), caption, tag (\"SATURDAY 14:37 · TÄBY\", top pill) and transition cut|dissolve (how the shot enters; dissolve 0.7 s). Photos come out upright; a photo much wider than the frame is shown whole over a blurred copy of itself; HDR clips are made SDR; loudness about -17 LUFS. A photo that cannot be read is skipped with a warning. Returns the paths, seconds, sizes, ffmpeg time and `warnings` (skipped shots, text shorter than its reading time, 0.5 s + 0.3 s a word). Takes about as long as the film or longer.",
     schema<RenderFilmParams>, with_record<RenderFilmParams, tools_films::render_film>},
    {"get_asset", Core,
     "Search for a specific asset by file path substring or transcription content. Returns full row data as JSON.",
     schema<GetAssetParams>, with_record<GetAssetParams, tools_assets::get_asset>},
    {"get_stats", Core,
     "Get summary statistics of the registry index: counts by item type, processing status, and account.",
     param_schema::no_params_schema, without_record<tools_assets::get_stats>},
    {"search_transcriptions", Transcriptions,
     "Full-text search in voice memo transcriptions. Returns file_path, captured_at, and matching transcription text. First opens the app in the background if it is not running and checks Apple Voice Memos for new recordings; a memo recorded minutes ago may still be transcribing.",
     schema<SearchTranscriptionsParams>,
     with_record<SearchTranscriptionsParams, tools_searches::search_transcriptions>},
    {"list_recent_items", Core,
     "List items added or modified recently. Returns items sorted by file modification time. First makes the library current: opens the app in the background if it is not running, and checks Apple Voice Memos for new recordings (new ones arrive as pending transcriptions).",
     schema<ListRecentItemsParams>, with_record<ListRecentItemsParams, tools_searches::list_recent_items>},
    {"get_pending_items", Core,
     "List items with pending or incomplete processing. Shows items where status, visual_status, or audio_status indicates work remaining. First opens the app in the background if it is not running and checks Apple Voice Memos.",
     param_schema::no_params_schema, without_record<tools_searches::get_pending_items>},
    {"vault_sync", Core,
     "Sync this vault with its git remote NOW and say what happened: the app commits what is waiting, fetches, merges (never rebases) and pushes. Use this instead of git pull, git rebase or git push in the vault: the app is the only thing that pulls and pushes it, so its own commits never race a pull. Waits for the result (up to a few minutes when files go to Git LFS).",
     schema<VaultSyncParams>, with_record<VaultSyncParams, tools_daemon::vault_sync>},
    {"local_llm_status", LifeArchive,
     "Is a local AI model loaded in memory? SwiftLM (the photo captioner, ~24 GB on a 64 GB Mac) and the bundled Ollama's models, how long SwiftLM has been idle (it unloads itself after five idle minutes), and any hold. Check it before a heavy local job such as ACE-Step music.",
     schema<LocalLlmStatusParams>, with_record<LocalLlmStatusParams, tools_daemon::local_llm_status>},
    {"local_llm_unload", LifeArchive,
     "Free the local AI model's memory NOW, before a heavy local job (ACE-Step music, a big render): stops SwiftLM, unloads the bundled Ollama's models, and keeps both unloaded (captions paused) for hold_minutes (default 15, max 120). hold_minutes 0 ends a hold early. Answers with what is still loaded.",
     schema<LocalLlmUnloadParams>, with_record<LocalLlmUnloadParams, tools_daemon::local_llm_unload>},
    {"read_app_logs", Core,
     "Read the last N lines of this app's own log and of the background daemon's log (daemon.log), from the app's log folder on this platform. Useful for troubleshooting without needing terminal access.",
     schema<ReadAppLogsParams>, with_record<ReadAppLogsParams, tools_daemon::read_app_logs>},
    {"search_by_person", LifeArchive,
     "Search for photos containing a specific person. Searches the 'people' column (comma-separated names) in registry_items. Returns file_path, captured_at, people, location_name, locality, and caption.",
     schema<SearchByPersonParams>, with_record<SearchByPersonParams, tools_searches::search_by_person>},
    {"search_by_location", LifeArchive,
     "Search for photos at a specific location. Searches both location_name (semantic places like 'Home') and locality (cities like 'Stockholm'). Returns file_path, captured_at, location_name, locality, country, people, and caption.",
     schema<SearchByLocationParams>, with_record<SearchByLocationParams, tools_searches::search_by_location>},
    {"get_people_stats", LifeArchive,
     "Get photo counts per person. Returns a list of all known people and how many photos they appear in, sorted by count.",
     param_schema::no_params_schema, without_record<tools_searches::get_people_stats>},
    {"get_location_stats", LifeArchive,
     "Get photo counts per location. Returns location_name and locality with photo counts, sorted by count. location_name is a semantic place (e.g. 'Home'), locality is a city (e.g. 'Stockholm').",
     param_schema::no_params_schema, without_record<tools_searches::get_location_stats>},
    {"search_ocr", LifeArchive,
     "Search for text found in photos via OCR (Apple Vision). Searches the ocr_text column. Returns file_path, captured_at, and matching OCR text.",
     schema<SearchOcrParams>, with_record<SearchOcrParams, tools_searches::search_ocr>},
    {"search_captions", LifeArchive,
     "Full-text search across caption + transcription + ocr_text using the FTS5 mirror (registry_fts). Faster than LIKE-based search_transcriptions / search_ocr for short tokens, and supports FTS5 query syntax: phrase search (\"foo bar\"), prefix (foo*), proximity (NEAR(a b, 5)), column scoping (caption:sunset), and boolean ops (AND/OR/NOT). Captions are English (VLM convention) regardless of source language; transcriptions are in the original spoken language. Returns the matched file_path, captured_date, item_type, and a snippet from each column with the match highlighted.",
     schema<SearchCaptionsParams>, with_record<SearchCaptionsParams, tools_searches::search_captions>},
    {"list_identities", Identities,
     "List all configured identities with their cloud and device sources. Shows which identity is active and what sources are connected.",
     param_schema::no_params_schema, without_record<tools_identities::list_identities>},
    {"create_identity", Identities,
     "Create a new identity (person or group). An identity is a stable label that owns sources. Example: create_identity(id: 'ludra-personal', display_name: 'Ludra (Personal)'). The first identity is automatically set as active and default.",
     schema<CreateIdentityParams>, with_record<CreateIdentityParams, tools_identities::create_identity>},
    // The working tools, the books, rounds and review tools and support.
    {"add_cloud_source", Identities,
     "Add a cloud source (iCloud, Google Drive, etc.) to an identity. It creates the Registry folders for the source by itself. Example: add_cloud_source(identity_id: 'ludra-personal', provider: 'icloud', label: 'iCloud Photos', content_types: ['photos', 'videos']).",
     schema<AddCloudSourceParams>, with_record<AddCloudSourceParams, tools_sources::add_cloud_source>}, {"add_device_source", Identities,
     "Add a device source (external drive, USB, etc.) to an identity. It creates the Registry folders for each partition; a partition's volume UUID lets the device be recognised when it is plugged in. Example: add_device_source(identity_id: 'ludra-personal', device_name: 'purple-hd', label: 'Purple External HD', partitions: [{name: 'main', mount_point: '/media/purple'}]).",
     schema<AddDeviceSourceParams>, with_record<AddDeviceSourceParams, tools_sources::add_device_source>}, {"detect_volumes", Identities,
     "Detect mounted volumes (external drives, USB sticks) that could be added as device sources. Shows which volumes are already configured.",
     param_schema::no_params_schema, without_record<tools_sources::detect_volumes>}, {"remove_cloud_source", Identities,
     "Remove a cloud source by its ID.",
     schema<RemoveSourceParams>, with_record<RemoveSourceParams, tools_sources::remove_cloud_source>},
    {"remove_device_source", Identities,
     "Remove a device source by its ID.",
     schema<RemoveSourceParams>, with_record<RemoveSourceParams, tools_sources::remove_device_source>}, {"set_active_identity", Identities,
     "Set the active identity. All new assets are associated with the active identity.",
     schema<SetActiveIdentityParams>, with_record<SetActiveIdentityParams, tools_sources::set_active_identity>}, {"update_config", Core,
     "Update app configuration fields. Pass a JSON object of the fields to change in `updates`; it is merged into the current configuration. Example: update_config(updates: {whisper_model: 'large-v3-turbo', vlm_provider: 'ollama'}).",
     schema<UpdateConfigParams>, with_record<UpdateConfigParams, tools_config::update_config>}, {"explore_path", Core,
     "Explore a filesystem path breadth-first. Shows the tree to `depth` levels (default 2) with size, modification time and extension of each file; `compute_sizes` adds recursive folder sizes (slower). `max_tokens` bounds the entries listed before the listing is cut (default 4000). The person's private folders (documents, desktop, downloads, cloud drive, photo, mail and message data) are refused unless set up as a source, and a session the app started is limited to the vault, the app's logs and the configured sources. Results are cached, so `offset` pages through them without a new scan; the answer names a file that holds the full output.",
     schema<ExplorePathParams>, with_record<ExplorePathParams, tools_frontend::explore_path>},
    {"eval_frontend", Frontend,
     "Evaluate JavaScript in the running desktop app's web view. The answer is {ok: true, value: ...} or {ok: false, error: ...}; the desktop app must be running. Use it to read the interface's state, store values and page elements, or to trigger actions. Examples: `document.title`, `location.hash`, `document.querySelectorAll('.card').length`, `document.querySelector('#refresh').click()`.",
     schema<EvalFrontendParams>, with_record<EvalFrontendParams, tools_frontend::eval_frontend>}, {"screenshot_frontend", Frontend,
     "Take a screenshot of the screen and return it as a base64 PNG image. It uses the platform's screen-capture command and needs no connection to the desktop app; the answer is an image to look at. Use it beside `eval_frontend`.",
     param_schema::no_params_schema, without_record<tools_frontend::screenshot_frontend>}, {"attach_photo", LifeArchive,
     "Attach a photo to this conversation as image content so Claude can examine it. The image enters the model's context, not necessarily the person's screen: to show a photo to the person use `reveal_in_photos`. Find photo ids with `query_assets`, `search_by_person`, `search_by_location` or `search_ocr`. The image is a 600×600 JPEG thumbnail served through the running daemon, which holds the photo-library permission; when the app is not running the call fails with a clear error and a hint to start it. For several photos prefer `attach_photos`.",
     schema<AttachPhotoParams>, with_record<AttachPhotoParams, tools_photos::attach_photo>}, {"attach_photos", LifeArchive,
     "Attach multiple photos to the conversation in one call. The same semantics as `attach_photo`, at most 10 photo ids a call; an error for one photo comes back as a text item among the images, so the call does not fail as a whole.",
     schema<AttachPhotosParams>, with_record<AttachPhotosParams, tools_photos::attach_photos>},
    {"reveal_in_photos", LifeArchive,
     "Reveal a photo in the macOS Photos.app so the *user* can see it full-resolution with all its native metadata (EXIF, location, albums, edit history). It brings the photo application forward and selects the photo: the tool for \"show me this photo\", where `attach_photo` is for your own look. The photo application and the photo id must exist; the first call may take a few seconds. On Windows, where a photo is a file, File Explorer opens with the file selected.",
     schema<RevealInPhotosParams>, with_record<RevealInPhotosParams, tools_photos::reveal_in_photos>}, {"export_asset", LifeArchive,
     "Export a photo's *original* image file to disk — the full-resolution, byte-for-byte original (typically HEIC or JPEG) as stored in the Photos library, NOT the downscaled thumbnail attach_photo puts in context. The tool for getting a receipt or document as a real file: find the id with `search_ocr`, `query_assets` or `search_captions` (the `photo_uuid` column). `dest_path` chooses where the file lands (parent folders are created); without it the file goes to an exports folder in the cache. The extension is taken from the image bytes. It works while the app is not running by starting the installed app hidden in the background, or reusing a running one; with no app installed and no daemon reachable it fails with a clear error. Originals kept only in the cloud may take up to about 2 minutes to download.",
     schema<ExportAssetParams>, with_record<ExportAssetParams, tools_photos::export_asset>}, {"find_vault_files", Core,
     "Find files anywhere under the vault by filename glob and/or path substring, recursively and with NO depth limit. Answers path, size and modification time, newest first. Use it to find files and `explore_path` to see structure; prefer both over shell commands, since they work where the shell is not allowed.",
     schema<FindVaultFilesParams>, with_record<FindVaultFilesParams, tools_vault_files::find_vault_files>}, {"signal_run_complete", Core,
     "Signal that this background session has COMPLETELY finished its run — every file written, every question asked. Call it once, as the very last action: it lets the app see that the run ended and clean up the session. Prefer it over the shell fallback the prompt mentions. Takes no arguments; the session identifies itself.",
     param_schema::no_params_schema, without_record<tools_vault_files::signal_run_complete>},
    {"list_people_entities", LifeArchive,
     "List all Person entities generated from Apple Photos face clusters. Returns name, photo count, date range and confidence of each person from the entity files in Registry/{identity}/people/. An empty list means the entities must first be generated from the app.",
     param_schema::no_params_schema, without_record<tools_entities::list_people_entities>}, {"list_places_entities", LifeArchive,
     "List all Place entities generated from GPS-tagged photos grouped by city/country. Returns name, photo count, visit count, date range and confidence of each place from the entity files in Registry/{identity}/places/.",
     param_schema::no_params_schema, without_record<tools_entities::list_places_entities>}, {"list_group_entities", LifeArchive,
     "List all Group entities (recurring clusters of people). A group is a set of three or more people who often appear together in photos; shows name, members, group type, photo count and date range.",
     param_schema::no_params_schema, without_record<tools_entities::list_group_entities>}, {"get_entity", LifeArchive,
     "Read a full entity file by slug. Returns the whole Markdown text with its front matter, for any entity type: person, place, group, source, era, narrative.",
     schema<GetEntityParams>, with_record<GetEntityParams, tools_entities::get_entity>},
    {"update_entity", LifeArchive,
     "Update a frontmatter field on an entity file. Allowed fields: `relationship_to_user` (Partner/Child/Parent/Family/Friend/Colleague), `is_me` (true/false), `aliases` and `groups` (comma-separated). An empty value clears the field. Changes survive entity regeneration. In Quillmere the relationship also goes into the person's record on the life map (also where there is no person file) and into every story the app writes.",
     schema<UpdateEntityFieldParams>, with_record<UpdateEntityFieldParams, tools_entities::update_entity>}, {"update_entity_notes", LifeArchive,
     "Update the body text (notes) of an entity file. Keeps all front matter and replaces only the Markdown body below the --- line: for the person's own notes, relationship context or narrative.",
     schema<UpdateEntityNotesParams>, with_record<UpdateEntityNotesParams, tools_entities::update_entity_notes>}, {"parse_tslog", TimeLogs,
     "Parse a raw ts (timestamp log) file and return structured time entries. Returns each entry (date, hours, client, project, category, text) and the totals (total hours, session count, date range).",
     schema<ParseTslogParams>, with_record<ParseTslogParams, tools_time_logs::parse_tslog>}, {"get_config", Core,
     "Read the current Quillmere app configuration. Shows all settings, among them paths, model settings and feature switches.",
     param_schema::no_params_schema, without_record<tools_config::get_config>},
    {"ask_question", Core,
     "Raise a question for the user to resolve. Ask only about a genuine ambiguity, and sparingly. The tool writes a Markdown file under Registry/{identity}/questions/ and returns its slug; a `questions-changed` event follows once the watcher sees it. `question` is one short line (at most 100 characters, no line breaks): a longer or multi-line one is refused, not cut. `context` holds your own working notes and is never shown to the person or sent to the phone; `note` is what the person reads under the question, on the computer and on the phone. Stamp `kind` on every card (`login`, `judgment`, `setup`, `missing-doc`, `allocation`, or in Coinwise `payment`): the triage list takes its phrase from it alone, and in Tallyhand a card without it is refused. Offer up to three `suggested_actions`, likeliest first, each an answer and not a navigation; never on a `setup` card. A card the person dismissed (`status: dismissed`, `dismissed_by: user`) means the question was not relevant: never ask it, or anything like it, again. Good: \"Is the 14 March Lindqvist invoice for the studio?\" Too long: \"I found an invoice from 14 March that might belong to the studio or to the household, and I was wondering whether you could tell me which of them it should go to\".",
     schema<AskQuestionParams>, with_record<AskQuestionParams, tools_questions::ask_question>}, {"answer_question", Core,
     "Answer a previously-asked question. It sets the status to answered, records the answer and when it was answered, and appends the answer to the file's body. Take the slug from `ask_question` or `list_open_questions`.",
     schema<AnswerQuestionParams>, with_record<AnswerQuestionParams, tools_questions::answer_question>}, {"set_language", Core,
     "Set the language the app speaks and the countries the person lives in. Call it when the person says which language they want or where they live; the screens switch at once on the computer and the phone. Language and country are independent: Swedish in Finland is language \"sv\" with countries [\"FI\"].",
     schema<SetLanguageParams>, with_record<SetLanguageParams, tools_config::set_language>}, {"set_favour_asks", Core,
     "Turn Tallyhand's after-close favour ask off (or back on). Call it the moment a person says they do not want favour asks, without pointing them to the settings first; their word is final both ways. It writes both stores that hold the switch.",
     schema<SetFavourAsksParams>, with_record<SetFavourAsksParams, tools_period_close::set_favour_asks>},
    {"send_favour", Core,
     "Send a favour the user has agreed to give — a testimonial, feedback, interview answers — to the people who build this. Only with words the person has read, approved and written themselves; nothing else is sent: no logs, configuration or vault contents.",
     schema<SendFavourParams>}, {"dismiss_question", Core,
     "Dismiss a question without answering (e.g. it turned out not to be a real ambiguity, or is stale). It sets the status to dismissed and appends the optional reason to the body.",
     schema<DismissQuestionParams>, with_record<DismissQuestionParams, tools_questions::dismiss_question>}, {"list_open_questions", Core,
     "List questions by status (default: open). Returns slug, question text, status, asked and answered times and file path. Call it at the start of a utility or dreamer run to apply answered questions first.",
     schema<ListQuestionsParams>, with_record<ListQuestionsParams, tools_questions::list_open_questions>}, {"preview_bug_report", Core,
     "Preview the bug report payload before submitting. It returns exactly the JSON that `submit_bug_report` would build (sanitised configuration, the tails of the daemon's and the app's logs, registry statistics, system and device data, the description). Show it to the person and get explicit consent before submitting; nothing is sent.",
     schema<PreviewBugReportParams>, with_record<PreviewBugReportParams, tools_bug_report::preview_bug_report>},
    {"submit_bug_report", Core,
     "Submit a bug report. It builds the report, signs it and sends it to the maker's bug-report service. It is the only tool that sends content off the person's computer: preview first with `preview_bug_report`, summarise the payload and get explicit consent in the same turn. When `asked_by` starts with `dreamer:` it refuses unless `user_approved` is true, so a dreamer run first asks the person with `ask_question` and waits for yes. The description is a short technical summary with nothing private in it.",
     schema<SubmitBugReportParams>}, {"period_close_set_phase", PeriodClose,
     "Tallyhand period-close: update the run header (phase, step tracker, live activity line, status, header totals) for the live UI. The app watches the run header to draw the period-close progress; call it on every new phase, or to change the line of what you are doing now. It is cheap to call.",
     schema<PeriodCloseSetPhaseParams>, with_record<PeriodCloseSetPhaseParams, tools_period_close::period_close_set_phase>}, {"period_close_mark_sent", PeriodClose,
     "Tallyhand period-close: mark the period SENT to the accountant, after YOU sent it and CHECKED. Only after you sent the material yourself and then saw it arrive (in the mailbox's sent folder, as a reply in the thread, as files in the portal); never on pressing send alone, and never because the person sent it themselves (they use the app's own button). `evidence` says where and when you saw it and goes into the period's record. The run moves to `sent`; the app stops offering to send the letter and starts watching for the reply.",
     schema<PeriodCloseMarkSentParams>, with_record<PeriodCloseMarkSentParams, tools_period_close::period_close_mark_sent>},
    {"period_close_round_scope", PeriodClose,
     "Tallyhand: what a round would sweep right now — every (books, period) that still has outstanding work, oldest period first. The answer is derived from the runs on disk, so call it instead of remembering, and read it before a round. It spans several sets of books and several periods; one round sweeps all unclosed periods, and need not touch every set of books. It is a starting point, not a boundary: a round may file material into a period that is already closed.",
     param_schema::no_params_schema, without_record<tools_period_close::period_close_round_scope>}, {"zel_map", Maps,
     "Leadloom: the map as the app draws it, computed from the records under Notes/leadloom/ (spec: the records spec, v0). Returns each party's ring with the event and citation that placed it, counts per sector and ring (`exact`, `at_least`, `unknown`; unknown is never 0), what moved in the last `past_days`, what is due, who has gone quiet, and every problem in the records. Call it after writing records and fix every problem before telling the person the map is ready. Rings are computed here: never write a `ring:` key. Without `map` it lists the maps; with `graph_from` it returns the graph instead.",
     schema<RevenueMapParams>, with_record<RevenueMapParams, tools_maps::revenue_map>}, {"create_map", Maps,
     "Leadloom / The Salesmith: create a new, empty map for one product, brand or service: Notes/leadloom/maps/<slug>/map.md (`record: map` and its name; no last_scan, so the next growth round for it draws it for the first time) and one open ask in its asks/ carrying `site` and `about`, which that round answers first. Use it when a session needs its own map or the person asks to track a new brand or product; only `name` is needed. Refused when the map exists or was archived (the folder is named), when the name is empty, or in a vault that keeps no maps. Returns the slug, the folder and the next step: start the map's growth round with `trigger_dreamer`.",
     schema<CreateMapParams>, with_record<CreateMapParams, tools_maps::create_map>}, {"create_studio", Studios,
     "Leadloom, The Salesmith and Quillmere: the vault's studios, long-running sessions with a remit (content, memories, analytics, product) that any round briefs. Without `name` it lists the studios with their queues. With `name` and `purpose` it makes one in the brand's studios folder with a charter (purpose, what it owns and never touches, its budget: none until the person sets one), a queue folder, lessons.md and log.md. Making a studio sends and spends nothing. A growth round may make a content studio itself when a piece of content needs one and the vault has none; any other studio only after the person said yes on a card.",
     schema<CreateStudioParams>, with_record<CreateStudioParams, tools_studios::create_studio>},
    {"studio_brief", Studios,
     "Leadloom, The Salesmith and Quillmere: hand work to a studio. The brief is written into the studio's queue (`status: open`) and the studio's session starts with it or receives it; the studio makes variations, asks the person with a card and marks the brief done with its outputs, which the next round reads. Refused when the studio or the map does not exist. Link the brief from the bet's file. Quillmere briefs name a `period` (YYYY-MM) and `about` instead of a map.",
     schema<StudioBriefParams>, with_record<StudioBriefParams, tools_studios::studio_brief>}, {"list_areas", Workstreams,
     "Tendwell: the areas of the person's life and their workstreams, as the app shows them: the cards waiting, the areas run here with their workstreams, the areas handed to another app (with how many of its cards wait, a count only), and the areas still in terminal tabs. Reads Notes/tendwell/areas.md and Notes/tendwell/workstreams/.",
     schema<ListAreasParams>, with_record<ListAreasParams, tools_workstreams::list_areas>}, {"create_workstream", Workstreams,
     "Tendwell: the workstreams, long-running pieces of work in an area of the person's life. Without `name` it lists them. With `name`, `area` and `purpose` it makes a workstream folder with a charter, a queue folder, lessons.md and log.md, in an area that areas.md says is run here; with `wake_at` (and `wake_repeat`) it also sets the wake-up that starts its session on that day. Make one only after the person said yes on a card.",
     schema<CreateWorkstreamParams>, with_record<CreateWorkstreamParams, tools_workstreams::create_workstream>}, {"workstream_job", Workstreams,
     "Tendwell: hand a job to a workstream. The job is written into the workstream's queue (`status: open`) and its session starts with it or receives it; the workstream asks the person with a card and marks the job done with its outputs.",
     schema<WorkstreamJobParams>, with_record<WorkstreamJobParams, tools_workstreams::workstream_job>},
    {"week_ahead_calendar", Workstreams,
     "Tendwell, the week ahead: the family calendar waits for a tap. `propose` writes the week's events and asks one card listing them with their alarms (add all, not now, or a standing approval for school and daycare dates, under which no card is needed). `approved` says what may be added now; before the card is answered it is nothing. Add exactly what it returns, with its alarms. When the person answered in words, add only the events they name.",
     schema<WeekAheadCalendarParams>, with_record<WeekAheadCalendarParams, tools_workstreams::week_ahead_calendar>},
    {"archive_map", Maps,
     "Leadloom / The Salesmith: stop tracking a brand or product, when the person asks for it: moves Notes/leadloom/maps/<map>/ whole to Notes/leadloom/archived-maps/<map>/, so no screen, round or card count reads it, and nothing in it is deleted. `restore: true` brings an archived map back. Refused for an unknown map and for the vault's last map. After archiving write nothing more under the map's folder: a write would make it again. Without `map` it lists the archived maps.",
     schema<ArchiveMapParams>, with_record<ArchiveMapParams, tools_maps::archive_map>}, {"zel_review", Maps,
     "Leadloom: the pre-send review of a draft, booking or CRM write, BEFORE you card it for approval and again after any edit. A separate pass re-reads the prospect's site and news and checks the outgoing words against the map, the business case and past interactions, which can take minutes. It writes `review`, `reviewed_at`, `reviewed_words` and a review section into the record and returns `ok`, `doubts` or `blocked`, each doubt with the quoted line, the reason and a source, and a `card_note` that goes first in the card's note. `blocked` means nothing may be sent to that party. At send time call it with `send_check: true` and send only on `ready: true`; never send on your own judgement.",
     schema<RevenueMapReviewParams>, with_record<RevenueMapReviewParams, tools_maps::review_outgoing>}, {"zel_companies", Maps,
     "Leadloom / The Salesmith: look up companies by name, domain, register id (with market), sector (industry code prefix), size band, market and status. Every company comes with a `cite` (the company database or one of your own company records). The answer lists what was `searched` and `not_searched` with the reason: report both; an empty list never means no such company exists. A name search also finds longer names: each result says `name_match` (`exact` or `partial`), and `match` is the one company with exactly that name, or none. Join lists by `match` or register id, never by a partial result. `parent_id` marks a subsidiary. `which_workspace` means asking the person which firm by card, then calling again with `workspace_id`. Never use a company with `marketing_opt_out: true` for outreach. `follow: true` follows the results, and the action `changes` reports what changed. You never handle a key or token: the app signs in.",
     company_lookup_params::schema, with_record<CompanyLookupParams, tools_maps::look_up_companies>},
    {"period_close_write_round", PeriodClose,
     "Tallyhand: update the round header the app renders — one sweep across everything outstanding. Set `status` (running while working, paused when stopping, done when the sweep is finished) and a short `current_activity`. `swept_from` and `swept_to` are the window of material covered, not the round's own times, which are stamped by themselves. Leave `destinations` out so that the app derives the scope; give it only to record what this round actually touched when that differs.",
     schema<PeriodCloseRoundParams>, with_record<PeriodCloseRoundParams, tools_period_close::period_close_write_round>}, {"period_close_list_books", PeriodClose,
     "Tallyhand: list the sets of books in this vault. An empty list is the normal case: one unnamed set described by Notes/bookkeeping/accountant.md. Call `period_close_create_books` only when the person really has a second entity; never ask a sole trader to name their books.",
     param_schema::no_params_schema, without_record<tools_period_close::period_close_list_books>}, {"period_close_create_books", PeriodClose,
     "Create a set of books (in Tallyhand) from one sentence the person said, e.g. \"Acme Oy and Acme Holding, same accountant, yearly, year ends in June\". Write what you understood as `prose` and read it back; never ask field by field. `name` is the only required input; everything else goes into `prose`, and leave out whatever the person did not say. The one structured extra is `recipient`, the entity's own word for whoever receives the finished material, given only when the person's words gave it. Creating the second set of books turns the existing accountant.md into the first set automatically.",
     schema<PeriodCloseCreateBooksParams>, with_record<PeriodCloseCreateBooksParams, tools_period_close::period_close_create_books>},
    {"list_sets", PeriodClose,
     "List the vault's sets of books — for Coinwise, the other economies kept beside the household (typically the person's own company), each a file in Notes/money/sets/ with its work in Notes/money/{slug}/; for Tallyhand the same list as period_close_list_books. An empty list is the normal case: one unnamed set (in Coinwise the household in Notes/money/). Each named set comes with its slug, name and recipient.",
     param_schema::no_params_schema, without_record<tools_period_close::list_sets>}, {"create_set", PeriodClose,
     "Create a named set of books from what the person said, e.g. \"my company Acme Oy and its business account\". Only when the person really has a second economy and asked for it (or said yes on a card). `name` is the only required input; everything else goes into `prose`; never ask field by field. In Coinwise it writes Notes/money/sets/{slug}.md and nothing else, the set's work going into Notes/money/{slug}/ with the household's layout; a name that is a layout folder or looks like a period is refused. In Tallyhand it is the same as `period_close_create_books`. In Tendwell a set is a tab beside the person's own life, written to Notes/tendwell/sets/{slug}.md; ask its first question with `list: business`, `books: <slug>` and `kind: setup`.",
     schema<CreateSetParams>, with_record<CreateSetParams, tools_period_close::create_set>}, {"period_close_record", PeriodClose,
     "Tallyhand period-close: record ONE entry in the period's thread — the record the user re-reads. Write what a person would want to look back on: a question and its answer, what the accountant said, a decision, a milestone. Curate instead of logging: many revisions of a draft are one entry, and live progress belongs in `period_close_set_phase`. A period should end with a handful of entries. You own the file; the app shows it as the period's thread.",
     schema<PeriodCloseRecordParams>, with_record<PeriodCloseRecordParams, tools_period_close::period_close_record>}, {"period_close_upsert_material", PeriodClose,
     "Tallyhand period-close: upsert ONE materials row — a line item that will go to the accountant. Rows are keyed by period and `line_key`, so calling again updates the same row. Put skeleton rows in early with status `collecting`. `question_slug` links a row to a decision card; `source` says how the row was learned and is shown as its own column. When the row's document is copied into the period's attachments-to-send folder, name the copy in `staged_as` in the same call.",
     schema<PeriodCloseUpsertMaterialParams>, with_record<PeriodCloseUpsertMaterialParams, tools_period_close::period_close_upsert_material>},
    {"period_close_upsert_deliverable", PeriodClose,
     "Seed/update ONE row of the period-close DELIVERABLES checklist — the at-a-glance list of material that will be sent to the accountant (e.g. \"Bank statement\", \"Card statement\", \"Stripe payouts\", \"Vendor invoices\", \"Receipts\"). Call it first, once for each kind of material the person actually has (never a fixed set), so the checklist shows its whole skeleton at once; then update each row's status and detail. Single transactions go through `period_close_upsert_material`.",
     schema<PeriodCloseUpsertDeliverableParams>, with_record<PeriodCloseUpsertDeliverableParams, tools_period_close::period_close_upsert_deliverable>}, {"trigger_dreamer", Core,
     "Trigger a dreamer background run — the SAME action, same code path, as pressing a button in the app (e.g. Tallyhand's 'Collect this period's books' = cadence \"period-close\", or the Dreamer pane's 'Trigger now'). It calls the daemon's /dreamer/trigger route, which starts the autonomous agent session in the person's configured autonomy mode with the app's usual progress events, and returns once the session is launched; questions then come through `ask_question`. `note` carries the person's request: it is delivered into a matching round that is already running, or opens the new round. Cadences include period-close, money-round, growth-round, narrative, detective, weekly and monthly (default narrative). The daemon must be running.",
     schema<TriggerDreamerParams>, with_record<TriggerDreamerParams, tools_rounds::trigger_dreamer>}, {"schedule_round", Core,
     "Wake a round up later: at a set local time, once or daily, weekly or monthly, with the words it wakes up to (`instruction`). The app starts the round at that time (within a minute; a computer that was asleep starts it once when it is back) and the round reads the instruction first. `action: list` shows what is set; `action: cancel` with its `id` removes one. Not for starting a round now: that is `trigger_dreamer`. A map step with `next_step_by: agent` and a `due` date wakes its map by itself; a studio wakes with `cadence: studio` and its name as `map`. Give a short `reason`: the person reads it on the home screen. A map round that ends with no open card books its map's next round this way, or the app books one for 07:00 the next morning.",
     schema<ScheduleRoundParams>, with_record<ScheduleRoundParams, tools_rounds::schedule_round>}, {"round_status", Core,
     "The app's rounds running in this vault right now: for each, its cadence, the map or period it is working (a map round is named for its map; a round with no map works every map), and when it started. Use it to see whether a map's round is already running before triggering one, and which round a note went to.",
     schema<RoundStatusParams>, with_record<RoundStatusParams, tools_rounds::round_status>},
    {"open_review", Core,
     "Open the app's review view on Markdown files, for the person to read, say what to change (typed or spoken), and approve: a draft article, listing, post or campaign, a plan, a report. What the person says there comes back to the running round as a message about that file, and the view refreshes when the file changes. Use it whenever a round has something ready. For a website draft pass `preview`: the page's address on the site's preview or a local development server. The daemon must be running.",
     schema<OpenReviewParams>}, {"open_transcription", Transcriptions,
     "Open one transcription in the app's own transcription viewer, where the person can read it with its date and length and copy it. Offer it after transcribing a file or finding a memo, and open it when the person says yes. `path` is the library file or the recording itself. The app's window comes to the front; the daemon must be running.",
     schema<OpenTranscriptionParams>, with_record<OpenTranscriptionParams, tools_daemon::open_transcription>}, {"send_dreamer_message", Core,
     "Send a free-form note into a running dreamer session — the SAME effect as typing in the app run panel's note field. It tells the session something without waiting for a decision card and arrives as a new user turn in the newest matching session; a busy session gets it as soon as it can (the daemon queues it, and `round_status` shows the queue). With no session running, a note that names `cadence` (or `map`) starts one with it. Prefer it, or `studio_brief`, over messaging another session directly.",
     schema<SendDreamerMessageParams>, with_record<SendDreamerMessageParams, tools_rounds::send_dreamer_message>}, {"request_captions", LifeArchive,
     "Tallyhand period-close: request on-demand VLM captions for SPECIFIC photos (the user-confirmed receipt set), by photo_uuid. Use it after the person has chosen the candidates, to read the receipts in detail. The captions land in each asset's note; read them back with `query_assets` or `search_captions`. Only the ids passed are captioned, never the whole library. The answer is {ok:true, queued, missing} or {ok:false, reason} with reason `no_local_captioning`, `ollama_down`, `circuit_open`, `model_not_ready` or `scheduler_unavailable`; on any of them go on with text-recognition matching alone and do not hold up the close.",
     schema<RequestCaptionsParams>, with_record<RequestCaptionsParams, tools_daemon::request_captions>},
    {"rescan_photos", LifeArchive,
     "Look at the photo library NOW instead of waiting for the next sweep. Use it when somebody has just photographed something. The watcher looks every 5 minutes by itself, so this only makes the look prompt: it starts a look and returns before the scan and the text recognition have run, so wait, then look for the photo with `search_ocr` or `query_assets`, and never report an arrival on the strength of its answer. A phone's photo reaches the computer through the photo cloud, neither instantly nor surely: after a couple of minutes say it has not arrived yet and offer to keep looking. On Windows it looks through the vault's Media folder and the photo folders the app reads.",
     param_schema::no_params_schema, without_record<tools_daemon::rescan_photos>},
}};
// clang-format on

}  // namespace

ToolGroup tool_group(std::string_view name) {
  for (const auto& entry : kCatalogue)
    if (entry.name == name) return entry.group;
  return ToolGroup::Uncatalogued;
}

McpServer new_server(std::filesystem::path registry_path, std::filesystem::path registry_dir,
                     std::filesystem::path config_path, std::filesystem::path log_path, ToolFilter filter) {
  McpServer server{std::move(registry_path),
                   std::move(registry_dir),
                   std::move(config_path),
                   std::move(log_path),
                   {},
                   {},
                   {}};
  for (const auto& entry : kCatalogue) {
    if (entry.handler == nullptr) continue;
    if (filter == ToolFilter::OfferedGroups && !is_offered(tool_group(entry.name))) continue;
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
    nlohmann::json tool = {{"name", entry.name},
                           {"description", entry.description},
                           {"group", std::to_underlying(entry.group)}};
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
