// The Sessions screen's decisions under Node.
"use strict";
const test = require("node:test");
const assert = require("node:assert");

const { load } = require("./page_modules.js");

const V = load("sessions/sessions_rules.js");

const WORDS = {
  _app: "Quillmere",
  _language: "en",
  _sessions_keys: { nothing_body: "s.nothing_body_life", mcp_ready: "s.mcp_ready_life" },
  "s.nothing_body_life": "{product} has nothing to do right now.",
  "s.mcp_ready_life": "{product} is ready for your agent.",
  "s.elapsed_running": "running",
  "s.elapsed_just_started": "just started",
  "s.elapsed_minutes": "{minutes} min",
  "s.elapsed_hours": "{hours} h {minutes} min",
  "s.engine_checking_badge": "Checking…",
  "s.cannot_title": "Nothing can run",
  "s.cannot_body": "This can't run here: {reason}",
  "s.nothing_title": "Nothing is running",
  "s.attempt_line": "Started {started}, stopped {stopped}",
  "s.badge_waiting_capacity": "Waiting for capacity",
};

test("words: the s. word, the key without one, placeholders filled only when given", () => {
  assert.strictEqual(V.sword(WORDS, "nothing_title"), "Nothing is running");
  assert.strictEqual(V.sword(WORDS, "perm_remove"), "perm_remove");
  assert.strictEqual(V.sword(WORDS, "elapsed_hours", { hours: 2 }), "2 h {minutes} min");
  assert.strictEqual(V.editionWord(WORDS, "mcp_ready"), "Quillmere is ready for your agent.");
  assert.strictEqual(V.editionWord(WORDS, "start_body"), "");
});

test("a row's elapsed time from the overview's clock", () => {
  const now = 1_000_000;
  const cases = [
    [null, "running"],
    [now - 59, "just started"],
    [now - 60, "1 min"],
    [now - 59 * 60, "59 min"],
    [now - 60 * 60, "1 h 0 min"],
    [now - (2 * 60 + 5) * 60, "2 h 5 min"],
  ];
  for (const [at, want] of cases) assert.strictEqual(V.elapsedText(WORDS, { spawned_at: at }, now), want, String(at));
  // Without the overview's clock, the page's own.
  assert.strictEqual(V.elapsedText(WORDS, { spawned_at: now - 120 }, null, now * 1000), "2 min");
});

test("the running list: still asking is never nothing, and each state draws its own", () => {
  assert.strictEqual(V.runningView(WORDS, null, {}).kind, "checking");
  const failed = V.runningView(WORDS, "no daemon port file", {});
  assert.deepStrictEqual([failed.kind, failed.body], ["cannot", "This can't run here: no daemon port file"]);
  // An engine that cannot run says why in its own title.
  assert.strictEqual(V.runningView(WORDS, { what: "cannot", engine: { can_run: false, title: "Claude Code is not installed" }, rows: [] }, {}).body,
    "This can't run here: Claude Code is not installed");
  assert.ok(!/\{reason\}/.test(V.runningView(WORDS, { what: "cannot", rows: [] }, {}).body));
  assert.strictEqual(V.runningView(WORDS, { what: "cannot", rows: [] }, {}).kind, "cannot");
  assert.deepStrictEqual(V.runningView(WORDS, { what: "nothing" }, { nothing: "N" }),
    { kind: "nothing", title: "Nothing is running", body: "N" });
  const stopped = V.runningView(WORDS, {
    what: "stopped",
    stopped: [{ title: "T", period: "2025-Q3", books: null, open_label: "Open Q3", attempts: [["09:00", "09:05"]] }],
  }, {});
  assert.deepStrictEqual(stopped.runs[0].attempts, ["Started 09:00, stopped 09:05"]);
  assert.strictEqual(stopped.runs[0].books, null);
  const running = V.runningView(WORDS, {
    what: "running", now: 1000,
    rows: [
      { name: "qm-a", state: "working", title: "A", detail: "monthly · just started", spawned_at: 1000 },
      { name: "qm-b", state: "parked", title: "B", badge_key: "badge_waiting_capacity", why: "limit", activity: "reading" },
      { name: "quillmere-signin", kind: "step", state: "setup", title: "Signing in", detail: "" },
    ],
  }, {});
  assert.deepStrictEqual(running.rows.map((r) => [r.name, r.lit, r.step, r.badge, r.activity]), [
    ["qm-a", true, false, null, "monthly · just started"],
    ["qm-b", false, false, "Waiting for capacity", "reading"],
    ["quillmere-signin", true, true, null, ""],
  ]);
});

test("the engine row and the lines to copy", () => {
  assert.strictEqual(V.engineView(WORDS, null), null);
  assert.deepStrictEqual(V.engineView(WORDS, { engine: { can_run: true } }), { canRun: true });
  assert.deepStrictEqual(V.engineView(WORDS, {
    engine: { can_run: false, title: "tmux is not installed", line: "apt", run_line: "apt", step: "quillmere-install" },
  }), { canRun: false, title: "tmux is not installed", line: "apt", runLine: "apt", step: "quillmere-install" });
  const c = V.connectView(WORDS, { vault: "/v", mcp_path: "/v", mcp: "{\n  \"mcpServers\": {}\n}\n", plugin: [] });
  assert.deepStrictEqual(c, { plugin: null, mcp: "{\n  \"mcpServers\": {}\n}", mcpPath: "/v", vault: "/v" });
});

test("the engine row: its engine, then how a change went", () => {
  const w = Object.assign({}, WORDS, {
    "s.engine_row_title_anthropic": "Your Anthropic subscription", "s.engine_option_codex_title": "Your ChatGPT subscription",
    "s.engine_row_body_detected": "Found", "s.engine_check_again": "Check again", "s.engine_row_action_see_options": "See the options",
  });
  const plain = V.engineRowView(w, { backend: null, agent_harness: "claude" }, null);
  assert.deepStrictEqual([plain.title, plain.body, plain.actions.map((a) => a.label)], ["Your Anthropic subscription", "Found", ["See the options"]]);
  assert.strictEqual(V.engineRowView(w, { backend: "anthropic", agent_harness: "codex" }, null).title, "Your ChatGPT subscription");
  const failed = V.engineRowView(w, {}, { outcome: "failed", failure_title: "X isn't answering.", failure_body: "B", put_back: "Put it back", previous: "anthropic" });
  assert.deepStrictEqual(failed.actions.map((a) => a.action), ["put_back", "check"]);
  assert.strictEqual(failed.actions[0].primary, true);
  assert.deepStrictEqual(V.engineRowView(w, {}, { outcome: "error", title: "no daemon port file", detail: "" }).actions, []);
  assert.strictEqual(V.engineRowView(w, {}, { outcome: "changed", title: "Ollama Cloud", detail: "D" }, "Use something else").actions[0].label, "Use something else");
});
