// What rounds may do, drawn on the Sessions screen: the cards that wait for
// the person's answer, then the rules allowed, each with its way to remove it.
import { invoke } from "../lib/bridge.js";
import { el } from "../lib/dom.js";
import { fillWords } from "../lib/words.js";
import { roundPermissionsView } from "./round_permission_rules.js";

const mediumDate = (at) => {
  const d = new Date(at);
  return isNaN(d) ? String(at || "") : d.toLocaleDateString(navigator.language || "en", { dateStyle: "medium" });
};

// The cards that wait for the person's answer, then the rules allowed.
export async function showRoundPermissions(box, failedRemoval) {
  let answer;
  try {
    answer = await invoke("round_permissions", { locale: navigator.language || "en" });
  } catch (e) {
    answer = { ok: false, error: String(e) };
  }
  const v = roundPermissionsView(answer, mediumDate);
  const cards = v.asking.map((c) => {
    const log = el("p", { class: "quiet log" });
    const buttons = c.answers.map((a) => el("button", {
      class: a.word === "allow" ? "primary" : null,
      onclick: async () => {
        for (const b of buttons) b.disabled = true;
        log.textContent = "Sending…";
        try {
          await invoke("round_permission_answer", { card: c.card, answer: a.word });
          showRoundPermissions(box);
        } catch (e) {
          log.textContent = String(e);
          for (const b of buttons) b.disabled = false;
        }
      },
    }, a.label));
    return el("div", { class: "card asking", "data-card": c.card },
      el("p", {}, c.question), el("div", { class: "actions" }, ...buttons), log);
  });
  const rows = v.rows.map((r) => {
    const remove = el("button", {
      class: "link",
      onclick: async () => {
        for (const b of box.querySelectorAll("button.link")) b.disabled = true;
        let done;
        try {
          done = await invoke("round_permission_remove", { card: r.card });
        } catch (e) {
          done = { ok: false, error: String(e) };
        }
        showRoundPermissions(box, done.ok ? null : fillWords(v.removeFailed, { error: done.error || "" }));
      },
    }, v.removeLabel);
    return el("li", {}, ...r.rules.map((rule) => el("code", {}, rule)), el("span", { class: "quiet" }, r.line), remove);
  });
  box.replaceChildren(
    ...cards,
    el("h3", {}, v.title),
    el("p", { class: "quiet" }, v.intro),
    v.state === "list"
      ? el("ul", { class: "rules" }, ...rows)
      : el("p", { class: v.state === "could_not_ask" ? "error" : "quiet" }, v.line),
    ...(failedRemoval ? [el("p", { class: "error" }, failedRemoval)] : []));
}
