// The page's decisions, kept apart from the drawing so that they can be tested
// under Node with a fake bridge: which face the start shows, what the banner
// and the footer say, the rail and its shortcuts, and what rounds may do.
(function (root) {
  "use strict";

  // Each destination's glyph in the rail.
  const ICONS = { life: "✎", lifeMap: "◎", integrations: "⧉", sources: "⛁", account: "◌" };

  // The rail and its foot as the shell record describes them: each item with
  // its target, title, glyph and, on the rail, its Ctrl+digit shortcut.
  function railModel(shell) {
    const items = (shell.items || []).map((it, i) => ({
      target: it.target, title: it.title, icon: ICONS[it.target] || "•", shortcut: `Ctrl+${i + 1}`,
    }));
    const foot = (shell.foot || []).map((it) => ({ target: it.target, title: it.title, icon: ICONS[it.target] || "•" }));
    return { items, foot };
  }

  // A target that is neither on the rail nor off it is the default one.
  function resolveTarget(shell, target) {
    const onRail = (shell.items || []).some((it) => it.target === target);
    const offRail = (shell.off_rail || []).includes(target);
    if (onRail || offRail) return target;
    return shell.default || ((shell.items || [])[0] || {}).target || "life";
  }

  function titleOf(shell, target) {
    const item = [...(shell.items || []), ...(shell.foot || [])].find((it) => it.target === target);
    if (item) return item.title;
    return target === "sources" ? shell.what_it_reads : target;
  }

  // Ctrl with a digit from 1 to the number of rail items, without Alt or the
  // platform key, selects that item; anything else is not ours.
  function shortcutTarget(shell, key) {
    if (!key.ctrlKey || key.altKey || key.metaKey || !/^[1-9]$/.test(key.key)) return null;
    const item = (shell.items || [])[Number(key.key) - 1];
    return item ? item.target : null;
  }

  // A count with en-US grouping: 12,345 (a missing number counts as 0).
  function grouped(n) {
    return Number(n || 0).toLocaleString("en-US");
  }

  // The identity chooser: nothing below two identities; a demo is marked.
  function identityChoices(answer) {
    const list = (answer && answer.identities) || [];
    if (list.length < 2) return null;
    const active = answer.active != null ? answer.active : list[0].id;
    return {
      active,
      options: list.map((i) => ({ id: i.id, label: i.demo ? `${i.name} — demo` : i.name })),
    };
  }

  // A source's years from its first and last captures (seconds since 1970).
  function sourceYears(first, last) {
    if (first == null || last == null) return "";
    const a = new Date(first * 1000).getUTCFullYear();
    const b = new Date(last * 1000).getUTCFullYear();
    return a === b ? String(a) : `${a}–${b}`;
  }

  // The counts a source has, joined by " · ".
  function sourceDetail(src) {
    const parts = [];
    if (src.photos) parts.push(`${grouped(src.photos_described)} of ${grouped(src.photos)} photos described`);
    if (src.voice_memos) parts.push(`${grouped(src.voice_memos_transcribed)} of ${grouped(src.voice_memos)} voice memos transcribed`);
    if (src.videos) parts.push(`${grouped(src.videos)} videos`);
    return parts.join(" · ");
  }

  // What a list of question cards draws: the cards that match, at most
  // `max`, how many more there are, and the key that says whether anything
  // changed since the host last drew (null: draw nothing new).
  function cardListPlan(answer, options, lastKey) {
    const opts = options || {};
    let cards = (answer && answer.cards) || [];
    let count = (answer && answer.count) || cards.length;
    if (opts.askedBy || opts.filter) {
      cards = cards.filter((c) => (!opts.askedBy || c.asked_by === opts.askedBy) && (!opts.filter || opts.filter(c)));
      count = cards.length;
    }
    const max = opts.max == null ? cards.length : opts.max;
    const drawn = cards.slice(0, max);
    const key = JSON.stringify([opts.title || "", drawn.map((c) => [c.slug, c.question, c.suggested_actions || []])]);
    return { cards: drawn, count, more: Math.max(0, cards.length - drawn.length), key, changed: key !== lastKey };
  }

  // A round-permission card is answered by the app alone: its three buttons
  // are allow, not now and never, in that order.
  const ROUND_ANSWERS = ["allow", "not_now", "never"];
  function roundPermissionAnswer(card, position) {
    if (!card || !String(card.slug || "").startsWith("round-permission-")) return null;
    return ROUND_ANSWERS[position] || null;
  }

  // What the send-back sheet answers: the send-back (the picked reasons in
  // the order offered, the trimmed comment or null, whether it also goes to
  // the team) and the vault paths of the files attached in the sheet, or
  // null when there are none.
  function sendBack(offered, picked, comment, toTeam, paths) {
    const text = String(comment || "").trim();
    return {
      send: { reasons: offered.filter((r) => picked.has(r)), comment: text || null, quote: null, to_team: !!toTeam },
      attachments: paths && paths.length ? paths.slice() : null,
    };
  }

  // What a card's Send submits: the typed text and the saved attachments'
  // paths (null when none); nothing while a file is still being saved, or
  // when there is neither text nor a file.
  function answerPlan(text, paths, busy) {
    const files = paths || [];
    if (busy || (!String(text || "").trim() && !files.length)) return null;
    return { text: String(text || ""), attachments: files.length ? files.slice() : null };
  }

  // A press on one of the sheet's reasons: it toggles; picking "broken" also
  // ticks the team box, and unticking it leaves the box as it is.
  function sendBackToggle(picked, key, team) {
    const next = new Set(picked);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    return { picked: next, team: !!team || (key === "broken" && next.has(key)) };
  }

  // "Send back" is offered while a reason is picked and no file of the sheet
  // is still being saved (it would go without it).
  function sendBackReady(picked, attachBusy) {
    return picked.size > 0 && !attachBusy;
  }

  // What a card hands the review view when its page is opened there: the
  // page, the question, the offered answers by position, the send-back
  // reasons, and what to run once the card is answered there.
  function reviewCardContext(card, done) {
    if (!card || !card.review) return null;
    return {
      slug: card.slug, path: card.review, question: card.question || "",
      actions: card.suggested_actions || [], answers: card.suggested_answers || [],
      reasons: card.off_reasons || [], done,
    };
  }

  // Agent-written Markdown of the few shapes agents write, as HTML: the
  // whole text escaped first, then headings, bullet and numbered lists,
  // paragraphs, and inline code, bold and italics.
  function esc(text) {
    return text == null ? "" : String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
  }
  function inline(line) {
    return line
      .replace(/`([^`]+)`/g, "<code>$1</code>")
      .replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>")
      .replace(/(^|[^*])\*([^ *][^*]*)\*/g, "$1<em>$2</em>");
  }
  function renderMarkdown(text) {
    const out = [];
    let list = null;
    const close = () => { if (list) { out.push(`</${list}>`); list = null; } };
    const open = (kind) => { if (list !== kind) { close(); out.push(`<${kind}>`); list = kind; } };
    for (const line of esc(text).split(/\r?\n/)) {
      let m;
      if ((m = /^(#{1,6}) (.+)$/.exec(line))) {
        close();
        const level = Math.min(m[1].length + 2, 6);
        out.push(`<h${level}>${inline(m[2])}</h${level}>`);
      } else if ((m = /^ *[-*] +(.+)$/.exec(line))) {
        open("ul");
        out.push(`<li>${inline(m[1])}</li>`);
      } else if ((m = /^ *\d+[.)] +(.+)$/.exec(line))) {
        open("ol");
        out.push(`<li>${inline(m[1])}</li>`);
      } else if (!line.trim()) {
        close();
      } else {
        close();
        out.push(`<p>${inline(line)}</p>`);
      }
    }
    close();
    return out.join("");
  }

  // The year strip's drawing: one bar per year from the first to the last
  // (a year without items 1 px high, else up to 22 px on a log scale), then
  // the empty all-time stop; the slider's range and where it stands.
  function stripModel(yearsAnswer, chosen) {
    const years = (yearsAnswer && yearsAnswer.years) || [];
    if (!years.length) return null;
    const first = years[0].year;
    const last = years[years.length - 1].year;
    const span = last + 2 - first;
    const counts = new Map(years.map((y) => [y.year, y]));
    const max = Math.max(1, ...years.map((y) => y.count));
    const bars = [];
    for (let year = first; year <= last; year++) {
      const n = (counts.get(year) || {}).count || 0;
      bars.push({
        year, help: (counts.get(year) || {}).help || String(year), marked: year === chosen, width: 100 / span,
        height: n > 0 ? Math.max(2, 22 * Math.log10(n + 1) / Math.log10(max + 1)) : 1,
      });
    }
    return { first, last, bars, allWidth: 100 / span, min: first, max: last + 1, value: chosen == null ? last + 1 : chosen };
  }

  // A slider value above the last year means all time.
  function sliderYear(model, value) {
    return Number(value) > model.last ? null : Number(value);
  }

  // People: the views in their order with their labels (the key when the
  // answer has none), the current one marked; the six answers to "who".
  const MAP_VIEWS = ["map", "network", "lifelines"];
  const WHO = ["family", "close", "friend", "colleague", "neighbour", "acquaintance"];
  function mapBar(answer, current) {
    const labels = new Map(((answer && answer.views) || []).map((v) => [v.key, v.label]));
    return MAP_VIEWS.map((key) => ({ key, label: labels.get(key) || key, current: key === current }));
  }
  function hasPeople(answer) {
    const p = answer && answer.people;
    // The daemon counts the people drawn; true or a list also say there is someone.
    return !!(answer && answer.svg) && (p === true || (typeof p === "number" && p > 0) || (Array.isArray(p) && p.length > 0));
  }
  function personView(person, words) {
    const w = words || {};
    return {
      name: person.name,
      place: [person.ring, person.sector].filter(Boolean).join(" · "),
      who: String(w.who_title || "").replace("{name}", person.name),
      answers: WHO.map((key) => ({ key, label: w[key] || key })),
      log: (person.log || []).map((e) => `${e.date} · ${e.what}`),
      months: (person.months || []).length ? String(w.in_months || "").replace("{months}", person.months.join(", ")) : null,
    };
  }

  // Placeholders "{name}" filled when the name is given, left otherwise.
  function fillWords(text, pairs) {
    return String(text || "").replace(/\{(\w+)\}/g, (m, k) => (k in pairs ? pairs[k] : m));
  }

  // What rounds may do, and the cards that wait for the person: a list that
  // could not be read is said so, never drawn as an empty one.
  function roundPermissionsView(answer, formatDate) {
    const r = answer || { ok: false };
    const w = r.words || {};
    const asking = (r.asking || []).map((c) => ({
      card: c.card,
      question: c.question,
      answers: [["allow", w.allow || "Allow"], ["not_now", w.not_now || "Not now"], ["never", w.never || "Never"]]
        .map(([word, label]) => ({ word, label })),
    }));
    const view = { title: w.perm_title || "", intro: w.perm_intro || "", asking, rows: [], removeLabel: w.perm_remove || "", removeFailed: w.perm_remove_failed || "" };
    if (!r.ok) {
      view.state = "could_not_ask";
      view.line = fillWords(w.perm_could_not_ask, { error: r.error || "" });
    } else if (!(r.allowed || []).length) {
      view.state = "empty";
      view.line = w.perm_empty || "";
    } else {
      view.state = "list";
      view.rows = r.allowed.map((e) => ({
        card: e.card,
        rules: e.rules || [],
        line: fillWords(w.perm_allowed_on, { date: formatDate(e.at), what: e.what || "" }),
      }));
    }
    return view;
  }

  // The start: the vault's state decides the face, which is drawn at once.
  // Only a vault of ours gets its daemon started (or adopted), by the app
  // face: the daemon would make any other folder a vault, which is the
  // person's choice on the first-run face.
  async function boot(invoke) {
    try {
      const state = await invoke("stage", {});
      return { face: faceFor(state), state };
    } catch (e) {
      return { face: "fatal", error: `could not read the vault: ${e}` };
    }
  }

  // Starts or adopts the daemon: the new state, or the failure's text.
  async function startDaemon(invoke) {
    try {
      return { state: await invoke("start_daemon", {}), error: null };
    } catch (e) {
      return { state: null, error: String(e) };
    }
  }

  // Once first run is done its first month is written at once: the month
  // comes from qm_story (nothing happens when it cannot say), is remembered
  // for the Your life screen, and its round is started without waiting for
  // it. `started` gets the writing record before the round is asked for;
  // `refused` gets the refusal's text.
  async function writeFirstMonth(invoke, now, storage, started, refused) {
    const month = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}`;
    let story;
    try {
      story = await invoke("qm_story", { now: month });
    } catch (e) {
      return null;
    }
    const first = story && story.first_month;
    if (typeof first !== "string" || !first) return null;
    const writing = { period: first, since: now.getTime(), label: first, writtenAt: null };
    try {
      if (storage) storage.setItem("story.firstRunMonth", first);
    } catch (e) { /* the mark only tells the screen which month first run wrote */ }
    started(writing);
    invoke("qm_dreamer_trigger", { cadence: "monthly", era: null, period: first, afterCaptions: true })
      .catch((e) => refused(String(e)));
    return writing;
  }

  // First run until the vault is ours and its setup question is answered.
  function faceFor(state) {
    if (!state || !state.vault_is_ours || !state.setup_answered) return "firstrun";
    return "app";
  }

  // Whether the pane's shell shows its prompt: its output without terminal
  // control sequences ends in a prompt sign ("$", "#" or ">") and blanks.
  function promptShown(tail) {
    const text = String(tail || "")
      .replace(/\x1b\][^\x07\x1b]*(\x07|\x1b\\)/g, "")
      .replace(/\x1b\[[0-?]*[ -\/]*[@-~]/g, "")
      .replace(/[\x00-\x08\x0b-\x1f\x7f]/g, "");
    return /[$#>][ \t]*$/.test(text);
  }

  // What first run's submit does with what the person gave: nothing to send
  // (the field is empty and nothing was recorded) is answered, not sent.
  function submitPlan(typed, heldClip) {
    const text = String(typed || "").trim();
    if (!text && !heldClip) return { send: false };
    return { send: true, text: text || null, clip: !!heldClip };
  }

  function footerLine(footer) {
    if (!footer) return { state: "checking", text: "Checking…" };
    const port = footer.port == null ? "" : ` · port ${footer.port}`;
    return { state: footer.state, text: footer.label + port };
  }

  function bannerView(banner) {
    if (!banner) return null;
    return {
      level: banner.level,
      title: banner.title,
      detail: banner.detail,
      canRestart: banner.action === "restart",
      canRevealLog: !!banner.reveal_log,
    };
  }

  // The session pane's output tail: the last 40 chunks.
  const TAIL_CHUNKS = 40;
  function tailPush(tail, chunk) {
    const next = tail.concat([String(chunk)]);
    return next.length > TAIL_CHUNKS ? next.slice(next.length - TAIL_CHUNKS) : next;
  }

  // The link box of the pane: the sign-in link first, else the latest one,
  // with the label that says how far it can be trusted; null hides the box.
  function paneLinkView(answer, words) {
    const w = words || {};
    if (!answer) return null;
    if (answer.sign_in) return { url: answer.sign_in, label: w.pane_link_sign_in || "Sign-in link — select it and open it in your browser", signIn: true };
    if (answer.latest) return { url: answer.latest, label: w.pane_link_unvouched || "A link from the session — we cannot vouch for this one", signIn: false };
    return null;
  }

  // A link activated in the terminal: what pane_link finds in its text, else
  // the text itself when it is a secure web link.
  async function activatedLink(invoke, text) {
    let found = null;
    try {
      found = await invoke("pane_link", { tail: text });
    } catch (e) {
      found = null;
    }
    if (found && (found.sign_in || found.latest)) return found;
    return String(text).startsWith("https://") ? { latest: String(text), sign_in: null } : null;
  }

  // The problem report's list of what is sent, from the preview's answer.
  function reportItems(preview) {
    return ((preview && preview.items) || []).map((it) => ({ what: it.what, detail: it.detail || "" }));
  }

  // The clip's type: the first the platform can record, Opus before AAC (a
  // WebKitGTK without an AAC encoder records nothing in its default type);
  // null leaves the recorder's default.
  const RECORDING_TYPES = ["audio/webm;codecs=opus", "audio/ogg;codecs=opus", "audio/webm", "audio/mp4"];
  function recordingType(supported) {
    for (const t of RECORDING_TYPES) {
      try {
        if (supported(t)) return t;
      } catch (e) {
        // A recorder that cannot say is asked about the next type.
      }
    }
    return null;
  }

  // Hold-to-speak. A release within 0.4 s of the press latches the
  // recording; a finished take is filed only when it holds something.
  const MIN_HOLD_SECS = 0.4;
  function releaseLatches(pressedAt, releasedAt) {
    return (releasedAt - pressedAt) / 1000 < MIN_HOLD_SECS;
  }
  function takeVerdict(take, strict) {
    if (!take.bytes) return "empty";
    if (strict && take.seconds < MIN_HOLD_SECS) return "too_quick";
    if (strict && take.peak <= 1) return "silent";
    return "ok";
  }
  // A meter level from the loudest sample distance (0 to 128) of a frame.
  function meterLevel(m) {
    const db = m > 0 ? 20 * Math.log10(m / 128) : -100;
    return Math.min(1, Math.max(0, (db + 50) / 50));
  }
  // A byte count as the wait line shows it.
  function byteSize(n) {
    return n >= 1e9 ? `${(n / 1e9).toFixed(1)} GB` : `${Math.floor(n / 1e6)} MB`;
  }
  // An attachment before it is sent: its error, or null when it may go.
  function attachmentError(file, words) {
    const w = words || {};
    const limit = Number(w["a._max_bytes"]) || 26214400;
    const fill = (key, pairs) => fillWords(w[key] || key, pairs);
    if (!file.size) return fill("a.attach_empty", { name: file.name });
    if (file.size > limit) return fill("a.attach_too_large", { name: file.name, limit: String(Math.floor(limit / 1048576)) });
    return null;
  }

  // First run's held takes: the bars of all their levels (at most 150, every
  // k-th value), their length as m:ss, and several takes joined into one
  // 16 kHz mono 16-bit WAV file.
  function clipBars(levels) {
    const k = Math.max(1, Math.floor(levels.length / 150));
    const out = [];
    for (let i = 0; i < levels.length && out.length < 150; i += k) out.push(4 + Math.round(16 * levels[i]));
    return out;
  }
  function clipLength(secs) {
    const s = Math.max(0, Math.round(secs));
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
  }
  function wavFile(samples) {
    const n = samples.length;
    const out = new DataView(new ArrayBuffer(44 + 2 * n));
    const text = (at, t) => { for (let i = 0; i < t.length; i++) out.setUint8(at + i, t.charCodeAt(i)); };
    text(0, "RIFF"); out.setUint32(4, 36 + 2 * n, true); text(8, "WAVE");
    text(12, "fmt "); out.setUint32(16, 16, true); out.setUint16(20, 1, true); out.setUint16(22, 1, true);
    out.setUint32(24, 16000, true); out.setUint32(28, 32000, true); out.setUint16(32, 2, true); out.setUint16(34, 16, true);
    text(36, "data"); out.setUint32(40, 2 * n, true);
    for (let i = 0; i < n; i++) {
      const v = Math.max(-1, Math.min(1, samples[i]));
      out.setInt16(44 + 2 * i, v < 0 ? v * 32768 : v * 32767, true);
    }
    return new Uint8Array(out.buffer);
  }

  // What failed, a colon, then the error's stack, or the error itself
  // when it has none (a command's refusal is a plain text).
  function faultText(what, error) {
    const detail = error && typeof error === "object" && error.stack ? error.stack : String(error);
    return `${what}: ${detail}`;
  }

  // The text of a command's refusal, or null when it answered.
  async function refusalOf(call) {
    try {
      await call;
      return null;
    } catch (e) {
      return String(e);
    }
  }

  // A command that no screen has a body for yet is refused with this text.
  function notHereYet(error) {
    return /^Command \S+ not found$/.test(String(error));
  }

  const api = { clipBars, clipLength, wavFile, recordingType, releaseLatches, takeVerdict, meterLevel, byteSize, attachmentError, promptShown, submitPlan, tailPush, paneLinkView, activatedLink, reportItems, ICONS, mapBar, hasPeople, personView, stripModel, sliderYear, esc, renderMarkdown, fillWords, cardListPlan, roundPermissionAnswer, answerPlan, sendBack, sendBackToggle, sendBackReady, reviewCardContext, grouped, identityChoices, sourceYears, sourceDetail, railModel, resolveTarget, titleOf, shortcutTarget, roundPermissionsView, boot, startDaemon, writeFirstMonth, faceFor, footerLine, bannerView, refusalOf, faultText, notHereYet };
  if (typeof module !== "undefined" && module.exports) module.exports = api;
  else root.QMScreens = api;
})(typeof window !== "undefined" ? window : globalThis);
