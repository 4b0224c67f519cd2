// The desktop page's decisions under Node, with a fake bridge.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const path = require("node:path");

const S = require(path.join(__dirname, "..", "..", "desktop", "assets", "screens.js"));

function fakeBridge(answers) {
  const calls = [];
  const invoke = async (cmd, args) => {
    calls.push(cmd);
    const a = answers[cmd];
    if (a === undefined) throw `Command ${cmd} not found`;
    if (a instanceof Error) throw a.message;
    return typeof a === "function" ? a(args) : a;
  };
  return { invoke, calls };
}

test("a vault of ours shows the app face without waiting for the daemon", async () => {
  const bridge = fakeBridge({ stage: { vault: "/v", vault_is_ours: true } });
  const r = await S.boot(bridge.invoke);
  assert.strictEqual(r.face, "app");
  assert.deepStrictEqual(bridge.calls, ["stage"]);
});

test("another folder gets the first-run face and no daemon start", async () => {
  const bridge = fakeBridge({ stage: { vault: "/v", vault_is_ours: false, notes: ["/v exists"] } });
  const r = await S.boot(bridge.invoke);
  assert.strictEqual(r.face, "firstrun");
  assert.ok(!bridge.calls.includes("start_daemon"));
});

test("a refused stage is the fatal face with the refusal's text", async () => {
  const r = await S.boot(fakeBridge({ stage: new Error("broken") }).invoke);
  assert.deepStrictEqual(r, { face: "fatal", error: "broken" });
});

test("the daemon's start answers its state or its failure's text", async () => {
  assert.deepStrictEqual(await S.startDaemon(fakeBridge({ start_daemon: { daemon_ok: true } }).invoke),
    { state: { daemon_ok: true }, error: null });
  const failed = await S.startDaemon(fakeBridge({ start_daemon: new Error("the daemon did not answer within 30s") }).invoke);
  assert.deepStrictEqual(failed, { state: null, error: "the daemon did not answer within 30s" });
});

test("banner, footer and not-here-yet texts", () => {
  assert.strictEqual(S.bannerView(null), null);
  assert.deepStrictEqual(S.bannerView({ level: "warn", title: "T", detail: "D", action: "restart", reveal_log: true }),
    { level: "warn", title: "T", detail: "D", canRestart: true, canRevealLog: true });
  assert.deepStrictEqual(S.footerLine({ state: "running", label: "Daemon running", port: 4100 }),
    { state: "running", text: "Daemon running · port 4100" });
  assert.deepStrictEqual(S.footerLine(null), { state: "checking", text: "Checking…" });
  assert.ok(S.notHereYet("Command qm_life_years not found"));
  assert.ok(!S.notHereYet("no daemon port file"));
});
