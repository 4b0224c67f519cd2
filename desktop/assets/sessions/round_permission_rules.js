// What rounds may do, apart from its drawing so that it can be tested under
// Node.
import { fillWords } from "../lib/words.js";

// What rounds may do, and the cards that wait for the person: a list that
// could not be read is said so, never drawn as an empty one.
export function roundPermissionsView(answer, formatDate) {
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
