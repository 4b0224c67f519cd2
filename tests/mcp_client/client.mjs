// Drives `quillmere_daemon mcp-server` through the official MCP TypeScript
// SDK's stdio client: handshake, tool list, and every offered tool on the
// fixture vault that the calling test prepared (its QM_CONFIG_DIR and HOME
// are passed on). Exits non-zero on the first failed check.
//
//   node client.mjs <path of quillmere_daemon>

import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";

const daemon = process.argv[2];
assert.ok(daemon, "usage: node client.mjs <quillmere_daemon>");

const transport = new StdioClientTransport({
  command: daemon,
  args: ["mcp-server"],
  // The tools read these from the session they serve; this one is none.
  env: Object.fromEntries(Object.entries(process.env).filter(([k]) => k !== "QM_COMPLETION_SENTINEL" && k !== "QM_UNATTENDED_SESSION")),
  stderr: "inherit",
});
const client = new Client({ name: "sdk-client-test", version: "1.0.0" });
await client.connect(transport);

assert.deepEqual(client.getServerVersion(), { name: "quillmere", version: "0.15.1" });
assert.deepEqual(client.getServerCapabilities(), { tools: {} });
assert.match(client.getInstructions(), /^Quillmere MCP server — /);

const { tools } = await client.listTools();
const names = tools.map((t) => t.name);
assert.deepEqual(names, [...names].sort());
assert.deepEqual(names, [
  "add_cloud_source", "add_device_source", "answer_question", "ask_question", "attach_photo", "attach_photos", "create_identity", "create_set", "create_studio",
  "detect_volumes", "dismiss_question", "eval_frontend", "explore_path", "export_asset", "find_vault_files", "get_asset",
  "get_config", "get_entity", "get_location_stats", "get_pending_items", "get_people_stats", "get_stats",
  "list_group_entities", "list_identities", "list_open_questions", "list_people_entities", "list_places_entities",
  "list_recent_items", "list_sets", "local_llm_status", "local_llm_unload", "month_timeline", "open_transcription",
  "parse_tslog", "period_close_create_books", "period_close_list_books", "period_close_mark_sent", "period_close_record",
  "period_close_round_scope", "period_close_set_phase", "period_close_upsert_deliverable",
  "period_close_upsert_material", "period_close_write_round", "preview_bug_report", "query_assets", "read_app_logs", "remove_cloud_source", "remove_device_source",
  "render_film", "request_captions", "rescan_photos", "reveal_in_photos", "round_status", "schedule_round", "screenshot_frontend",
  "search_by_location", "search_by_person", "search_captions", "search_ocr", "search_transcriptions",
  "send_dreamer_message", "set_active_identity", "set_favour_asks", "set_language", "signal_run_complete",
  "studio_brief", "trigger_dreamer", "update_config", "update_entity", "update_entity_notes", "vault_sync",
]);
for (const tool of tools) assert.equal(tool.inputSchema.type, "object", tool.name);

const asked = {};
const text = (result) => result.content.map((c) => c.text).join("\n--\n");
const rows = (result) => JSON.parse(result.content[0].text);
// Listings of recent recordings put the voice-memo rescan's note ahead of
// their rows (no daemon runs for the fixture vault).
const listed = (result) => {
  assert.match(result.content[0].text, /^Note: Quillmere is not running for this vault/);
  return JSON.parse(result.content[1].text);
};
async function call(name, args) {
  const result = await client.callTool({ name, arguments: args });
  return result;
}
async function protocolError(name, args) {
  try {
    await client.callTool({ name, arguments: args });
  } catch (e) {
    assert.ok(e instanceof McpError, `${name}: ${e}`);
    return e;
  }
  assert.fail(`${name} answered without a protocol error`);
}

// The daemon tools find no daemon for this vault; they run side by side
// with everything below.
const daemonTools = Promise.all([
  protocolError("vault_sync", {}),
  protocolError("local_llm_status", {}),
  protocolError("local_llm_unload", { hold_minutes: 30 }),
  protocolError("rescan_photos", {}),
]);

const checks = [
  ["get_stats", {}, (r) => assert.match(text(r), /^## Counts by Type\n/)],
  ["query_assets", { item_type: "photo" }, (r) => assert.equal(rows(r).length, 2)],
  ["query_assets", { query: "SELECT file_path FROM registry_items", limit: 1 }, (r) => {
    assert.equal(rows(r).length, 1);
    assert.match(r.content[1].text, /^More rows match: only the first 1 are shown\./);
  }],
  ["query_assets", { query: "DELETE FROM registry_items" }, (r) => {
    assert.equal(r.isError, true);
    assert.equal(text(r), "Only SELECT queries are allowed. Found: DELETE");
  }],
  ["get_asset", { search: "walk" }, (r) => assert.equal(rows(r)[0].file_path, "Registry/me/voice/walk.md")],
  ["search_transcriptions", { query: "anna" }, (r) => assert.deepEqual(listed(r).map((x) => x.file_path), ["Registry/me/voice/walk.md"])],
  ["list_recent_items", {}, (r) => assert.deepEqual(listed(r).map((x) => x.file_path), ["Registry/me/voice/walk.md"])],
  ["get_pending_items", {}, (r) => assert.equal(listed(r).length, 2)],
  ["search_by_person", { name: "bo" }, (r) => assert.equal(rows(r).length, 2)],
  ["search_by_location", { name: "home" }, (r) => assert.equal(rows(r)[0].location_name, "Home")],
  ["get_people_stats", {}, (r) => assert.deepEqual(rows(r)[0], { name: "Bo", photo_count: 2 })],
  ["get_location_stats", {}, (r) => assert.match(text(r), /\n\n## Cities\/Localities\n/)],
  ["search_ocr", { query: "exit" }, (r) => assert.equal(rows(r)[0].ocr_preview, "EXIT 12")],
  ["search_captions", { query: "sunset", column: "caption" }, (r) => assert.equal(rows(r)[0].caption_snippet, "«Sunset» over the beach")],
  ["list_identities", {}, (r) => assert.match(text(r), /No identities configured/)],
  ["create_identity", { id: "sdk-test", display_name: "SDK" }, (r) => assert.equal(text(r), "Created identity 'SDK' (sdk-test) — set as active")],
  ["list_identities", {}, (r) => assert.match(text(r), /### SDK \(sdk-test\) ✦ ACTIVE/)],
  ["explore_path", { path: "Registry", depth: 1 }, (r) => assert.equal(r.isError, false)],
  ["reveal_in_photos", { uuid: "x" }, (r) => assert.equal(text(r), "Invalid UUID format: x (expected XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)")],
  ["create_studio", {}, (r) => assert.deepEqual(JSON.parse(text(r)), { studios: [] })],
  ["list_people_entities", {}, (r) => assert.match(text(r), /^No person entities found\./)],
  ["list_places_entities", {}, (r) => assert.match(text(r), /^No place entities found\./)],
  ["list_group_entities", {}, (r) => assert.match(text(r), /^No group entities found\./)],
  ["get_entity", { slug: "anna" }, (r) => {
    assert.equal(r.isError, true);
    assert.match(text(r), /^Entity 'anna' not found in the index\./);
  }],
  ["add_cloud_source", { identity_id: "sdk-test", provider: "icloud", label: "Phone" }, (r) => assert.match(text(r), /^Added cloud source 'Phone' \(icloud-1\) to identity 'sdk-test'\nRegistry path: .*\/Registry\/sdk-test\/cloud\/icloud$/)],
  ["remove_cloud_source", { source_id: "icloud-1" }, (r) => assert.equal(text(r), "Removed cloud source 'icloud-1'")],
  ["add_device_source", { identity_id: "sdk-test", device_name: "Purple HD", label: "HD", partitions: [{ name: "main" }] }, (r) => assert.match(text(r), /^Added device source 'HD' \(purple-hd-1\) to identity 'sdk-test'\nRegistry paths:\n  - .*\/devices\/purple-hd\/main$/)],
  ["remove_device_source", { source_id: "nope" }, (r) => assert.equal(text(r), "Device source 'nope' not found")],
  ["detect_volumes", {}, (r) => assert.match(text(r), /^## Detected Volumes\n\n/)],
  ["set_active_identity", { id: "sdk-test" }, (r) => assert.equal(text(r), "Active identity set to 'sdk-test'")],
  ["ask_question", { question: "Is the boat insured?", suggested_actions: ["Yes", { label: "No", answer: "not yet" }] }, (r) => {
    assert.equal(r.isError, false);
    assert.match(text(r), /^Created question q-\d{8}-is-the-boat-insured\.\n  file: .*\/Registry\/sdk-test\/questions\/q-\d{8}-is-the-boat-insured\.md\n  urgency: medium\n  asked_by: claude$/);
    asked.slug = text(r).match(/^Created question (\S+)\./)[1];
  }],
  ["ask_question", { question: "is the boat INSURED" }, (r) => {
    assert.equal(r.isError, true);
    assert.match(text(r), /^Not asked — `q-\d{8}-is-the-boat-insured` is already OPEN and asks the same thing:/);
  }],
  ["answer_question", () => ({ slug: asked.slug, answer: "Yes" }), (r) => assert.match(text(r), /^Answered question q-[^\n]*\n  file: [^\n]*\n  answered_by: agent$/)],
  ["dismiss_question", () => ({ slug: asked.slug, reason: "settled" }), (r) => assert.match(text(r), /^Dismissed question q-/)],
  ["list_open_questions", { status: "all" }, (r) => assert.equal(text(r), "No questions with status 'all'.")],
  ["find_vault_files", { name: "*.md", path_contains: "/questions/" }, (r) => assert.match(text(r), /^## 1 match\(es\) for `\*\.md`\n\nRegistry\/sdk-test\/questions\/q-/)],
  ["find_vault_files", { under: "/" }, (r) => {
    assert.equal(r.isError, true);
    assert.match(text(r), /^Refused: `\/` contains the person's private folders/);
  }],
  ["get_config", {}, (r) => assert.match(text(r), /^## App Config\nPath: .*config\.json\n\n```json\n\{\n  "active_identity_id": "sdk-test",/)],
  ["update_config", { updates: { whisper_language: "sv", quillmere_path: "/" } }, (r) => {
    assert.equal(r.isError, true);
    assert.match(text(r), /^Not changed: `quillmere_path` is not for a tool to set\./);
  }],
  ["update_config", { updates: { whisper_language: "sv" } }, (r) => assert.equal(text(r), "Config updated successfully. Use get_config to verify.")],
  ["signal_run_complete", {}, (r) => {
    assert.equal(r.isError, true);
    assert.match(text(r), /^No QM_COMPLETION_SENTINEL in this session's environment/);
  }],
  ["month_timeline", { month: "June" }, (r) => {
    assert.equal(r.isError, true);
    assert.equal(text(r), "not a month: June (YYYY-MM)");
  }],
  // No edit list: refused as a tool error, nothing rendered.
  ["render_film", {}, (r) => assert.equal(r.isError, true)],
  ["update_entity", { entity_type: "people", slug: "anna", field: "name", value: "Ann" }, (r) => {
    assert.equal(r.isError, true);
    assert.match(text(r), /^Field 'name' is not editable\. Allowed fields: \["relationship_to_user", /);
  }],
  ["update_entity_notes", { entity_type: "people", slug: "nobody", body: "x" }, (r) => {
    assert.equal(r.isError, true);
    assert.equal(text(r), "Entity file not found: people/nobody.md");
  }],
  ["set_language", { language: " EN ", countries: ["fi", "FI"] }, (r) => assert.equal(text(r), "Language set to en|FI. The app picks it up within a few seconds.")],
  ["schedule_round", { at: "2026-11-02", instruction: "Look at May." }, (r) => assert.equal(JSON.parse(text(r)).scheduled.at, "2026-11-02T09:00")],
  ["schedule_round", { action: "list" }, (r) => assert.equal(JSON.parse(text(r)).wakeups.length, 1)],
  ["period_close_round_scope", {}, (r) => assert.equal(text(r), "[]")],
  ["period_close_list_books", {}, (r) => assert.equal(text(r), "[]")],
  ["attach_photo", { uuid: "../status" }, (r) => {
    assert.equal(r.isError, true);
    assert.equal(text(r), "Invalid UUID format: ../status (expected XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
  }],
  ["attach_photos", { uuids: Array(11).fill("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D") }, (r) => assert.equal(text(r), "attach_photos cap is 10 UUIDs per call (received 11)")],
  ["export_asset", { uuid: "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D", dest_path: "/" }, (r) => {
    assert.equal(r.isError, true);
    assert.match(text(r), /^Refused: `\/` contains the person's private folders/);
  }],
  ["period_close_write_round", { status: "running" }, (r) => assert.match(text(r), /^round updated \(.*\/Notes\/bookkeeping\/round\.md\)$/)],
  ["list_sets", {}, (r) => assert.deepEqual(JSON.parse(text(r)), { files: "Notes/bookkeeping/books", kind: "bookkeeping", sets: [], unnamed_set: "Notes/bookkeeping", unnamed_set_stays: false })],
  ["period_close_record", { period: "2026-05", kind: "decision", text: "Paid by card.", question_kind: "payment" }, (r) => assert.match(text(r), /^recorded 'decision · payment' in period '2026-05' \(.*\/Notes\/bookkeeping\/2026-05\/accountant-correspondence\.md\)$/)],
  ["period_close_upsert_material", { period: "2026-05", line_key: "bank-1", date: "2026-05-02", amount: 12 }, (r) => assert.match(text(r), /^period_close material 'bank-1' written \(.*\/items\/bank-1\.md\)$/)],
  ["period_close_upsert_deliverable", { period: "2026-05", key: "bank", label: "Bank statement" }, (r) => assert.match(text(r), /^period_close deliverable 'Bank statement' written \(.*\/items\/bank\.md\)$/)],
  ["period_close_create_books", { name: "Acme Oy", prose: "Yearly, year ends in June." }, (r) => assert.match(text(r), /^created .*\/Notes\/bookkeeping\/books\/acme-oy\.md$/)],
  ["set_favour_asks", { enabled: true }, (r) => assert.equal(text(r), "Favour asks are back on.")],
  ["round_status", {}, (r) => assert.equal(text(r), "No rounds are running in this vault.")],
  ["read_app_logs", { lines: 5 }, (r) => {
    assert.equal(r.isError, true);
    assert.match(text(r), /\(no file at this path — not the same as an empty log\)/);
  }],
  ["preview_bug_report", { reporter_email: "  " }, (r) => {
    const payload = rows(r);
    assert.equal(payload.description, "(preview — fill in your description before submitting)");
    assert.equal(payload.reporter_email, null);
    assert.equal(payload.app_brand, "quillmere");
    assert.match(payload.metadata.registry_stats_markdown, /^### By type\n/);
  }],
];
const called = new Set();
for (const [name, given, check] of checks) {
  const args = typeof given === "function" ? given() : given;
  const result = await call(name, args);
  try {
    check(result);
  } catch (e) {
    e.message = `${name} ${JSON.stringify(args)}: ${e.message}\n${text(result)}`;
    throw e;
  }
  called.add(name);
}

// What the server answers besides tools: empty lists, and the method's own
// name for what it does not offer.
assert.deepEqual(await client.listPrompts(), { prompts: [] });
assert.deepEqual(await client.listResources(), { resources: [] });
await assert.rejects(client.setLoggingLevel("debug"), (e) => e.code === -32601 && /logging\/setLevel/.test(e.message));

const removed = await protocolError("zel_map", {});
assert.equal(removed.code, -32602);
assert.match(removed.message, /tool not found/);
const mismatch = await protocolError("search_ocr", { limit: 5 });
assert.equal(mismatch.code, -32602);
assert.match(mismatch.message, /failed to deserialize parameters: missing field `query`/);

const unreadable = await protocolError("parse_tslog", { file_path: "no-such.tslog" });
assert.equal(unreadable.code, -32603);
assert.match(unreadable.message, /^MCP error -32603: Failed to read file 'no-such\.tslog': No such file or directory$/);
called.add("parse_tslog");
const noStudio = await protocolError("studio_brief", { studio: "films", title: "May", brief: "Cut it." });
assert.equal(noStudio.code, -32602);
assert.match(noStudio.message, /There is no studio `films`, and this vault has none yet\./);
called.add("studio_brief");
const notSettable = await protocolError("period_close_set_phase", { period: "2026-05", status: "done" });
assert.equal(notSettable.code, -32602);
assert.match(notSettable.message, /status:'done' is not settable from a session/);
called.add("period_close_set_phase");
const noRun = await protocolError("period_close_mark_sent", { period: "2026-05", evidence: "> Sent." });
assert.equal(noRun.code, -32602);
assert.match(noRun.message, /2026-05/);
called.add("period_close_mark_sent");
const twice = await protocolError("create_set", { name: " acme  OY " });
assert.equal(twice.code, -32602);
assert.match(twice.message, /a set of books called "acme-oy" already exists/);
called.add("create_set");
const notRunning = await protocolError("eval_frontend", { js: "return 1" });
assert.equal(notRunning.message, "MCP error -32603: GUI app is not running (no FDA token found). Start the Quillmere app first.");
called.add("eval_frontend");
// No display is open for the test: the screen grab answers its failure.
const shot = await call("screenshot_frontend", {});
assert.ok(shot.isError || shot.content[0].type === "image");
called.add("screenshot_frontend");

// The hand-offs to the daemon, once the first ones have answered: the
// server runs at most eight calls at a time.
const firstOnes = await daemonTools;
const handOffs = await Promise.all([
  protocolError("trigger_dreamer", { cadence: "weekly" }),
  protocolError("send_dreamer_message", { text: "hello" }),
  protocolError("open_transcription", { path: "Registry/me/voice/walk.md" }),
  protocolError("request_captions", { uuids: ["A"] }),
]);
for (const e of [...firstOnes, ...handOffs]) {
  assert.equal(e.code, -32603);
  assert.match(e.message, /No Quillmere daemon answered for this vault within 5 seconds/);
}
["vault_sync", "local_llm_status", "local_llm_unload", "rescan_photos", "trigger_dreamer", "send_dreamer_message",
  "open_transcription", "request_captions"].forEach((n) => called.add(n));
assert.deepEqual([...called].sort(), names);

await client.close();
console.log(`sdk client: ${names.length} tools checked`);
