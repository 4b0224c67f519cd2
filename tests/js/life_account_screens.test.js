// Your life's and What it reads' decisions under Node.
"use strict";
const test = require("node:test");
const assert = require("node:assert");

const { load } = require("./page_modules.js");

const L = load("life/life_rules.js");
const A = load("account/account_rules.js");

test("a piece's dates read as a person writes them", () => {
  const cases = [
    [{ kind: "span", start: "2026-10-09", end: "2026-10-13" }, "9–13 October 2026"],
    [{ kind: "week", start: "2026-09-28", end: "2026-10-04" }, "28 September – 4 October 2026"],
    [{ kind: "decade", start: "2020-01-01", end: "2029-12-31" }, "2020–2029"],
    [{ kind: "year", start: "2024-01-01", end: "2024-12-31" }, "2024"],
    [{ kind: "quarter", start: "2024-04-01", end: "2024-06-30" }, "April – June 2024"],
    [{ kind: "span", start: "2024-04-01", end: "2024-06-30" }, "1 April – 30 June 2024"],
    [{ kind: "day", start: "2026-10-09", end: "2026-10-09T18:00" }, "Friday 9 October 2026"],
    [{ kind: "rolling", start: "2023-07-01", end: "2024-06-30" }, "1 July 2023 – 30 June 2024"],
    [{ kind: "era", start: "1900-05-01", end: "1920-01-01" }, ""],
    [{ kind: "life", start: "1990-01-01", end: "2026-01-01" }, ""],
    [{ kind: "month", start: "2024-03-01" }, ""],
  ];
  for (const [piece, want] of cases) assert.strictEqual(L.pieceDates(piece), want, JSON.stringify(piece));
});

test("the whole life is written until it has a chapter; chapters never on their own", () => {
  const life = { kind: "life", slug: "life", status: "archive" };
  assert.strictEqual(L.offersWriting(life, [{ kind: "decade" }]), true);
  assert.strictEqual(L.childrenHeading(life, [{ kind: "decade" }]), "Decades");
  assert.strictEqual(L.offersWriting(life, [{ kind: "era" }, { kind: "decade" }]), false);
  assert.strictEqual(L.childrenHeading(life, [{ kind: "era" }]), "Chapters and decades");
  assert.strictEqual(L.offersWriting({ kind: "era" }, []), false);
  assert.strictEqual(L.childrenHeading({ kind: "span" }, []), "Its days");
  assert.strictEqual(L.childrenHeading({ kind: "month" }, []), "Inside it");
});

test("counts, status words and the unwritten line", () => {
  assert.strictEqual(L.countsLine({ photos: 1234, memos: 1 }), "1,234 photos · 1 memo");
  assert.strictEqual(L.countsLine({ photos: 0, memos: 0 }), "Nothing in the archive");
  assert.strictEqual(L.statusWord("drafted"), "draft");
  assert.strictEqual(L.statusWord("edited"), "edited by you");
  assert.strictEqual(L.unwrittenLine({ kind: "month", status: "archive", counts: {} }), "Not written yet, and the archive holds nothing here.");
  assert.strictEqual(L.unwrittenLine({ kind: "month", status: "archive", counts: { photos: 2 } }), "Not written yet. The archive holds 2 photos here.");
  assert.strictEqual(L.unwrittenLine({ kind: "life", status: "archive", counts: {} }), null);
  assert.strictEqual(L.unwrittenLine({ kind: "month", status: "drafted" }), null);
});

test("the screen opens on the piece asked for, else the one being written, the last one or this month", () => {
  const now = new Date(2026, 11, 19);
  assert.strictEqual(L.openingSlug("2024", { period: "2025-01" }, "x", now), "2024");
  assert.strictEqual(L.openingSlug(null, { period: "2025-01" }, "x", now), "2025-01");
  assert.strictEqual(L.openingSlug(null, null, "x", now), "x");
  assert.strictEqual(L.openingSlug(null, null, null, now), "2026-12");
  assert.ok(L.showsToday("life", now) && L.showsToday("2026-12", now) && !L.showsToday("2026-11", now));
});

test("the write watch: held rounds say why, a round seen and then gone ends the write", () => {
  assert.strictEqual(L.heldReason({ reason: "captions", total: 12, left: 15 }), "Looking at the photos first (0 of 12), then writing the story.");
  assert.match(L.heldReason({ reason: "signed_out" }), /^Waiting: Claude Code is not signed in/);
  assert.strictEqual(L.heldReason({ reason: "quota" }), "Waiting: this piece's writing is paused and starts again by itself.");
  const running = { parsed: [{ cadence: "monthly", period: "2024-03" }], held: [] };
  assert.deepStrictEqual(L.watchTick(running, "2024-03", false), { running: true, held: null, over: false });
  assert.strictEqual(L.watchTick({ parsed: [], held: [] }, "2024-03", false).over, false, "not seen yet: not over");
  assert.strictEqual(L.watchTick({ parsed: [], held: [] }, "2024-03", true).over, true);
  assert.strictEqual(L.watchTick({ parsed: [{ cadence: "weekly", period: "2024-03" }] }, "2024-03", true).over, true);
  assert.strictEqual(L.elapsed(42500), "42s");
  assert.strictEqual(L.elapsed(125000), "2min 5s");
});

test("a new-since line and the written line of the back", () => {
  assert.strictEqual(L.newSinceLine({ since: [{ what: "a" }, { what: "b" }], written_at: "2026-11-07T10:00:00Z" }), "2 new things since 7 Nov");
  assert.strictEqual(L.newSinceLine({ since: [] }), null);
  assert.strictEqual(L.writtenLine({ written_at: "2026-11-07", based_on: true }), "Written 7 Nov.");
  assert.match(L.writtenLine({ written_at: "2026-11-07", based_on: false }), /It did not record what it used/);
});

test("question cards belong to their period, or to an event by its note", () => {
  const event = { kind: "span", slug: "2024-03-09..2024-03-10", path: "C:\\Vault\\Notes\\life\\events\\2024-03-09-Trip-to-Rome.md", rel: "life/events/2024-03-09-Trip-to-Rome.md" };
  assert.ok(L.cardIsAbout({ review: "Notes/life/events/2024-03-09-trip-to-rome.md" }, event));
  assert.ok(!L.cardIsAbout({ review: "Notes/life/events/other.md", period: event.slug }, event));
  assert.ok(L.cardIsAbout({ period: "2024-03" }, { kind: "month", slug: "2024-03" }));
  assert.strictEqual(L.eventName("Notes/life/events/2024-03-09-trip-to-rome.md"), "Trip to rome");
  assert.strictEqual(L.eventName("Notes/life/months/2024-03.md"), null);
  const cards = [
    { slug: "a", question: "Who?", period: "2024-03", review: "Notes/life/events/2024-03-09-trip.md", unplaced: false },
    { slug: "b", question: "When?", period: "2024", unplaced: false },
    { slug: "c", question: "What?", period: null, unplaced: true },
  ];
  assert.deepStrictEqual(L.needsYou(cards).map((n) => n.text), ["↳ Trip: Who?", "↳ 2024: When?"]);
  assert.strictEqual(L.needsYouKey(cards), L.needsYouKey(cards.map((c) => ({ ...c, question: "changed" }))));
});

test("story text keeps its photos in place and the rest as Markdown blocks", () => {
  const parts = L.storyParts("We went.\n![The bay](photo:P1)\n  ![](photo:P2 )  \nHome again.");
  assert.deepStrictEqual(parts, [
    { markdown: "We went." }, { photo: "P1", caption: "The bay" }, { photo: "P2", caption: "" }, { markdown: "Home again." },
  ]);
  assert.deepStrictEqual(L.storyParts("Inline ![x](photo:P1) stays text"), [{ markdown: "Inline ![x](photo:P1) stays text" }]);
});

test("films: the page's sets, grouped by audience with the kept cut first, framed in their own shape", () => {
  const answer = { sets: [
    { set: "m", event: null, films: [{ id: "1", audience: "family" }, { id: "2", audience: "family", kept: true }, { id: "3", audience: "" }] },
    { set: "e", event: "life/events/x.md", films: [{ id: "4" }] },
  ] };
  const month = L.filmsFor({ kind: "month" }, answer);
  assert.deepStrictEqual(month.map((f) => [f.id, f.set]), [["1", "m"], ["2", "m"], ["3", "m"]]);
  assert.deepStrictEqual(L.filmsFor({ kind: "span", rel: "life/events/x.md" }, answer).map((f) => f.id), ["4"]);
  assert.deepStrictEqual(L.filmsFor({ kind: "year" }, answer), []);
  const groups = L.filmGroups(month);
  assert.deepStrictEqual(groups.map((g) => [g.heading, g.kept, g.films.map((f) => f.id)]), [["For family", true, ["2", "1"]], ["Films", false, ["3"]]]);
  assert.strictEqual(L.filmGroups([{ id: "x" }])[0].heading, null);
  assert.strictEqual(L.filmFrame(1920, 1080), "1920 / 1080");
  assert.strictEqual(L.filmFrame(undefined, 1080), "9 / 16");
  assert.strictEqual(L.filmFrame(0, 0), "9 / 16");
  assert.strictEqual(L.filmLabel({ style: "calm", audience: "kids", language: "de", seconds: 41.6 }, () => "German"), "Calm cut · for kids · German · 42 s");
});

test("Escape zooms out, except while typing or in a dialog", () => {
  const plain = { tagName: "DIV", closest: () => null };
  assert.ok(L.zoomsOut({ key: "Escape" }, plain, false));
  assert.ok(L.zoomsOut({ key: "-" }, plain, false));
  assert.ok(!L.zoomsOut({ key: "Escape" }, { tagName: "TEXTAREA" }, false));
  assert.ok(!L.zoomsOut({ key: "Escape" }, { tagName: "DIV", isContentEditable: true }, false));
  assert.ok(!L.zoomsOut({ key: "Escape" }, plain, true));
  assert.ok(!L.zoomsOut({ key: "-", ctrlKey: true }, plain, false));
});

test("a trail's action and its sources' buttons", () => {
  assert.strictEqual(A.trailAction({ connect: "phone", sources: [] }), null);
  assert.strictEqual(A.trailAction({ connect: "session", sources: [{}] }), "trail_set_up");
  assert.strictEqual(A.trailAction({ connect: "enable", sources: [] }), "trail_connect");
  assert.strictEqual(A.trailAction({ connect: "enable", sources: [{}] }), null);
  assert.strictEqual(A.trailAction({ connect: "file", sources: [{}] }), "trail_connect");
  const words = { trail_last_read: "Read {when}", trail_off: "Turned off", trail_read_now: "Read now", trail_turn_on: "Turn on", trail_remove: "Remove" };
  const off = A.sourceView({ id: "s1", label: "Bank", enabled: false }, words, String);
  assert.strictEqual(off.line, "Bank · Turned off");
  assert.deepStrictEqual(off.actions.map((a) => [a.label, !!a.disabled, a.command, a.args]), [
    ["Read now", true, "qm_trail_sync", { id: "s1" }],
    ["Turn on", false, "qm_trail_toggle", { id: "s1", enabled: true }],
    ["Remove", false, "qm_trail_remove", { id: "s1" }],
  ]);
  const read = A.sourceView({ id: "apple-health-iphone", enabled: true, last_imported_at: "T" }, words, (t) => `at ${t}`);
  assert.deepStrictEqual([read.mark, read.line, read.actions], ["✓", "apple-health-iphone · Read at T", []]);
  assert.strictEqual(A.sourceView({ id: "x", enabled: true }, {}, String).line, "x · trail_not_read_yet", "a missing word shows its key");
});

test("connecting adds the source record the daemon reads", () => {
  assert.deepStrictEqual(A.newSource({ kind: "transactions", connect: "file" }, "/home/me/Statement March.csv"), {
    id: "", identity_id: "", enabled: true, label: "Statement March",
    source_type: { type: "Transactions", path: "/home/me/Statement March.csv", account_name: "Statement March" }, last_imported_at: null,
  });
  assert.deepStrictEqual(A.newSource({ kind: "git", connect: "folder" }, "/home/me/code/tally/").source_type,
    { type: "GitRepo", path: "/home/me/code/tally/", author_email: null });
  assert.strictEqual(A.newSource({ kind: "git", connect: "folder" }, "/home/me/code/tally/").label, "tally");
  assert.deepStrictEqual(A.newSource({ kind: "apple_health_export", connect: "file" }, "/x/export.zip").source_type, { type: "AppleHealthExport", path: "/x/export.zip" });
  assert.deepStrictEqual(A.newSource({ kind: "imessage", connect: "enable" }, null, "Messages").source_type, { type: "IMessage", filter_contacts: [] });
  assert.strictEqual(A.newSource({ kind: "imessage", connect: "enable" }, null, "Messages").label, "Messages");
});

function fakeBridge(answers) {
  const calls = [];
  const invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    const a = answers[cmd];
    if (a === undefined) throw `Command ${cmd} not found`;
    return typeof a === "function" ? a(args) : a;
  };
  return { invoke, calls };
}

test("a piece is asked again while the daemon does not answer, and not after the person moved on", async () => {
  let tries = 0;
  const waits = [];
  const bridge = fakeBridge({ qm_life_piece: () => { if (++tries < 3) throw "no daemon port file"; return { piece: { slug: "2024" } }; } });
  const got = await L.askPiece(bridge.invoke, "2024", { wait: async (ms) => waits.push(ms) });
  assert.deepStrictEqual(got, { answer: { piece: { slug: "2024" } } });
  assert.deepStrictEqual(waits, [1000, 1000]);
  assert.deepStrictEqual(bridge.calls[0], ["qm_life_piece", { period: "2024" }]);

  const never = fakeBridge({ qm_life_piece: () => { throw "no daemon port file"; } });
  assert.deepStrictEqual(await L.askPiece(never.invoke, "2024", { wait: async () => {} }), { error: "no daemon port file" });
  assert.strictEqual(never.calls.length, 60);

  let on = true;
  const moved = fakeBridge({ qm_life_piece: () => { on = false; throw "down"; } });
  assert.deepStrictEqual(await L.askPiece(moved.invoke, "2024", { wait: async () => {}, stillOn: () => on }), { left: true });
  assert.strictEqual(moved.calls.length, 1);
  assert.deepStrictEqual(await L.askPiece(fakeBridge({ qm_life_piece: null }).invoke, "x", {}), { answer: null });
});

test("connecting a trail asks first where it must, and adds nothing when cancelled or nothing is picked", async () => {
  const bank = { kind: "transactions", connect: "file", asks_consent: true, sources: [] };
  const cancelled = fakeBridge({ qm_pick_file: "/x.csv", qm_trail_add: {} });
  assert.strictEqual(await A.connectTrail(cancelled.invoke, bank, "Bank", async () => false), null);
  assert.deepStrictEqual(cancelled.calls, []);

  const nothing = fakeBridge({ qm_pick_file: null, qm_trail_add: {} });
  await A.connectTrail(nothing.invoke, bank, "Bank", async () => true);
  assert.deepStrictEqual(nothing.calls.map((c) => c[0]), ["qm_pick_file"]);

  const added = fakeBridge({ qm_pick_file: "/home/me/Statement March.csv", qm_trail_add: {} });
  await A.connectTrail(added.invoke, bank, "Bank", async () => true);
  assert.deepStrictEqual(added.calls[1][1].source.label, "Statement March");

  const chat = fakeBridge({ qm_trail_setup: { ok: true } });
  assert.strictEqual(await A.connectTrail(chat.invoke, { kind: "whatsapp", connect: "session" }, "WhatsApp", async () => true), "trail_session_started");
  assert.deepStrictEqual(chat.calls, [["qm_trail_setup", { kind: "whatsapp" }]]);

  const refused = fakeBridge({ qm_trail_add: () => { throw "no such folder"; } });
  await assert.rejects(A.connectTrail(refused.invoke, { kind: "imessage", connect: "enable" }, "Messages", async () => true), (e) => e === "no such folder");
});
