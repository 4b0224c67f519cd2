// The review view's decisions under Node, with a fake bridge and a fake
// drawing surface that records what it was asked to draw.
"use strict";
const test = require("node:test");
const assert = require("node:assert");

const { load } = require("./page_modules.js");

const R = load("review/review_rules.js");

function fakeUi() {
  const log = [];
  const ui = { log, shown: 0, hidden: 0, foot: null, tabs: null, files: [], title: null, status: "", site: null, card: null };
  Object.assign(ui, {
    show() { ui.shown++; },
    hide() { ui.hidden++; },
    drawTitle(t) { ui.title = t; },
    drawFiles(list) { ui.files = list; },
    drawTabs(t) { ui.tabs = t; },
    loadSite(url) { ui.site = url; },
    reloadSite() { log.push(["reloadSite"]); },
    drawCard(c) { ui.card = c; },
    setWords(w) { ui.words = w; },
    setStatus(t) { ui.status = t; },
    setBusy(b) { log.push(["busy", b]); },
    clearField() { log.push(["clearField"]); },
    showFoot(f) { ui.foot = f; },
    scrollTo(id) { log.push(["scroll", id]); },
    localImages(text) { return (String(text).match(/!\[[^\]]*\]\(([^)]+)\)/g) || []).map((m) => m.replace(/^.*\(|\)$/g, "")).filter((s) => !/^[a-z]+:/.test(s)); },
    drawHtml(text, p) { log.push(["html", text, p]); },
    drawMarkdown(text, p, extras) { log.push(["md", text, p, extras]); },
  });
  return ui;
}

function fakeBridge(answers) {
  const calls = [];
  const invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    const a = answers[cmd];
    if (a === undefined) throw `Command ${cmd} not found`;
    const v = typeof a === "function" ? a(args) : a;
    if (v instanceof Error) throw v.message;
    return v;
  };
  return { invoke, calls, answers };
}

function fakeClock() {
  const pending = [];
  return { pending, setTimeout: (f, ms) => pending.push({ f, ms }), run() { for (const p of pending.splice(0)) p.f(); } };
}

const requests = (...list) => JSON.stringify({ requests: list });
const req = (id, files, extra) => Object.assign({ id, kind: "review", files, title: null, preview: null, at: "" }, extra || {});
const drawn = (ui) => ui.log.filter((e) => e[0] === "md" || e[0] === "html");

function setUp(answers, options) {
  const ui = fakeUi();
  const bridge = fakeBridge(Object.assign({
    review_render: (a) => ({ kind: a.path.endsWith(".html") ? "html" : "md", text: "text of " + a.path, stamp: 1, steer: true }),
    review_media: [],
  }, answers));
  const clock = fakeClock();
  const view = R.createReview(Object.assign({ invoke: bridge.invoke, ui, clock }, options || {}));
  return { ui, bridge, clock, view };
}

test("names and titles of drafts", () => {
  assert.strictEqual(R.fileName("/v/drafts/a.md"), "a.md");
  assert.strictEqual(R.fileName("C:\\v\\b.html"), "b.html");
  assert.strictEqual(R.draftTitle("/v/2025-03-01-spring-in-the-hills.md"), "Spring in the hills");
  assert.strictEqual(R.draftTitle("/v/outline.html"), "Outline");
  assert.strictEqual(R.draftTitle("/v/2025-3-1-x.md"), "2025 3 1 x");
});

test("requests there at launch are not opened; a later one is", async () => {
  const t = setUp({ daemon_get: requests(req(1, ["/v/1.md"]), req(5, ["/v/5.md"]), req(3, ["/v/3.md"])) });
  assert.strictEqual(await t.view.poll(), null);
  assert.strictEqual(t.view.state.seen, 5);
  assert.strictEqual(await t.view.poll(), null);
  assert.strictEqual(t.ui.shown, 0);
  t.bridge.answers.daemon_get = requests(req(5, ["/v/5.md"]), req(6, ["/v/6.md"]));
  const opened = await t.view.poll();
  assert.strictEqual(opened.id, 6);
  assert.strictEqual(t.ui.shown, 1);
  assert.strictEqual(t.ui.title, "6");
  assert.deepStrictEqual(drawn(t.ui).map((e) => e[2]), ["/v/6.md"]);
});

test("an empty list at launch counts as seen 0; two new requests open only the newest", async () => {
  const t = setUp({ daemon_get: requests() });
  await t.view.poll();
  assert.strictEqual(t.view.state.seen, 0);
  t.bridge.answers.daemon_get = requests(req(1, ["/v/old.md"], { title: "Old" }), req(2, ["/v/new.md"], { title: "New" }));
  assert.strictEqual((await t.view.poll()).id, 2);
  assert.strictEqual(t.ui.title, "New");
  assert.strictEqual(await t.view.poll(), null);
  assert.ok(!t.bridge.calls.some(([c, a]) => c === "review_render" && a.path === "/v/old.md"));
});

test("a failing poll is skipped and first run leaves requests unseen", async () => {
  let firstRun = true;
  const t = setUp({ daemon_get: new Error("no daemon port file") }, { firstRunOn: () => firstRun });
  assert.strictEqual(await t.view.poll(), null);
  assert.strictEqual(t.view.state.seen, null);
  t.bridge.answers.daemon_get = requests();
  await t.view.poll();
  t.bridge.answers.daemon_get = requests(req(1, ["/v/a.md"]));
  assert.strictEqual(await t.view.poll(), null);
  assert.strictEqual(t.view.state.seen, 0);
  firstRun = false;
  assert.strictEqual((await t.view.poll()).id, 1);
  t.bridge.answers.daemon_get = "not json";
  assert.strictEqual(await t.view.poll(), null);
});

test("three files show the list; the third shows no tabs even with a preview", async () => {
  const t = setUp({});
  await t.view.open(req(1, ["/v/a.md", "/v/b.md", "/v/c.md"], { preview: "https://site.example/a" }), null);
  assert.deepStrictEqual(t.ui.files.map((f) => [f.name, f.on]), [["a.md", true], ["b.md", false], ["c.md", false]]);
  assert.deepStrictEqual(t.ui.tabs, { shown: true, site: true });
  assert.strictEqual(t.ui.site, "https://site.example/a");
  assert.strictEqual(t.ui.title, "A");
  await t.view.select("/v/c.md");
  assert.deepStrictEqual(t.ui.tabs, { shown: false, site: true });
  assert.deepStrictEqual(t.ui.files.map((f) => f.on), [false, false, true]);
  // One file: no list; a preview that is not a web address is none.
  await t.view.open(req(2, ["/v/x.md"], { preview: "file:///etc/passwd" }), null);
  assert.deepStrictEqual(t.ui.files, []);
  assert.strictEqual(t.ui.site, null);
  assert.deepStrictEqual(t.ui.tabs, { shown: false, site: true });
});

test("an unchanged stamp draws nothing; a changed one redraws and reloads the site later", async () => {
  let stamp = 1;
  let loads = 0;
  const t = setUp({ review_render: () => ({ kind: "md", text: "v" + stamp, stamp, steer: false }) },
    { beforeDraw: async () => { loads++; } });
  await t.view.open(req(1, ["/v/a.md"], { preview: "https://site.example/a" }), null);
  assert.strictEqual(t.ui.foot, false);
  await t.view.render();
  assert.strictEqual(drawn(t.ui).length, 1);
  assert.strictEqual(t.clock.pending.length, 0);
  stamp = 2;
  await t.view.render();
  assert.deepStrictEqual(drawn(t.ui).map((e) => e[1]), ["v1", "v2"]);
  // The renderer is asked for before each drawing only, not on every look.
  assert.strictEqual(loads, 2);
  assert.deepStrictEqual(t.clock.pending.map((p) => p.ms), [1500]);
  t.clock.run();
  assert.deepStrictEqual(t.ui.log.filter((e) => e[0] === "reloadSite").length, 1);
  // Closed: the re-render does nothing.
  t.view.close();
  stamp = 3;
  await t.view.render();
  assert.strictEqual(drawn(t.ui).length, 2);
});

test("a draft that disappears says so once and stays so until reopened", async () => {
  let there = true;
  const t = setUp({ review_render: () => (there ? { kind: "md", text: "x", stamp: 7, steer: true } : new Error("/v/a.md does not exist")) });
  await t.view.open(req(1, ["/v/a.md"]), null);
  assert.strictEqual(t.ui.foot, true);
  there = false;
  await t.view.render();
  await t.view.render();
  const gone = drawn(t.ui).filter((e) => e[1] === R.word(null, "review_gone"));
  assert.strictEqual(gone.length, 1);
  assert.strictEqual(gone[0][2], null);
  there = true;
  await t.view.open(req(2, ["/v/a.md"]), null);
  assert.strictEqual(drawn(t.ui).at(-1)[1], "x");
});

test("HTML is drawn as HTML; Markdown gets its pictures, photos and media", async () => {
  const text = "# T\n![a](pics/a.png) ![w](https://x.org/w.png) ![p](photo:AB-1) ![p2](photo:AB-1) ![q](photo:CD)\n";
  const t = setUp({
    review_render: (a) => ({ kind: a.path.endsWith(".html") ? "html" : "md", text: a.path.endsWith(".html") ? "<p>x</p>" : text, stamp: 1, steer: true }),
    review_images: (a) => ({ [a.srcs[0]]: "data:image/png;base64,AA" }),
    qm_photo_srcs: { "AB-1": "data:image/jpeg;base64,BB" },
    review_media: [{ src: "talk.m4a", token: "1-talk.m4a", audio: true, poster: null }],
  });
  await t.view.openFile("/v/page.html");
  assert.deepStrictEqual(drawn(t.ui)[0], ["html", "<p>x</p>", "/v/page.html"]);
  await t.view.openFile("/v/2025-01-02-a-draft.md", null);
  assert.strictEqual(t.ui.title, "A draft");
  const [, , , extras] = drawn(t.ui)[1];
  assert.deepStrictEqual(extras.images, { "pics/a.png": "data:image/png;base64,AA", "photo:AB-1": "data:image/jpeg;base64,BB" });
  assert.deepStrictEqual(extras.media, [{ src: "talk.m4a", token: "1-talk.m4a", audio: true, poster: null }]);
  const asked = t.bridge.calls.filter(([c]) => c === "review_images" || c === "qm_photo_srcs").map(([c, a]) => [c, a.srcs || a.uuids]);
  assert.deepStrictEqual(asked, [["review_images", ["pics/a.png"]], ["qm_photo_srcs", ["AB-1", "CD"]]]);
});

test("failures of pictures and media leave the draft drawn without them", async () => {
  const t = setUp({ review_images: new Error("x"), qm_photo_srcs: undefined, review_media: new Error("y"),
    review_render: { kind: "md", text: "![a](a.png) ![p](photo:Z)", stamp: 1, steer: true } });
  await t.view.openFile("/v/a.md");
  assert.deepStrictEqual(drawn(t.ui)[0][3], { images: {}, media: [] });
});

test("links: a fragment scrolls, a draft opens in the view, a web link goes out, a mail link does nothing", async () => {
  const t = setUp({
    review_link: (a) => (a.href.startsWith("b.md") ? "/v/b.md" : "/v/" + a.href.replace(/#.*/, "")),
    review_open_web: null,
  });
  await t.view.open(req(1, ["/v/a.md", "/v/c.md"]), null);
  assert.strictEqual(await t.view.followLink("#Part%202"), "scroll");
  assert.deepStrictEqual(t.ui.log.find((e) => e[0] === "scroll"), ["scroll", "Part 2"]);
  assert.strictEqual(await t.view.followLink("b.md#intro"), "draft");
  assert.deepStrictEqual(t.view.state.files, ["/v/a.md", "/v/c.md", "/v/b.md"]);
  assert.strictEqual(t.view.state.selected, "/v/b.md");
  assert.deepStrictEqual(t.bridge.calls.find(([c]) => c === "review_link")[1], { current: "/v/a.md", href: "b.md#intro" });
  assert.strictEqual(await t.view.followLink("c.md"), "draft");
  assert.deepStrictEqual(t.view.state.files, ["/v/a.md", "/v/c.md", "/v/b.md"]);
  assert.strictEqual(t.view.state.selected, "/v/c.md");
  assert.strictEqual(await t.view.followLink("https://example.org/x"), "web");
  assert.deepStrictEqual(t.bridge.calls.find(([c]) => c === "review_open_web")[1], { url: "https://example.org/x" });
  for (const href of ["mailto:a@b.md", "javascript:x.md", "notes.txt", "", "#"]) assert.strictEqual(await t.view.followLink(href), "none", href);
});

test("words without a card steer the round; an error is shown as it is", async () => {
  const t = setUp({ review_steer: (a) => (a.words === "no" ? new Error("no round takes notes now") : null) });
  await t.view.openFile("/v/a.md");
  assert.deepStrictEqual(t.ui.words, { line: R.word(null, "review_where_words_go"), placeholder: "" });
  await t.view.send("   ", null);
  assert.ok(!t.bridge.calls.some(([c]) => c === "review_steer"));
  await t.view.send("  make it shorter ", null);
  assert.deepStrictEqual(t.bridge.calls.find(([c]) => c === "review_steer")[1], { path: "/v/a.md", words: "make it shorter" });
  assert.strictEqual(t.ui.status, "Sent.");
  assert.ok(t.ui.log.some((e) => e[0] === "clearField"));
  await t.view.send("no", null);
  assert.strictEqual(t.ui.status, "no round takes notes now");
});

test("a card's answer is taken, its callback runs and the view closes 2.5 s later", async () => {
  let answered = 0;
  let fail = false;
  const t = setUp({ answer_question: () => (fail ? new Error("disk full") : null) }, { words: { review_answered: "Thanks." } });
  const card = { slug: "q-1", path: "/v/2025-02-03-the-plan.md", question: "Is this right?", actions: ["Yes", "Not yet"],
    answers: ["yes, go ahead"], reasons: [], done: () => answered++ };
  await t.view.openCard(card);
  assert.strictEqual(t.ui.title, "The plan");
  assert.deepStrictEqual(t.ui.card.chips, [{ label: "Yes", primary: true, answer: "yes, go ahead" }, { label: "Not yet", primary: false, answer: "Not yet" }]);
  assert.strictEqual(t.ui.card.question, "Is this right?");
  assert.deepStrictEqual(t.ui.words, { line: "", placeholder: "" });
  assert.strictEqual(t.ui.foot, true);
  fail = true;
  await t.view.send("", "yes, go ahead");
  assert.strictEqual(t.ui.status, "Your answer was not saved. Try again.");
  assert.strictEqual(answered, 0);
  fail = false;
  await t.view.send("  fine  ", null);
  assert.deepStrictEqual(t.bridge.calls.filter(([c]) => c === "answer_question").map(([, a]) => a),
    [{ slug: "q-1", text: "yes, go ahead" }, { slug: "q-1", text: "fine" }]);
  assert.strictEqual(t.ui.status, "Thanks.");
  assert.strictEqual(t.ui.card, null);
  assert.strictEqual(answered, 1);
  assert.deepStrictEqual(t.clock.pending.map((p) => p.ms), [2500]);
  t.clock.run();
  assert.strictEqual(t.ui.hidden, 1);
  assert.strictEqual(t.view.state.open, false);
});

test("a card's close does not close a view that moved on to another request", async () => {
  const t = setUp({ answer_question: null });
  await t.view.openCard({ slug: "q", path: "/v/a.md", question: "?", actions: [] });
  await t.view.send("ok", null);
  await t.view.openFile("/v/b.md");
  t.clock.run();
  assert.strictEqual(t.view.state.open, true);
  assert.strictEqual(t.ui.hidden, 0);
});

test("media are matched by their reference as written or decoded, and served from the media scheme", () => {
  const items = [{ src: "talk%20one.m4a", token: "2-talk_one.m4a" }, { src: "clip.mp4", token: "3-clip.mp4" }];
  assert.strictEqual(R.mediaFor(items, "talk one.m4a").token, "2-talk_one.m4a");
  assert.strictEqual(R.mediaFor(items, "talk%20one.m4a").token, "2-talk_one.m4a");
  assert.strictEqual(R.mediaFor(items, "clip.mp4").token, "3-clip.mp4");
  assert.strictEqual(R.mediaFor(items, "other.mp4"), null);
  assert.strictEqual(R.mediaFor(items, null), null);
  assert.strictEqual(R.mediaAddress("2-talk_one.m4a"), "reviewmedia://localhost/2-talk_one.m4a");
  assert.deepStrictEqual(R.photoIds("![a](photo:X) ![b](photo:Y)\n![c](photo:X) [d](photo:)"), ["X", "Y"]);
});

test("a question card with a review page opens there with its own answers, and answered there redraws its list", async () => {
  const S = load("questions/card_rules.js");
  const card = {
    slug: "q-7", question: "Does this read right?", review: "/v/drafts/2025-03-01-the-move.md",
    suggested_actions: ["Yes", "Shorter"], suggested_answers: ["yes, keep it", "make it shorter"], off_reasons: ["wrong"],
  };
  let redrawn = 0;
  const context = S.reviewCardContext(card, () => redrawn++);
  assert.strictEqual(S.reviewCardContext({ slug: "q-8", question: "?", review: null }, () => {}), null);
  assert.deepStrictEqual(S.reviewCardContext({ slug: "q-9", review: "/v/a.md" }, null),
    { slug: "q-9", path: "/v/a.md", question: "", actions: [], answers: [], reasons: [], done: null });
  const t = setUp({ answer_question: null });
  await t.view.openCard(context);
  assert.strictEqual(t.ui.title, "The move");
  assert.deepStrictEqual(t.ui.card.chips.map((c) => c.answer), ["yes, keep it", "make it shorter"]);
  await t.view.send("", "make it shorter");
  assert.deepStrictEqual(t.bridge.calls.filter(([c]) => c === "answer_question").map(([, a]) => a),
    [{ slug: "q-7", text: "make it shorter" }]);
  assert.strictEqual(redrawn, 1);
});

test("diagrams: each one read is drawn as its SVG in the frame's scheme; one not read, or with no drawer, keeps its code with a note", async () => {
  assert.strictEqual(R.diagramTheme(false), "default");
  assert.strictEqual(R.diagramTheme(true), "dark");
  const block = (code) => {
    const b = { code, shown: null, note: null };
    b.show = (svg) => { b.shown = svg; };
    b.keep = (note) => { b.note = note; };
    return b;
  };
  const calls = [];
  // The stand-in drawer reads only flowcharts, as mermaid refuses what it cannot parse.
  const draw = async (id, code, config) => {
    calls.push([id, code, config]);
    if (!code.startsWith("flowchart")) throw new Error("Parse error on line 1");
    return `<svg id="${id}" aria-roledescription="flowchart-v2"><g></g></svg>`;
  };
  let n = 0;
  const nextId = () => "qm-diagram-" + ++n;
  const blocks = [block("flowchart LR\n  A --> B\n"), block("not a diagram\n"), block("flowchart TD\n  C\n")];
  assert.strictEqual(await R.drawDiagrams(blocks, draw, { dark: true, words: null, nextId }), 2);
  assert.deepStrictEqual(calls.map((c) => c[0]), ["qm-diagram-1", "qm-diagram-2", "qm-diagram-3"]);
  // Drafts are written by agents: the drawer's strict level, and a refusal
  // in place of its error picture.
  assert.deepStrictEqual(calls[0][2], { startOnLoad: false, securityLevel: "strict", theme: "dark", suppressErrorRendering: true });
  assert.match(blocks[0].shown, /^<svg id="qm-diagram-1"/);
  assert.strictEqual(blocks[0].note, null);
  assert.strictEqual(blocks[1].shown, null);
  assert.strictEqual(blocks[1].note, "This diagram could not be drawn; here is its text.");
  assert.match(blocks[2].shown, /qm-diagram-3/);

  // The light scheme, the shell's own words, an answer that is no SVG, no drawer at all.
  const light = [block("flowchart LR\n")];
  await R.drawDiagrams(light, draw, { dark: false, words: { review_diagram_failed: "Not drawn." }, nextId });
  assert.strictEqual(calls[calls.length - 1][2].theme, "default");
  const odd = [block("flowchart LR\n")];
  assert.strictEqual(await R.drawDiagrams(odd, async () => "<p>no picture</p>", { nextId }), 0);
  assert.strictEqual(odd[0].note, "This diagram could not be drawn; here is its text.");
  const none = [block("flowchart LR\n")];
  assert.strictEqual(await R.drawDiagrams(none, null, { words: { review_diagram_failed: "Not drawn." }, nextId }), 0);
  assert.strictEqual(none[0].note, "Not drawn.");
  assert.strictEqual(await R.drawDiagrams([], draw, { nextId }), 0);
});
