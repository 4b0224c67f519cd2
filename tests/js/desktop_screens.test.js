// The desktop page's decisions under Node, with a fake bridge.
"use strict";
const test = require("node:test");
const assert = require("node:assert");

const { load } = require("./page_modules.js");

const S = load("shell/shell_rules.js", "shell/year_strip_rules.js", "lib/bridge.js", "account/account_rules.js",
  "questions/card_rules.js", "people/people_rules.js", "sessions/round_permission_rules.js", "first_run/first_run_rules.js",
  "pane/pane_rules.js", "voice/voice_rules.js", "report/problem_report.js");
const M = load("lib/markdown.js");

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

test("a vault of ours with its question answered shows the app face without waiting for the daemon", async () => {
  assert.strictEqual(S.faceFor({ vault_is_ours: true, setup_answered: false }), "firstrun");
  const bridge = fakeBridge({ stage: { vault: "/v", vault_is_ours: true, setup_answered: true } });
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
  assert.deepStrictEqual(r, { face: "fatal", error: "could not read the vault: broken" });
});

test("the daemon's start answers its state or its failure's text", async () => {
  assert.deepStrictEqual(await S.startDaemon(fakeBridge({ start_daemon: { daemon_ok: true } }).invoke),
    { state: { daemon_ok: true }, error: null });
  const failed = await S.startDaemon(fakeBridge({ start_daemon: new Error("the daemon did not answer within 30s") }).invoke);
  assert.deepStrictEqual(failed, { state: null, error: "the daemon did not answer within 30s" });
});

test("after first run the first month is written at once and a refusal is handed on", async () => {
  const storage = new Map();
  const store = { setItem: (k, v) => storage.set(k, v) };
  const sent = [];
  let refusal = null;
  const bridge = fakeBridge({
    qm_story: (args) => (args.now === "2026-03" ? { first_month: "2026-02", months: [] } : {}),
    qm_dreamer_trigger: (args) => {
      sent.push(args);
      throw "a round runs";
    },
  });
  let started = null;
  const writing = await S.writeFirstMonth(bridge.invoke, new Date(2026, 2, 14, 9, 30), store,
    (w) => { started = w; }, (e) => { refusal = e; });
  assert.deepStrictEqual(writing, { period: "2026-02", since: new Date(2026, 2, 14, 9, 30).getTime(), label: "2026-02", writtenAt: null });
  assert.strictEqual(started, writing);
  assert.strictEqual(storage.get("story.firstRunMonth"), "2026-02");
  assert.deepStrictEqual(sent, [{ cadence: "monthly", era: null, period: "2026-02", afterCaptions: true }]);
  await new Promise((r) => setImmediate(r));
  assert.strictEqual(refusal, "a round runs");

  // Without qm_story's answer nothing is written, stored or started.
  const none = fakeBridge({});
  const failing = { setItem: () => { throw new Error("full"); } };
  assert.strictEqual(await S.writeFirstMonth(none.invoke, new Date(), failing, () => assert.fail(), () => assert.fail()), null);
  assert.deepStrictEqual(none.calls, ["qm_story"]);
  // A storage that refuses does not stop the write.
  const stored = fakeBridge({ qm_story: { first_month: "2026-01" }, qm_dreamer_trigger: { ok: true } });
  assert.ok(await S.writeFirstMonth(stored.invoke, new Date(), failing, () => {}, () => assert.fail()));
  assert.deepStrictEqual(stored.calls, ["qm_story", "qm_dreamer_trigger"]);
});

test("a banner button's refusal is its text and an answer is none", async () => {
  const bridge = fakeBridge({ daemon_banner_restart: null, daemon_banner_reveal_log: new Error("could not open the file manager: no file manager here") });
  assert.strictEqual(await S.refusalOf(bridge.invoke("daemon_banner_restart", {})), null);
  assert.strictEqual(await S.refusalOf(bridge.invoke("daemon_banner_reveal_log", {})),
    "could not open the file manager: no file manager here");
});

test("a script fault names what failed and then the stack or the refusal", () => {
  assert.strictEqual(S.faultText("unhandled rejection", "no daemon port file"), "unhandled rejection: no daemon port file");
  const e = new Error("boom");
  assert.strictEqual(S.faultText("script error", e), `script error: ${e.stack}`);
  assert.strictEqual(S.faultText("script error", undefined), "script error: undefined");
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

const SHELL = {
  app_name: "Quillmere",
  items: [{ target: "life", title: "Your life" }, { target: "lifeMap", title: "People" }],
  default: "life",
  behind: null,
  foot: [{ target: "integrations", title: "Sessions" }, { target: "account", title: "Account" }],
  off_rail: ["integrations", "account", "sources"],
  what_it_reads: "What it reads",
};

test("the rail, its shortcuts and the destinations off it", () => {
  const m = S.railModel(SHELL);
  assert.deepStrictEqual(m.items.map((i) => [i.target, i.shortcut, i.icon]), [["life", "Ctrl+1", "✎"], ["lifeMap", "Ctrl+2", "◎"]]);
  assert.deepStrictEqual(m.foot.map((i) => i.target), ["integrations", "account"]);
  assert.strictEqual(S.resolveTarget(SHELL, "sources"), "sources");
  assert.strictEqual(S.resolveTarget(SHELL, "home"), "life");
  assert.strictEqual(S.titleOf(SHELL, "sources"), "What it reads");
  assert.strictEqual(S.titleOf(SHELL, "integrations"), "Sessions");
  const key = (k, extra) => Object.assign({ key: k, ctrlKey: true, altKey: false, metaKey: false }, extra);
  assert.strictEqual(S.shortcutTarget(SHELL, key("2")), "lifeMap");
  assert.strictEqual(S.shortcutTarget(SHELL, key("3")), null);
  assert.strictEqual(S.shortcutTarget(SHELL, key("1", { altKey: true })), null);
  assert.strictEqual(S.shortcutTarget(SHELL, key("1", { ctrlKey: false })), null);
});

test("what rounds may do: the list, the empty list, and a list that could not be read", () => {
  const words = {
    perm_title: "What the AI may do", perm_empty: "No rules yet.", perm_allowed_on: "Allowed {date}",
    perm_could_not_ask: "It could not ask you: {error}", perm_remove: "Remove", allow: "Allow", not_now: "Not now", never: "Never",
  };
  const date = (at) => `day ${at}`;
  const listed = S.roundPermissionsView({
    ok: true, words, allowed: [{ card: "rp-ls", rules: ["Bash(ls:*)"], at: "A", what: "ls" }],
    asking: [{ card: "rp-cat", question: "Allow the AI to read files?" }],
  }, date);
  assert.strictEqual(listed.state, "list");
  assert.deepStrictEqual(listed.rows, [{ card: "rp-ls", rules: ["Bash(ls:*)"], line: "Allowed day A" }]);
  assert.deepStrictEqual(listed.asking[0].answers.map((a) => a.word), ["allow", "not_now", "never"]);
  assert.strictEqual(S.roundPermissionsView({ ok: true, words, allowed: [] }, date).line, "No rules yet.");
  const failed = S.roundPermissionsView({ ok: false, error: "no vault", words, allowed: [{ card: "x" }] }, date);
  assert.deepStrictEqual([failed.state, failed.line, failed.rows.length], ["could_not_ask", "It could not ask you: no vault", 0]);
  assert.strictEqual(S.roundPermissionsView(null, date).state, "could_not_ask");
});

test("what it reads: a source's years and counts, and the identity chooser", () => {
  const y2019 = Date.UTC(2019, 5, 1) / 1000;
  const y2024 = Date.UTC(2024, 5, 1) / 1000;
  assert.strictEqual(S.sourceYears(y2019, y2019 + 3600), "2019");
  assert.strictEqual(S.sourceYears(y2019, y2024), "2019–2024");
  assert.strictEqual(S.sourceYears(null, y2024), "");
  assert.strictEqual(S.sourceDetail({ photos: 120, photos_described: 80, voice_memos: 0, videos: 4 }),
    "80 of 120 photos described · 4 videos");
  assert.strictEqual(S.sourceDetail({ voice_memos: 12345, voice_memos_transcribed: 1000 }),
    "1,000 of 12,345 voice memos transcribed");
  assert.strictEqual(S.identityChoices({ identities: [{ id: "me", name: "Me", demo: false }] }), null);
  assert.deepStrictEqual(S.identityChoices({ identities: [{ id: "me", name: "Me", demo: false }, { id: "d", name: "Sam", demo: true }] }),
    { active: "me", options: [{ id: "me", label: "Me" }, { id: "d", label: "Sam — demo" }] });
});

test("question cards: what a list draws, round-permission answers and the send-back", () => {
  const cards = Array.from({ length: 25 }, (_, i) => ({ slug: `q${i}`, question: `Q${i}?`, asked_by: i % 2 ? "app" : "dreamer" }));
  const plan = S.cardListPlan({ cards, count: 25 }, { title: "Questions", max: 20 }, null);
  assert.deepStrictEqual([plan.cards.length, plan.more, plan.count, plan.changed], [20, 5, 25, true]);
  assert.strictEqual(S.cardListPlan({ cards, count: 25 }, { title: "Questions", max: 20 }, plan.key).changed, false);
  const mine = S.cardListPlan({ cards, count: 25 }, { askedBy: "app", max: 20 }, null);
  assert.deepStrictEqual([mine.cards.length, mine.count], [12, 12]);
  const round = { slug: "round-permission-ab12" };
  assert.deepStrictEqual([0, 1, 2, 3].map((i) => S.roundPermissionAnswer(round, i)), ["allow", "not_now", "never", null]);
  assert.strictEqual(S.roundPermissionAnswer({ slug: "setup-business" }, 0), null);
  // A card's Send: text or a saved file; nothing while a file is saving.
  assert.deepStrictEqual(S.answerPlan("  ", ["a.png"], false), { text: "  ", attachments: ["a.png"] });
  assert.deepStrictEqual(S.answerPlan("Yes", [], false), { text: "Yes", attachments: null });
  assert.deepStrictEqual([S.answerPlan(" ", [], false), S.answerPlan("Yes", ["a.png"], true)], [null, null]);
  assert.deepStrictEqual(S.sendBack(["wrong", "broken", "other"], new Set(["other", "wrong"]), "  too vague ", false, []),
    { send: { reasons: ["wrong", "other"], comment: "too vague", quote: null, to_team: false }, attachments: null });
  const withFiles = S.sendBack(["wrong"], new Set(["wrong"]), "   ", true, ["Registry/me/questions/attachments/q1/a.png"]);
  assert.deepStrictEqual([withFiles.send.comment, withFiles.send.to_team, withFiles.attachments],
    [null, true, ["Registry/me/questions/attachments/q1/a.png"]]);
  // The sheet: "broken" ticks the team box, unticking leaves it; nothing
  // picked, or a file still saving, keeps "Send back" off.
  let sheet = S.sendBackToggle(new Set(), "broken", false);
  assert.deepStrictEqual([[...sheet.picked], sheet.team], [["broken"], true]);
  sheet = S.sendBackToggle(sheet.picked, "broken", sheet.team);
  assert.deepStrictEqual([sheet.picked.size, sheet.team], [0, true]);
  assert.strictEqual(S.sendBackToggle(new Set(), "wrong", false).team, false);
  assert.deepStrictEqual([S.sendBackReady(new Set(), false), S.sendBackReady(new Set(["wrong"]), true), S.sendBackReady(new Set(["wrong"]), false)],
    [false, false, true]);
});

test("the Markdown drawer: headings, lists, inline marks, and text that stays text", () => {
  assert.strictEqual(M.agentText("# One"), "<h3>One</h3>");
  assert.strictEqual(M.agentText("###### Six"), "<h6>Six</h6>");
  assert.strictEqual(M.agentText("1) first\n2. second\n\n- a\n* b"), "<ol><li>first</li><li>second</li></ol><ul><li>a</li><li>b</li></ul>");
  assert.strictEqual(M.agentText("a **bold** `code` *it* and * not"),
    "<p>a <strong>bold</strong> <code>code</code> <em>it</em> and * not</p>");
  assert.strictEqual(M.agentText("<script>x</script>\r\nnext"), "<p>&lt;script&gt;x&lt;/script&gt;</p><p>next</p>");
});

test("agent text: links, pictures and markup stay text, and every line is its own paragraph", () => {
  const cases = [
    ["[a link](javascript:alert(1)) ![p](x.png)", "<p>[a link](javascript:alert(1)) ![p](x.png)</p>"],
    ['<img src=x onerror="y"> &amp; \\*', "<p>&lt;img src=x onerror=&quot;y&quot;&gt; &amp;amp; \\*</p>"],
    ["two spaces  \nend the line\nthen one more", "<p>two spaces</p><p>end the line</p><p>then one more</p>"],
    ["> not a quote\n---", "<p>&gt; not a quote</p><p>---</p>"],
  ];
  for (const [text, html] of cases) assert.strictEqual(M.agentText(text), html, text);
});

test("the year strip: bars, the all-time stop and the slider", () => {
  assert.strictEqual(S.stripModel({ years: [] }, null), null);
  const m = S.stripModel({ years: [{ year: 2020, count: 0, help: "2020" }, { year: 2022, count: 1000, help: "2022: 1,000 items" }] }, 2022);
  assert.deepStrictEqual(m.bars.map((b) => [b.year, b.height, b.marked]), [[2020, 1, false], [2021, 1, false], [2022, 22, true]]);
  assert.deepStrictEqual([m.min, m.max, m.value, m.allWidth], [2020, 2023, 2022, 25]);
  const one = S.stripModel({ years: [{ year: 2019, count: 3, help: "2019: 3 items" }] }, null);
  assert.deepStrictEqual([one.bars.length, one.value, S.sliderYear(one, 2020), S.sliderYear(one, 2019)], [1, 2020, null, 2019]);
});

test("people: the views, whether anyone is drawn, and a person's panel", () => {
  assert.deepStrictEqual(S.mapBar({ views: [{ key: "network", label: "Network" }] }, "network").map((v) => [v.key, v.label, v.current]),
    [["map", "map", false], ["network", "Network", true], ["lifelines", "lifelines", false]]);
  assert.strictEqual(S.hasPeople({ svg: "<svg/>", people: [] }), false);
  assert.strictEqual(S.hasPeople({ svg: "<svg/>", people: true }), true);
  assert.strictEqual(S.hasPeople({ people: true }), false);
  assert.strictEqual(S.hasPeople({ svg: "<svg/>", people: 2 }), true);
  assert.strictEqual(S.hasPeople({ svg: "<svg/>", people: 0 }), false);
  const v = S.personView({ name: "Ana", ring: "close", sector: "work", log: [{ date: "2024-01-02", what: "met" }], months: ["March", "May"] },
    { who_title: "Who is {name}?", in_months: "In {months}", family: "Family" });
  assert.deepStrictEqual([v.place, v.who, v.answers[0].label, v.answers[1].label, v.log[0], v.months],
    ["close · work", "Who is Ana?", "Family", "close", "2024-01-02 · met", "In March, May"]);
  assert.strictEqual(S.personView({ name: "Bo" }, {}).months, null);
});

test("the session pane: its tail, the link box and an activated link", async () => {
  let tail = [];
  for (let i = 0; i < 45; i++) tail = S.tailPush(tail, `c${i}`);
  assert.strictEqual(tail.length, 40);
  assert.strictEqual(tail[0], "c5");
  assert.strictEqual(S.paneLinkView(null), null);
  assert.strictEqual(S.paneLinkView({ latest: null, sign_in: null }), null);
  assert.deepStrictEqual(S.paneLinkView({ latest: "https://a.example/x", sign_in: "https://claude.com/cai/oauth/authorize?c=1" }),
    { url: "https://claude.com/cai/oauth/authorize?c=1", label: "Sign-in link — select it and open it in your browser", signIn: true });
  assert.deepStrictEqual(S.paneLinkView({ latest: "https://a.example/x", sign_in: null }, { pane_link_unvouched: "Careful" }),
    { url: "https://a.example/x", label: "Careful", signIn: false });
  // pane_link finds nothing in an activated link's text: a secure one is taken as it is.
  const nothing = fakeBridge({ pane_link: null }).invoke;
  assert.deepStrictEqual(await S.activatedLink(nothing, "https://b.example/y"), { latest: "https://b.example/y", sign_in: null });
  assert.strictEqual(await S.activatedLink(nothing, "http://b.example/y"), null);
  const failing = fakeBridge({ pane_link: new Error("no") }).invoke;
  assert.strictEqual(await S.activatedLink(failing, "ftp://x"), null);
  const finds = fakeBridge({ pane_link: { latest: "https://c.example", sign_in: null } }).invoke;
  assert.deepStrictEqual(await S.activatedLink(finds, "see https://c.example"), { latest: "https://c.example", sign_in: null });
  assert.deepStrictEqual(S.reportItems({ items: [{ what: "Your log", detail: null }, { what: "Typed", detail: "3 characters" }] }),
    [{ what: "Your log", detail: "" }, { what: "Typed", detail: "3 characters" }]);
});

test("first run: the shell's prompt in the pane, and what a submit sends", () => {
  assert.ok(S.promptShown("\x1b]0;me@host: ~\x07\x1b[01;32mme@host\x1b[00m:~$ "));
  assert.ok(S.promptShown("root@box:/tmp#  \t"));
  assert.ok(!S.promptShown("Installing Claude Code...\r\n"));
  assert.ok(!S.promptShown(""));
  assert.deepStrictEqual(S.submitPlan("  \n", null), { send: false });
  assert.deepStrictEqual(S.submitPlan(" bees ", null), { send: true, text: "bees", clip: false });
  assert.deepStrictEqual(S.submitPlan("", { seconds: 3 }), { send: true, text: null, clip: true });
});

test("hold-to-speak: latching, which takes are filed, the meter, sizes and attachments", () => {
  assert.ok(S.releaseLatches(1000, 1200));
  assert.ok(!S.releaseLatches(1000, 4000));
  assert.strictEqual(S.takeVerdict({ bytes: 0, seconds: 3, peak: 90 }, true), "empty");
  assert.strictEqual(S.takeVerdict({ bytes: 10, seconds: 0.3, peak: 90 }, true), "too_quick");
  assert.strictEqual(S.takeVerdict({ bytes: 10, seconds: 3, peak: 1 }, true), "silent");
  assert.strictEqual(S.takeVerdict({ bytes: 10, seconds: 0.3, peak: 1 }, false), "ok");
  assert.strictEqual(S.takeVerdict({ bytes: 10, seconds: 3, peak: 2 }, true), "ok");
  assert.strictEqual(S.meterLevel(0), 0);
  assert.strictEqual(S.meterLevel(128), 1);
  assert.ok(Math.abs(S.meterLevel(64) - (20 * Math.log10(0.5) + 50) / 50) < 1e-9);
  assert.strictEqual(S.byteSize(1.6e9), "1.6 GB");
  assert.strictEqual(S.byteSize(412345678), "412 MB");
  const w = { "a.attach_empty": "{name} is empty", "a.attach_too_large": "{name} over {limit} MB", "a._max_bytes": 26214400 };
  assert.strictEqual(S.attachmentError({ name: "a", size: 0 }, w), "a is empty");
  assert.strictEqual(S.attachmentError({ name: "b", size: 30e6 }, w), "b over 25 MB");
  assert.strictEqual(S.attachmentError({ name: "c", size: 10 }, w), null);
});

test("first run's takes: bars, length and the joined WAV file", () => {
  const levels = Array.from({ length: 300 }, (_, i) => (i % 2 ? 1 : 0));
  const bars = S.clipBars(levels);
  assert.strictEqual(bars.length, 150);
  assert.deepStrictEqual(bars.slice(0, 2), [4, 4]);
  assert.deepStrictEqual(S.clipBars([0.5, 1]), [12, 20]);
  assert.strictEqual(S.clipLength(75.4), "1:15");
  assert.strictEqual(S.clipLength(0), "0:00");
  const wav = S.wavFile(new Float32Array([0, 1, -1, 2]));
  const view = new DataView(wav.buffer);
  assert.strictEqual(String.fromCharCode(...wav.slice(0, 4)), "RIFF");
  assert.strictEqual(view.getUint32(4, true), 36 + 8);
  assert.strictEqual(String.fromCharCode(...wav.slice(8, 16)), "WAVEfmt ");
  assert.strictEqual(view.getUint32(24, true), 16000);
  assert.strictEqual(view.getUint32(40, true), 8);
  assert.deepStrictEqual([1, 2, 3].map((i) => view.getInt16(44 + 2 * i, true)), [32767, -32768, 32767]);
});


test("a take is recorded in the first type the platform can record, Opus before AAC", () => {
  assert.strictEqual(S.recordingType((t) => t === "audio/mp4" || t === "audio/ogg;codecs=opus"), "audio/ogg;codecs=opus");
  assert.strictEqual(S.recordingType((t) => t === "audio/mp4"), "audio/mp4");
  assert.strictEqual(S.recordingType(() => { throw new Error("no"); }), null);
  assert.strictEqual(S.recordingType(() => false), null);
});
