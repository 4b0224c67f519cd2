// Your life: one piece of the life at a time, as a card with two sides. The
// front is the story with its photos, people, films, the question cards
// about it and the pieces inside it to zoom into; the back is what it was
// made from and what is new since. Writing a piece starts a round; the
// screen watches it until the piece comes back written.
import { invoke } from "../lib/bridge.js";
import { el } from "../lib/dom.js";
import { agentText, escapeHtml } from "../lib/markdown.js";
import { current, select } from "../lib/navigation.js";
import { store } from "../lib/store.js";
import { grouped, loadScreenWords } from "../lib/words.js";
import { renderQuestionCards } from "../questions/question_cards.js";
import {
  askPiece, cardIsAbout, childrenHeading, copyText, countsLine, elapsed, eventName, filmFrame, filmGroups,
  filmLabel, filmsFor, isEvent, kindName, needsYou, needsYouKey, newSinceLine, offersWriting, openingSlug,
  pieceDates, rewriteNote, shortDate, showsToday, statusWord, storyParts, unwritten, unwrittenLine, updateNote,
  watchTick, writtenLine, zoomsOut,
} from "./life_rules.js";

const STORAGE_FIRST_MONTH = "story.firstRunMonth";

const state = { slug: null, side: "front", asked: null, front: null, back: null, watch: null, cards: null, box: null };
const writing = () => store.get("writing");

const invokeOr = (cmd, args, fallback) => invoke(cmd, args).catch(() => fallback);
const stillOn = (slug) => current() === "life" && state.slug === slug;

// Your life on the piece `slug`.
export function openLife(slug) {
  state.asked = slug;
  select("life");
}

// Story text with its photos in place.
const storyHtml = (text) => storyParts(text).map((p) => (p.photo
  ? `<figure class="photo" data-photo="${escapeHtml(p.photo)}"><img alt="${escapeHtml(p.caption)}">${p.caption ? `<figcaption>${escapeHtml(p.caption)}</figcaption>` : ""}</figure>`
  : agentText(p.markdown))).join("");

async function fillPhotos(box) {
  const figures = [...box.querySelectorAll("figure[data-photo]")];
  if (!figures.length) return;
  const uuids = [...new Set(figures.map((f) => f.dataset.photo))];
  const srcs = await invokeOr("qm_photo_srcs", { uuids }, {});
  for (const f of figures) {
    const src = srcs && srcs[f.dataset.photo];
    if (src) f.querySelector("img").src = src;
    else f.hidden = true;
  }
}

// The screen itself.
let keysFollowed = false;
export async function lifeScreen(view) {
  if (!keysFollowed) {
    keysFollowed = true;
    document.addEventListener("keydown", zoomOutKey);
  }
  const slug = openingSlug(state.asked, writing(), state.slug);
  state.asked = null;
  state.box = {
    needs: el("div", { class: "needs" }),
    today: el("div", { class: "onthis" }),
    trail: el("nav", { class: "crumbs", "aria-label": "Where this piece is" }),
    piece: el("div", { class: "piece" }),
    month: el("div", { class: "month-tools" }),
    talk: el("div", { class: "talk" }),
  };
  const b = state.box;
  view.replaceChildren(b.needs, b.today, b.trail, b.piece, b.month, b.talk);
  clearTimeout(state.cards);
  const poll = () => {
    if (current() !== "life" || !b.piece.isConnected) return;
    drawCards();
    state.cards = setTimeout(poll, 10000);
  };
  state.cards = setTimeout(poll, 10000);
  await go(slug);
}

function zoomOutKey(e) {
  if (current() !== "life" || !state.front || !state.front.parent) return;
  if (!zoomsOut(e, e.target, !!document.querySelector("dialog[open]"))) return;
  e.preventDefault();
  go(state.front.parent);
}

function stopWatch() {
  if (state.watch) clearInterval(state.watch.timer);
  state.watch = null;
}

// Going to a piece: asked again once a second while the daemon is not up
// yet, at most 60 times, as long as the person stays on it.
async function go(slug, keepSide) {
  if (state.watch && state.watch.slug !== slug) stopWatch();
  state.slug = slug;
  if (!keepSide) state.side = "front";
  const b = state.box;
  const asked = await askPiece(invoke, slug, { stillOn: () => stillOn(slug) });
  if (asked.left) return;
  if (asked.error) return b.piece.replaceChildren(el("p", { class: "error" }, asked.error));
  const answer = asked.answer;
  if (!answer) {
    state.front = null;
    b.trail.replaceChildren(crumb({ slug: "life", label: "Your life" }));
    b.piece.replaceChildren(el("p", { class: "quiet" }, `There is no piece called ${slug}.`));
    b.month.replaceChildren();
    b.talk.replaceChildren();
    return;
  }
  state.front = answer;
  state.back = null;
  const piece = answer.piece;
  if (writing() && writing().period === slug && piece.written_at !== writing().writtenAt) writeOver(slug);
  firstMonthReached(piece);
  drawTrail(answer);
  drawCard();
  drawCards();
  drawToday();
  fillCovers();
  fillPhotos(b.piece.querySelector(".story") || b.piece);
  drawFilms();
  drawMonthTools();
  drawTalk(b.talk, slug, piece.label);
  if (writing() && writing().period === slug) watchWrite(slug);
  loadBack(slug);
  const content = b.piece.closest(".content");
  if (content) content.scrollTop = 0;
}

function firstMonthReached(piece) {
  let asked = null;
  try {
    asked = localStorage.getItem(STORAGE_FIRST_MONTH);
  } catch (e) {
    asked = null;
  }
  if (!asked || asked !== piece.slug || unwritten(piece)) return;
  invoke("first_run_reached", { step: "first_month" }).catch(() => {});
  try {
    localStorage.removeItem(STORAGE_FIRST_MONTH);
  } catch (e) { /* the mark only repeats the report */ }
}

function crumb(step) {
  return el("a", { href: "#", onclick: (e) => { e.preventDefault(); go(step.slug); } }, step.label);
}

function drawTrail(answer) {
  const parts = [];
  for (const step of answer.trail || []) parts.push(crumb(step), el("span", { class: "sep", "aria-hidden": "true" }, "›"));
  parts.push(el("span", { "aria-current": "page" }, answer.piece.label));
  if (answer.parent)
    parts.push(el("button", { class: "link zoom", title: "Zoom out (Esc or −)", onclick: () => go(answer.parent) }, "Zoom out −"));
  state.box.trail.replaceChildren(...parts);
}

function kicker(piece, lead) {
  const dates = pieceDates(piece);
  return el("p", { class: "eyebrow" }, [lead, dates].filter(Boolean).join(" · "));
}

function sideSwitch() {
  const button = (side, label) => el("button", {
    "aria-pressed": String(state.side === side),
    onclick: () => turn(side),
  }, label);
  return el("div", { class: "switch", role: "group", "aria-label": "Side" }, button("front", "Story"), button("back", "Behind it"));
}

function turn(side) {
  state.side = side;
  const card = state.box.piece.querySelector(".lifecard");
  if (!card) return;
  card.dataset.side = side;
  for (const face of card.querySelectorAll(".face")) {
    const hidden = face.dataset.face !== side;
    face.hidden = hidden;
    face.setAttribute("aria-hidden", String(hidden));
  }
  for (const b of card.querySelectorAll(".switch button")) b.setAttribute("aria-pressed", String(b.textContent === (side === "front" ? "Story" : "Behind it")));
  state.box.month.hidden = side === "back";
  const sent = state.box.talk.querySelector(".sent");
  if (sent) sent.hidden = true;
}

function titleOf(piece) {
  const title = piece.title || piece.label;
  return [el("h2", {}, title), title !== piece.label ? el("p", { class: "quiet" }, piece.label) : ""];
}

function writeButton(piece, children) {
  if (!unwritten(piece) || !offersWriting(piece, children) || writingThis(piece.slug)) return "";
  const other = writing() && writing().period !== piece.slug;
  const b = el("button", { class: "primary", disabled: !!other, title: other ? "Another piece is being written" : null }, "Write");
  b.addEventListener("click", () => write(b, state.box.piece.querySelector(".face[data-face=front] .error"), null));
  return b;
}

const writingThis = (slug) => !!(writing() && writing().period === slug);

function statusLine(piece, children) {
  const line = el("p", { class: "status" },
    el("span", { class: "word" }, writingThis(piece.slug) ? `✎ Writing ${piece.label}…` : statusWord(piece.status)),
    el("span", { class: "since" }), " ", writeButton(piece, children));
  return line;
}

function drawCard() {
  const answer = state.front;
  const piece = answer.piece;
  const children = answer.children || [];
  const story = el("div", { class: "story" });
  const unwrittenText = unwrittenLine(piece);
  if (answer.story && answer.story.trim()) story.innerHTML = storyHtml(answer.story);
  else if (unwrittenText) story.append(el("p", { class: "quiet" }, unwrittenText));
  const people = (piece.people || []).map((p) => el("span", { class: "chip" }, p.role ? `${p.name} · ${p.role}` : p.name));
  const posts = children.map((c) => post(c));
  const front = el("div", { class: "face", "data-face": "front" },
    kicker(piece, kindName(piece.kind)), ...titleOf(piece), sideSwitch(), statusLine(piece, children),
    el("p", { class: "error", hidden: true }), story,
    people.length ? el("div", { class: "chips people-chips" }, ...people) : "",
    el("div", { class: "films" }),
    el("div", { class: "piece-cards" }),
    children.length ? el("h3", {}, childrenHeading(piece, children)) : "",
    children.length ? el("div", { class: "posts" }, ...posts) : "");
  const back = el("div", { class: "face", "data-face": "back" },
    kicker(piece, `Behind it · ${kindName(piece.kind)}`), ...titleOf(piece), sideSwitch(),
    el("p", { class: "quiet" }, "Reading what it was made from…"));
  const card = el("article", { class: "card lifecard" }, front, back);
  state.box.piece.replaceChildren(card);
  turn(state.side);
}

function post(child) {
  const cover = el("div", { class: "cover", "data-photo": (child.photos || [])[0] || "" });
  const meta = [unwritten(child) ? "" : statusWord(child.status), child.excerpt ? countsLine(child.counts) : ""].filter(Boolean).join(" · ");
  const b = el("button", { class: "post", onclick: () => go(child.slug) },
    cover, kicker(child, kindName(child.kind)), el("strong", {}, child.title || child.label),
    el("span", { class: "line" }, child.excerpt || countsLine(child.counts)),
    meta ? el("span", { class: "quiet" }, meta) : "");
  if (!(child.photos || []).length) b.classList.add("empty");
  if (child.kind === "span" && state.front && state.front.piece.kind === "month") {
    const talk = el("div", { class: "talk" });
    drawTalk(talk, child.slug, child.label);
    return el("div", { class: "post-with-talk" }, b, talk);
  }
  return b;
}

async function fillCovers() {
  const slug = state.slug;
  const covers = [...state.box.piece.querySelectorAll(".cover[data-photo]")].filter((c) => c.dataset.photo);
  if (!covers.length) return;
  const srcs = await invokeOr("qm_photo_srcs", { uuids: [...new Set(covers.map((c) => c.dataset.photo))] }, {});
  if (state.slug !== slug) return;
  for (const c of covers) {
    const src = srcs && srcs[c.dataset.photo];
    if (src) c.append(el("img", { src, alt: "" }));
    else c.closest(".post").classList.add("empty");
  }
}

async function loadBack(slug) {
  let back;
  try {
    back = await invoke("qm_life_piece_back", { period: slug });
  } catch (e) {
    back = { error: String(e) };
  }
  if (state.slug !== slug || !state.front) return;
  state.back = back;
  drawBack();
  const line = back && !back.error ? newSinceLine(back) : null;
  const slot = state.box.piece.querySelector(".face[data-face=front] .since");
  if (line && slot)
    slot.replaceChildren(` · ${line} · `, el("button", { class: "link", onclick: () => turn("back") }, "See what's new"));
}

function drawBack() {
  const piece = state.front.piece;
  const back = state.back;
  const face = state.box.piece.querySelector(".face[data-face=back]");
  if (!face) return;
  const head = [kicker(piece, `Behind it · ${kindName(piece.kind)}`), ...titleOf(piece), sideSwitch()];
  if (!back || back.error) {
    face.replaceChildren(...head, el("p", { class: back ? "error" : "quiet" }, back ? back.error : `Nothing is known about ${piece.label} yet.`));
    return;
  }
  const since = back.since || [];
  const error = el("p", { class: "error", hidden: true });
  const parts = [el("p", {}, unwritten(piece) ? "Not written yet." : writtenLine(back))];
  if (since.length)
    parts.push(el("h3", {}, `New since it was written, ${shortDate(back.written_at)}`),
      el("ul", { class: "since-list" }, ...since.map((s) => el("li", {}, s.what, s.touches ? el("small", { class: "quiet" }, ` ${s.touches}`) : ""))));
  if (!unwritten(piece) && offersWriting(piece, state.front.children)) {
    if (since.length) {
      const update = el("button", { class: "primary" }, "Update the story");
      update.addEventListener("click", () => write(update, error, updateNote(piece.label)));
      parts.push(el("div", { class: "actions" }, update));
    } else {
      parts.push(el("p", { class: "quiet" }, "Nothing new since it was written."));
    }
    const rewrite = el("button", {}, "Rewrite all of it");
    rewrite.addEventListener("click", () => write(rewrite, error, rewriteNote(piece.label)));
    parts.push(el("details", { class: "other-ways" }, el("summary", {}, "Other ways"),
      el("div", { class: "actions" }, rewrite), el("p", { class: "quiet" }, `Writes ${piece.label} again from everything available now.`)));
  }
  parts.push(error, madeFrom(back, !since.length));
  face.replaceChildren(...head, ...parts);
}

function madeFrom(back, open) {
  const trails = back.trails || [];
  const used = trails.some((t) => t.used != null);
  const table = el("table", { class: "trails" },
    el("thead", {}, el("tr", {}, el("th", {}, "Trail"), el("th", {}, "In this span"), used ? el("th", {}, "In the story") : "")),
    el("tbody", {}, ...trails.map((t) => el("tr", {}, el("td", {}, t.label), el("td", {}, grouped(t.count)),
      used ? el("td", {}, t.used == null ? "" : grouped(t.used)) : ""))));
  const rows = (back.rows || []).map((r) => el("li", {},
    r.slug ? el("a", { href: "#", onclick: (e) => { e.preventDefault(); go(r.slug); } }, r.label) : el("strong", {}, r.label),
    " ", el("span", { class: "quiet" }, r.detail)));
  const working = (back.working || []).filter((w) => w[1] && w[1].trim()).map((w) => {
    const body = el("div", {});
    body.innerHTML = agentText(w[1]);
    return el("section", {}, el("h4", {}, w[0]), body);
  });
  return el("details", { class: "made-from", open: open },
    el("summary", {}, "Everything it was made from"),
    trails.length ? el("h4", {}, "The trails") : "", trails.length ? table : "",
    (back.not_connected || []).length
      ? el("div", {}, el("h4", {}, "Not connected"), ...back.not_connected.map((s) => el("p", { class: "quiet" }, s)),
        el("button", { onclick: () => select("sources") }, "What it reads…"))
      : "",
    rows.length ? el("h4", {}, back.rows_title || "") : "", rows.length ? el("ul", { class: "rows" }, ...rows) : "",
    (back.questions || []).length
      ? el("div", {}, el("h4", {}, "Questions"), el("ul", {}, ...back.questions.map((q) => el("li", {}, q.question, " ", el("span", { class: "quiet" }, q.status)))))
      : "",
    ...working);
}

// Write, Update and Rewrite: a refusal is shown where it was pressed.
async function write(button, errorLine, note) {
  const piece = state.front.piece;
  const slug = piece.slug;
  button.disabled = true;
  if (errorLine) errorLine.hidden = true;
  const args = { cadence: "monthly", era: null, period: slug };
  if (note) args.note = note;
  try {
    await invoke("qm_dreamer_trigger", args);
  } catch (e) {
    button.disabled = false;
    if (errorLine) {
      errorLine.textContent = String(e);
      errorLine.hidden = false;
    }
    return;
  }
  store.set("writing", { period: slug, since: Date.now(), label: piece.label, writtenAt: piece.written_at || null });
  if (state.slug === slug) go(slug, true);
}

function writeOver(slug) {
  stopWatch();
  store.set("writing", null);
  if (stillOn(slug)) go(slug, true);
}

// Every 3 s while the piece is on screen: a round seen running and then
// gone, or a piece written anew, ends the write.
function watchWrite(slug) {
  if (state.watch && state.watch.slug === slug) return;
  stopWatch();
  const watch = { slug, seen: false, ticks: 0, since: writing().since };
  watch.timer = setInterval(async () => {
    if (!stillOn(slug) || !writing() || writing().period !== slug || writing().since !== watch.since) return stopWatch();
    watch.ticks++;
    const sessions = await invokeOr("daemon_get", { path: "/dreamer/sessions" }, null);
    if (state.watch !== watch) return;
    const tick = watchTick(sessions, slug, watch.seen);
    if (tick.running) watch.seen = true;
    if (tick.over) return writeOver(slug);
    if (!watch.seen && watch.ticks % 5 === 0) {
      const fresh = await invokeOr("qm_life_piece", { period: slug }, null);
      if (fresh && fresh.piece && fresh.piece.written_at !== writing().writtenAt) return writeOver(slug);
    }
    const word = state.box.piece.querySelector(".face[data-face=front] .status .word");
    if (word) word.textContent = tick.held || `✎ Writing ${writing().label}… ${elapsed(Date.now() - watch.since)}`;
  }, 3000);
  state.watch = watch;
}

// The question cards of this piece, and Needs you on the whole life and
// on this month.
let needsKey = null;
async function drawCards() {
  if (!state.front) return;
  const piece = state.front.piece;
  const host = state.box.piece.querySelector(".piece-cards");
  if (host)
    renderQuestionCards(host, { title: "Only you would know…", max: 20, filter: (c) => cardIsAbout(c, piece) });
  const needs = state.box.needs;
  if (!showsToday(piece.slug)) {
    needs.replaceChildren();
    needsKey = null;
    return;
  }
  const answer = await invokeOr("qm_questions", {}, null);
  if (!answer || state.front.piece.slug !== piece.slug) return;
  const list = needsYou(answer.cards);
  const key = needsYouKey(answer.cards);
  if (key !== needsKey || !needs.childElementCount) {
    needsKey = key;
    const unplacedHost = el("div", { class: "unplaced" });
    needs.replaceChildren(
      list.length ? el("h3", {}, `Needs you · ${list.length}`) : "",
      list.length ? el("ul", { class: "needs-list" }, ...list.map((n) => el("li", {},
        el("a", { href: "#", onclick: (e) => { e.preventDefault(); goToCard(n); } }, n.text)))) : "",
      unplacedHost);
    renderQuestionCards(unplacedHost, { title: list.length ? "Not in a story yet" : "Needs you", max: 20, filter: (c) => c.unplaced });
  }
}

// A placed card's story: its event among its period's pieces, else the period.
async function goToCard(card) {
  if (card.review && eventName(card.review)) {
    const period = await invokeOr("qm_life_piece", { period: card.period }, null);
    const event = period && (period.children || []).find((c) => cardIsAbout({ review: card.review }, c));
    if (event) return go(event.slug);
  }
  go(card.period);
}

async function drawToday() {
  const box = state.box.today;
  const slug = state.slug;
  if (!showsToday(slug)) return box.replaceChildren();
  const r = await invokeOr("qm_life_onthis", {}, null);
  if (state.slug !== slug) return;
  if (!r) return box.replaceChildren();
  const tile = (photo, top, bottom, to, glyph) => {
    const cover = el("div", { class: "cover", "data-photo": photo || "" }, glyph ? el("span", { class: "glyph" }, glyph) : "");
    return el("button", { class: "tile", onclick: () => go(to) }, cover, el("strong", {}, top), el("span", { class: "quiet" }, bottom || ""));
  };
  const day = (r.day || []).map((d) => tile((d.photos || [])[0], String(d.year), d.month_title || countsLine(d.counts), d.slug));
  const minute = (r.minute || []).map((m) => tile(m.kind === "voice_memo" ? null : m.uuid, String(m.when || "").slice(11, 16) || m.when,
    m.text || m.place, m.slug, m.kind === "voice_memo" ? "〰" : null));
  box.replaceChildren(
    day.length ? el("h3", {}, "On this day") : "", day.length ? el("div", { class: "tiles" }, ...day) : "",
    minute.length ? el("h3", {}, `On this minute · around ${r.time || ""}`) : "", minute.length ? el("div", { class: "tiles" }, ...minute) : "");
  const covers = [...box.querySelectorAll(".cover[data-photo]")].filter((c) => c.dataset.photo);
  if (!covers.length) return;
  const srcs = await invokeOr("qm_photo_srcs", { uuids: [...new Set(covers.map((c) => c.dataset.photo))] }, {});
  for (const c of covers) if (srcs && srcs[c.dataset.photo]) c.append(el("img", { src: srcs[c.dataset.photo], alt: "" }));
}

// Films of a month's page, or of an event's.
async function drawFilms() {
  const piece = state.front.piece;
  const host = state.box.piece.querySelector(".films");
  if (!host || (piece.kind !== "month" && !isEvent(piece))) return;
  const slug = state.slug;
  const r = await invokeOr("qm_films", { period: String(piece.start || "").slice(0, 7) }, null);
  if (state.slug !== slug || !r) return;
  const films = filmsFor(piece, r);
  if (!films.length && !r.making) return host.replaceChildren();
  const languages = typeof Intl !== "undefined" && Intl.DisplayNames
    ? new Intl.DisplayNames([navigator.language || "en"], { type: "language" }) : null;
  const languageName = (code) => { try { return languages ? languages.of(code) : code; } catch (e) { return code; } };
  const groups = filmGroups(films).map((g) => {
    const cards = g.films.map((f) => filmCard(f, languageName));
    const shown = g.kept
      ? [cards[0], cards.length > 1 ? el("details", {}, el("summary", {}, `The other cuts (${cards.length - 1})`), ...cards.slice(1)) : ""]
      : [el("p", { class: "quiet" }, "Pick the one you like; the next ones start from it."), ...cards];
    return el("section", { class: "film-group" }, g.heading ? el("h4", {}, g.heading) : "", ...shown);
  });
  host.replaceChildren(el("h3", {}, "Films"), ...groups,
    r.making && !films.length
      ? el("p", { class: "quiet" }, `Films of ${piece.label} are being made from your photos and clips. They appear here, in a few versions to pick from.`)
      : "");
}

function filmCard(film, languageName) {
  const video = el("video", { controls: true, preload: "none", poster: film.poster_src || null, src: film.src || null });
  const frame = el("div", { class: "frame" }, video);
  frame.style.aspectRatio = filmFrame();
  if (film.poster_src) {
    const poster = new Image();
    poster.onload = () => { if (!video.videoWidth) frame.style.aspectRatio = filmFrame(poster.naturalWidth, poster.naturalHeight); };
    poster.src = film.poster_src;
  }
  video.addEventListener("loadedmetadata", () => { frame.style.aspectRatio = filmFrame(video.videoWidth, video.videoHeight); });
  const made = [film.made_with, film.cost && String(film.cost) !== "0" ? film.cost : null].filter(Boolean).join(" · ");
  const keep = film.kept ? el("span", { class: "ok" }, "✓ Kept") : el("button", {}, "Keep this one");
  if (!film.kept)
    keep.addEventListener("click", async () => {
      keep.disabled = true;
      try {
        await invoke("qm_film_keep", { set: film.set, film: film.id });
        drawFilms();
      } catch (e) {
        keep.disabled = false;
        keep.textContent = String(e);
      }
    });
  const reveal = el("button", { class: "link" }, "Show the file to send");
  reveal.addEventListener("click", () => invoke("qm_film_reveal", { path: film.chat_path || film.file_path })
    .catch((e) => { reveal.textContent = String(e); }));
  return el("div", { class: "card film" }, frame, el("strong", {}, film.title || ""),
    el("p", { class: "quiet" }, filmLabel(film, languageName)),
    !film.kept && film.note ? el("p", {}, film.note) : "", made ? el("p", { class: "quiet" }, made) : "",
    el("div", { class: "actions" }, keep, reveal));
}

// A month's own tools: Edit and Copy text once it is written.
async function drawMonthTools() {
  const box = state.box.month;
  const piece = state.front.piece;
  box.replaceChildren();
  if (piece.kind !== "month") return;
  const slug = piece.slug;
  const month = await invokeOr("qm_story_month", { period: slug }, null);
  if (state.slug !== slug || !month || !month.written) return;
  const said = el("span", { class: "quiet" });
  const copy = el("button", {
    onclick: async () => {
      try {
        await navigator.clipboard.writeText(copyText(month));
        said.textContent = "Copied";
      } catch (e) {
        said.textContent = String(e);
      }
    },
  }, "Copy text");
  const edit = el("button", { onclick: () => editMonth(month) }, "Edit");
  box.replaceChildren(el("div", { class: "actions" }, edit, copy, said));
}

function editMonth(month) {
  const box = state.box.month;
  const field = el("textarea", { rows: "18", class: "editor" });
  field.value = month.body || "";
  const save = el("button", { class: "primary" }, "Save");
  const line = el("p", { class: "error" });
  save.addEventListener("click", async () => {
    save.disabled = true;
    try {
      await invoke("qm_story_save", { period: month.period, body: field.value });
      go(month.period, true);
    } catch (e) {
      save.disabled = false;
      line.append(String(e));
    }
  });
  box.replaceChildren(el("h3", {}, `Edit ${state.front.piece.label}`), field,
    el("p", { class: "quiet" }, "Your changes are kept: the app never rewrites a month you've edited."),
    el("div", { class: "actions" }, el("button", { onclick: () => drawMonthTools() }, "Cancel"), save), line);
}

// The talk box: a line to the round that writes this piece.
async function drawTalk(host, slug, label) {
  if (slug === "life") return host.replaceChildren();
  const w = await loadScreenWords();
  const field = el("textarea", { rows: "1", placeholder: w.piece_talk_placeholder || "Say something about this story…" });
  const send = el("button", {}, "Send");
  const line = el("p", { class: "quiet" });
  const sendWords = async () => {
    const text = field.value.trim();
    if (!text) return;
    send.disabled = true;
    line.className = "quiet";
    try {
      await invoke("qm_dreamer_trigger", { cadence: "monthly", era: null, period: slug, note: text });
      field.value = "";
      line.className = "quiet sent";
      line.textContent = w.piece_talk_sent || "Sent. The answer comes back in this story.";
      if (state.slug === slug) {
        store.set("writing", { period: slug, since: Date.now(), label, writtenAt: (state.front && state.front.piece.written_at) || null });
        stopWatch();
        watchWrite(slug);
      }
    } catch (e) {
      line.className = "error";
      line.textContent = String(e);
    }
    send.disabled = false;
  };
  field.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      sendWords();
    }
  });
  send.addEventListener("click", sendWords);
  host.replaceChildren(el("div", { class: "talkrow" }, field, send), line);
}
