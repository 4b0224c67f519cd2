// The question cards' decisions, apart from the drawing so that they can be
// tested under Node: which cards a list draws, what Send and the send-back
// sheet submit, what a card hands the review view, and whether a file may
// be attached.
import { fillWords } from "../lib/words.js";

// What a list of question cards draws: the cards that match, at most
// `max`, how many more there are, and the key that says whether anything
// changed since the host last drew (null: draw nothing new).
export function cardListPlan(answer, options, lastKey) {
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
export function roundPermissionAnswer(card, position) {
  if (!card || !String(card.slug || "").startsWith("round-permission-")) return null;
  return ROUND_ANSWERS[position] || null;
}

// What the send-back sheet answers: the send-back (the picked reasons in
// the order offered, the trimmed comment or null, whether it also goes to
// the team) and the vault paths of the files attached in the sheet, or
// null when there are none.
export function sendBack(offered, picked, comment, toTeam, paths) {
  const text = String(comment || "").trim();
  return {
    send: { reasons: offered.filter((r) => picked.has(r)), comment: text || null, quote: null, to_team: !!toTeam },
    attachments: paths && paths.length ? paths.slice() : null,
  };
}

// What a card's Send submits: the typed text and the saved attachments'
// paths (null when none); nothing while a file is still being saved, or
// when there is neither text nor a file.
export function answerPlan(text, paths, busy) {
  const files = paths || [];
  if (busy || (!String(text || "").trim() && !files.length)) return null;
  return { text: String(text || ""), attachments: files.length ? files.slice() : null };
}

// A press on one of the sheet's reasons: it toggles; picking "broken" also
// ticks the team box, and unticking it leaves the box as it is.
export function sendBackToggle(picked, key, team) {
  const next = new Set(picked);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return { picked: next, team: !!team || (key === "broken" && next.has(key)) };
}

// "Send back" is offered while a reason is picked and no file of the sheet
// is still being saved (it would go without it).
export function sendBackReady(picked, attachBusy) {
  return picked.size > 0 && !attachBusy;
}

// What a card hands the review view when its page is opened there: the
// page, the question, the offered answers by position, the send-back
// reasons, and what to run once the card is answered there.
export function reviewCardContext(card, done) {
  if (!card || !card.review) return null;
  return {
    slug: card.slug, path: card.review, question: card.question || "",
    actions: card.suggested_actions || [], answers: card.suggested_answers || [],
    reasons: card.off_reasons || [], done,
  };
}

// An attachment before it is sent: its error, or null when it may go.
export function attachmentError(file, words) {
  const w = words || {};
  const limit = Number(w["a._max_bytes"]) || 26214400;
  const fill = (key, pairs) => fillWords(w[key] || key, pairs);
  if (!file.size) return fill("a.attach_empty", { name: file.name });
  if (file.size > limit) return fill("a.attach_too_large", { name: file.name, limit: String(Math.floor(limit / 1048576)) });
  return null;
}
