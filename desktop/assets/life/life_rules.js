// Your life's decisions, apart from the drawing so that they can be tested
// under Node: the words of a piece (its kind, dates, status and counts),
// whether it may be written, which question cards belong to it, the story
// text split around its photos, the films of a page and the write watch.
import { grouped } from "../lib/words.js";

const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
  "October", "November", "December"];
const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const KINDS = {
  life: "Your life", era: "Chapter", decade: "Decade", year: "Year", quarter: "Quarter",
  rolling: "Twelve months", month: "Month", week: "Week", day: "Day", span: "Event",
};
const STATUS = { archive: "not written yet", outline: "outline", drafted: "draft", edited: "edited by you" };

export const kindName = (kind) => KINDS[kind] || "";
export const statusWord = (status) => STATUS[status] || status || "";
export const isEvent = (piece) => piece && piece.kind === "span";
const plural = (n, one, many) => `${grouped(n)} ${n === 1 ? one : many}`;

// "YYYY-MM-DD" (a time after it is ignored) as its parts; null otherwise.
function ymd(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(text || ""));
  return m ? { y: Number(m[1]), m: Number(m[2]), d: Number(m[3]) } : null;
}

// The kicker's dates of a piece; "" when it has none to show.
export function pieceDates(piece) {
  if (!piece || piece.kind === "life") return "";
  const a = ymd(piece.start);
  const b = ymd(piece.end);
  if (!a || !b || a.y < 1901) return "";
  if (piece.kind === "year") return String(a.y);
  if (piece.kind === "decade") return `${a.y}–${b.y}`;
  const month = (p) => MONTHS[p.m - 1];
  if (a.y === b.y && a.m === b.m && a.d === b.d) {
    const weekday = WEEKDAYS[new Date(Date.UTC(a.y, a.m - 1, a.d)).getUTCDay()];
    return `${weekday} ${a.d} ${month(a)} ${a.y}`;
  }
  if (a.y === b.y && a.m === b.m) return `${a.d}–${b.d} ${month(a)} ${a.y}`;
  if (a.y === b.y) {
    if (!isEvent(piece) && a.d === 1) return `${month(a)} – ${month(b)} ${a.y}`;
    return `${a.d} ${month(a)} – ${b.d} ${month(b)} ${a.y}`;
  }
  return `${a.d} ${month(a)} ${a.y} – ${b.d} ${month(b)} ${b.y}`;
}

// "7 Nov" from a date or a date and time; "" when it cannot be read.
export function shortDate(text) {
  const a = ymd(text);
  return a ? `${a.d} ${MONTHS[a.m - 1].slice(0, 3)}` : "";
}

export function countsLine(counts) {
  const c = counts || {};
  const parts = [];
  if (c.photos) parts.push(plural(c.photos, "photo", "photos"));
  if (c.memos) parts.push(plural(c.memos, "memo", "memos"));
  return parts.length ? parts.join(" · ") : "Nothing in the archive";
}

export const unwritten = (piece) => !piece || piece.status === "archive";
const hasChapter = (children) => (children || []).some((c) => c.kind === "era");

// Any piece but a chapter may be written; the whole life only until it
// has a chapter, which is written from then on.
export function offersWriting(piece, children) {
  if (!piece || piece.kind === "era") return false;
  return piece.kind !== "life" || !hasChapter(children);
}

export function childrenHeading(piece, children) {
  if (piece.kind === "life") return hasChapter(children) ? "Chapters and decades" : "Decades";
  return isEvent(piece) ? "Its days" : "Inside it";
}

// What the front says of a piece that is not written yet.
export function unwrittenLine(piece) {
  if (!unwritten(piece) || piece.kind === "life") return null;
  const c = piece.counts || {};
  if (!c.photos && !c.memos) return "Not written yet, and the archive holds nothing here.";
  return `Not written yet. The archive holds ${countsLine(c)} here.`;
}

// The slug the screen opens on.
export function openingSlug(asked, writing, last, now) {
  if (asked) return asked;
  if (writing && writing.period) return writing.period;
  if (last) return last;
  const d = now || new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}`;
}

export const currentMonth = (now) => openingSlug(null, null, null, now);
// On this day and the Needs you list show on the whole life and this month.
export const showsToday = (slug, now) => slug === "life" || slug === currentMonth(now);

// The line the front's slot shows when the back has new things.
export function newSinceLine(back) {
  const n = ((back && back.since) || []).length;
  if (!n) return null;
  return `${n} ${n === 1 ? "new thing" : "new things"} since ${shortDate(back.written_at)}`;
}

export function writtenLine(back) {
  if (!back || !back.written_at) return "Not written yet.";
  const said = `Written ${shortDate(back.written_at)}.`;
  return back.based_on ? said : `${said} It did not record what it used, so this shows what exists, not what it read.`;
}

// What the status line says while a round for this piece is held back.
export function heldReason(held) {
  if (held.reason === "captions") {
    const done = Math.max(0, (held.total || 0) - (held.left || 0));
    return `Looking at the photos first (${done} of ${held.total || 0}), then writing the story.`;
  }
  if (held.reason === "signed_out")
    return "Waiting: Claude Code is not signed in. Sign in (Sessions and Claude Code) and this starts again by itself.";
  return "Waiting: this piece's writing is paused and starts again by itself.";
}

export function elapsed(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  return s < 60 ? `${s}s` : `${Math.floor(s / 60)}min ${s % 60}s`;
}

// One tick of the write watch, from the round sessions' answer: whether
// the monthly round of this slug runs, is held (and why), or is gone after
// it was seen running.
export function watchTick(sessions, slug, seenRunning) {
  const mine = (r) => r && r.cadence === "monthly" && r.period === slug;
  const running = ((sessions && sessions.parsed) || []).some(mine);
  const held = ((sessions && sessions.held) || []).find(mine);
  return { running, held: held ? heldReason(held) : null, over: seenRunning && !running && !held };
}

const norm = (p) => String(p || "").replace(/\\/g, "/").toLowerCase();

// An event's name from the review path of its note.
export function eventName(review) {
  const path = String(review || "").replace(/\\/g, "/");
  if (!path.includes("/life/events/")) return null;
  const name = path.split("/").pop().replace(/\.md$/i, "").replace(/-/g, " ").replace(/^[\d ]+/, "");
  return name ? name[0].toUpperCase() + name.slice(1) : null;
}

// Whether a question card is about this piece.
export function cardIsAbout(card, piece) {
  if (isEvent(piece)) {
    const review = norm(card.review);
    if (!review) return false;
    return [piece.path, piece.rel].some((p) => p && (norm(p) === review || norm(p).endsWith(`/${review}`) || review.endsWith(`/${norm(p)}`)));
  }
  return card.period === piece.slug;
}

// Needs you: the placed cards, each with its place and where it leads.
const placed = (cards) => (cards || []).filter((c) => !c.unplaced && c.period);
export function needsYou(cards) {
  return placed(cards).map((c) => ({
    slug: c.slug,
    text: `↳ ${eventName(c.review) || c.period}: ${c.question}`,
    period: c.period,
    review: c.review || null,
  }));
}
export const needsYouKey = (cards) => JSON.stringify(placed(cards).map((c) => [c.slug, c.period, c.review || null]));

// The story split around its photos: blocks of Markdown and photo figures.
const PHOTO_LINE = /^\s*!\[([^\]]*)\]\(\s*photo:([^)\s]+)\s*\)\s*$/;
export function storyParts(text) {
  const parts = [];
  let block = [];
  const flush = () => { if (block.length) parts.push({ markdown: block.join("\n") }); block = []; };
  for (const line of String(text || "").split(/\r?\n/)) {
    const m = PHOTO_LINE.exec(line);
    if (m) {
      flush();
      parts.push({ photo: m[2], caption: m[1].trim() });
    } else {
      block.push(line);
    }
  }
  flush();
  return parts;
}

// The films a page shows: a month's own sets, or the sets of this event.
export function filmsFor(piece, answer) {
  if (!piece || (piece.kind !== "month" && !isEvent(piece))) return [];
  const sets = ((answer && answer.sets) || []).filter((s) => (isEvent(piece) ? s.event && s.event === piece.rel : !s.event));
  return sets.flatMap((s) => (s.films || []).map((f) => ({ ...f, set: s.set })));
}

// Films grouped by audience, in the order they first appear; a kept film leads.
export function filmGroups(films) {
  const groups = [];
  for (const film of films) {
    const key = film.audience || "";
    let g = groups.find((x) => x.audience === key);
    if (!g) groups.push((g = { audience: key, films: [] }));
    g.films.push(film);
  }
  for (const g of groups) {
    const kept = g.films.findIndex((f) => f.kept);
    if (kept > 0) g.films.unshift(...g.films.splice(kept, 1));
    g.kept = kept >= 0;
    g.heading = groups.length > 1 || g.audience ? (g.audience ? `For ${g.audience}` : "Films") : null;
  }
  return groups;
}

export function filmLabel(film, languageName) {
  const parts = [];
  if (film.style) parts.push(`${film.style[0].toUpperCase()}${film.style.slice(1)} cut`);
  if (film.audience) parts.push(`for ${film.audience}`);
  if (film.language) parts.push((languageName && languageName(film.language)) || film.language);
  if (Number.isFinite(film.seconds)) parts.push(`${Math.round(film.seconds)} s`);
  return parts.join(" · ");
}

// The frame's shape: the picture's own, else portrait.
export function filmFrame(width, height) {
  const ok = (n) => Number.isFinite(n) && n > 0;
  return ok(width) && ok(height) ? `${width} / ${height}` : "9 / 16";
}

// Whether a key press zooms out: Escape or "-" alone, outside fields and dialogs.
export function zoomsOut(key, target, dialogOpen) {
  if (key.ctrlKey || key.altKey || key.metaKey || key.shiftKey) return false;
  if (key.key !== "Escape" && key.key !== "-") return false;
  if (dialogOpen) return false;
  const t = target || {};
  const tag = String(t.tagName || "").toUpperCase();
  if (["INPUT", "TEXTAREA", "SELECT"].includes(tag) || t.isContentEditable) return false;
  return !(t.closest && t.closest("dialog"));
}

// The notes that Update and Rewrite send with the write.
export const updateNote = (label) => `Update ${label}: keep the text and my edits, and work in what is new since it was written.`;
export const rewriteNote = (label) => `Write ${label} again from everything available now.`;

// The text Copy puts on the clipboard.
export function copyText(month) {
  const head = month.title ? `${month.name} · ${month.title}` : month.name;
  return `${head}\n\n${month.text || ""}`;
}

// Asks for a piece: again once a second while the daemon does not answer
// yet (at launch), at most `attempts` times in all, and not at all once the
// person has moved on. {answer}, {error} after the last attempt, or {left}.
export async function askPiece(invoke, slug, options) {
  const o = { attempts: 60, wait: (ms) => new Promise((r) => setTimeout(r, ms)), stillOn: () => true, ...options };
  for (let attempt = 1; ; attempt++) {
    try {
      const answer = await invoke("qm_life_piece", { period: slug });
      return o.stillOn() ? { answer } : { left: true };
    } catch (e) {
      if (!o.stillOn()) return { left: true };
      if (attempt >= o.attempts) return { error: String(e) };
      await o.wait(1000);
      if (!o.stillOn()) return { left: true };
    }
  }
}
