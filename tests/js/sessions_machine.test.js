// The Sessions screen's panes of this computer, their decisions under Node.
"use strict";
const test = require("node:test");
const assert = require("node:assert");

const { load } = require("./page_modules.js");

const M = load("sessions/machine_rules.js");
const V = load("sessions/sessions_rules.js");

test("models: a cloud model is offered under the cloud backend only", () => {
  const models = ["gpt-oss:120b-cloud", "gpt-oss:20b", "moondream:1.8b", "qwen:Cloud-7b", "cloud"];
  assert.deepStrictEqual(M.agentModels(models, "ollama_cloud"), ["gpt-oss:120b-cloud", "qwen:Cloud-7b"]);
  assert.deepStrictEqual(M.agentModels(models, "ollama_local"), ["gpt-oss:20b", "moondream:1.8b", "cloud"]);
  assert.deepStrictEqual(M.agentModels(models, "other"), models);
  assert.deepStrictEqual(M.agentModels(null, "ollama_cloud"), []);
});

test("a model control: a choice with the missing saved name first, else a field", () => {
  assert.deepStrictEqual(M.modelControl(["a:1", "b:2"], "c:3"), { kind: "choice", options: ["c:3", "a:1", "b:2"], missing: true });
  assert.deepStrictEqual(M.modelControl(["a:1"], "a:1"), { kind: "choice", options: ["a:1"], missing: false });
  assert.deepStrictEqual(M.modelControl([], "a:1"), { kind: "field", unreachable: false });
  assert.deepStrictEqual(M.modelControl(null, ""), { kind: "field", unreachable: true });
});

test("the pane is dirty when one of the six keys differs", () => {
  const saved = M.pick({ ollama_model: "", vlm_model: "moondream:1.8b", transcribe_audio: true, whisper_model: "base",
    whisper_language: "auto", auto_delete: false, models: ["x"], backend: "anthropic" });
  assert.deepStrictEqual(Object.keys(saved), M.KEYS);
  assert.strictEqual(M.isDirty(saved, Object.assign({}, saved)), false);
  assert.strictEqual(M.isDirty(saved, Object.assign({}, saved, { auto_delete: true })), true);
});

test("a pull's progress: per cent of the last status, 100 when done without a total", () => {
  const v = M.pullView({ name: "m", running: true, done: false, error: null,
    statuses: [{ status: "pulling manifest" }, { status: "downloading", total: 2000000000, completed: 500 }] });
  assert.strictEqual(v.line, "downloading   0%");
  assert.deepStrictEqual(v.log, ["pulling manifest", "downloading  500 bytes / 2 GB"]);
  assert.strictEqual(v.done, null);
  const done = M.pullView({ name: "moondream:1.8b", running: false, done: true, statuses: [{ status: "success" }] });
  assert.strictEqual(done.line, "success   100%");
  assert.strictEqual(done.fraction, 1);
  assert.strictEqual(done.done, "Done — moondream:1.8b is now installed.");
  assert.strictEqual(M.pullView(null).line, "idle   0%");
  assert.strictEqual(M.pullView({ running: true, statuses: [] }).line, "starting…   0%");
  assert.deepStrictEqual([999, 1500, 2500000, 1e9].map(M.decimalSize), ["999 bytes", "2 KB", "3 MB", "1 GB"]);
});

test("the Obsidian pane's button follows the status", () => {
  assert.strictEqual(M.obsidianView(null, false).checking, true);
  const base = { installed: true, plugin_dir: "/v/.obsidian/plugins/quillmere-ai", bundled_version: "1.2.0", installed_version: "1.1.0" };
  assert.strictEqual(M.obsidianView(Object.assign({}, base, { update_available: true })).button, "Update plugin");
  assert.strictEqual(M.obsidianView(Object.assign({}, base, { update_available: false })).button, "Reinstall plugin");
  const absent = M.obsidianView({ installed: false, update_available: false, installed_version: null, result: { ok: false, error: "read-only" } });
  assert.strictEqual(absent.button, "Install plugin");
  assert.strictEqual(absent.state, "✗ Not installed");
  assert.strictEqual(absent.present, null);
  assert.strictEqual(absent.result, "⚠ read-only");
  assert.strictEqual(M.obsidianView(base, true).button, "Installing…");
  assert.strictEqual(M.obsidianView(base).bundled, "v1.2.0");
});

test("an Obsidian ask that fails before anything is known offers a retry and asks again, never stays checking", () => {
  const failed = M.obsidianView(null, false, "no daemon port file");
  assert.deepStrictEqual([failed.checking, failed.unknown, failed.retry], [false, true, "Check again"]);
  assert.strictEqual(M.obsidianRetryMs(null, "no daemon port file"), 5000);
  assert.strictEqual(M.obsidianRetryMs(null, null), null);
  // Once known, a later failure (an install) keeps the status and asks nothing.
  assert.strictEqual(M.obsidianRetryMs({ installed: true }, "read-only"), null);
  assert.strictEqual(M.obsidianView({ installed: true }, false, "read-only").checking, false);
});

test("the account card while a switch runs or after it failed", () => {
  const account = { heading: "Claude account", line: "Signed in as a@b.c", hint: "Use another", action: "Sign in with another account",
    link_note: "A browser tab opens", started: "Sign in in the tab", failed: "That did not work: {why}" };
  assert.deepStrictEqual(V.accountView(account, null),
    { heading: "Claude account", line: "Signed in as a@b.c", hint: "Use another", foot: null, action: "Sign in with another account", busy: false });
  const started = V.accountView(account, "started");
  assert.strictEqual(started.line, "A browser tab opens");
  assert.strictEqual(started.foot, "Sign in in the tab");
  assert.strictEqual(started.busy, true);
  assert.strictEqual(V.accountView(account, { failed: "claude auth logout failed" }).foot, "That did not work: claude auth logout failed");
});

test("the speech model can be removed only when it is ready; wishes name the product", () => {
  const words = { "s.machine_speech_title": "Speech", "s.machine_speech_body": "Ready", "s.machine_speech_absent": "Not here",
    "s.machine_speech_remove": "Remove it" };
  assert.deepStrictEqual(V.machineView(words, { ready: true }), { title: "Speech", body: "Ready", remove: "Remove it" });
  assert.deepStrictEqual(V.machineView(words, { ready: "yes" }), { title: "Speech", body: "Not here", remove: null });
  assert.strictEqual(V.wishText("wish_ollama", "Quillmere"),
    "I have an Ollama subscription, and Quillmere can't use it to run the AI yet. Please let me know if that changes.");
  assert.strictEqual(V.wishText("wish_other", "Quillmere"),
    "I pay for a different AI service, and Quillmere can't use it to run the AI yet. Please let me know if that changes.");
  assert.strictEqual(V.fword({ "f.wish_buy": "Buy it from you" }, "wish_buy"), "Buy it from you");
});

test("the engine row names the engine it found", () => {
  const words = { "s.engine_row_title_anthropic": "Claude Code", "s.engine_row_body_detected": "Found {engine} on this computer." };
  assert.strictEqual(V.engineRowView(words, { backend: "anthropic" }, null, null).body, "Found Claude Code on this computer.");
});
