// Question cards wherever a screen wants them (renderQuestionCards): the
// question, its note, the answers the agent offers, a field the person can
// always type into, "Send", and "Something's off?", whose sheet sends the
// card back to the agent with the person's reasons, words and files. A
// round-permission card is answered through the app's own door to the
// daemon, never by writing into the card.
import { invoke } from "../lib/bridge.js";
import { el } from "../lib/dom.js";
import { fillWords, loadShellWords, shellWord as word } from "../lib/words.js";
import { openReviewCard } from "../review/review_view.js";
import { mountHold } from "../voice/voice_input.js";
import { mountAttach } from "./attachments.js";
import {
  answerPlan, cardListPlan, reviewCardContext, roundPermissionAnswer, sendBack, sendBackReady, sendBackToggle,
} from "./card_rules.js";

const lastKey = new WeakMap();

// The microphone and the paperclip a card mounts (a test without either
// puts its own here).
export const cardControls = { mountHold, mountAttach };

// A poll never rebuilds a card somebody is typing in, nor one holding
// files attached and not yet sent: both are drafts.
function draftInside(host) {
  const active = document.activeElement;
  if (host.querySelector(".chips .chip")) return true;
  return active && host.contains(active) && active.tagName === "TEXTAREA" && active.value.trim() !== "";
}

export async function renderQuestionCards(host, options) {
  if (!host || draftInside(host)) return;
  let answer;
  try {
    answer = await invoke("qm_questions", {});
  } catch (e) {
    return;
  }
  await loadShellWords();
  const plan = cardListPlan(answer, options, lastKey.get(host));
  if (!plan.changed && host.childElementCount) return;
  lastKey.set(host, plan.key);
  const opts = options || {};
  const redraw = (ms) => setTimeout(() => { lastKey.delete(host); renderQuestionCards(host, options); }, ms);
  if (!plan.cards.length) {
    host.replaceChildren(...(opts.empty ? [heading(opts, 0), el("p", { class: "quiet" }, opts.empty)] : []));
    return;
  }
  host.replaceChildren(heading(opts, plan.count), ...plan.cards.map((c) => drawCard(c, redraw)),
    plan.more ? el("p", { class: "quiet" }, `+${plan.more} more…`) : "");
}

function heading(opts, count) {
  return el("div", {},
    el("h3", {}, opts.title || "", count ? el("span", { class: "quiet" }, ` (${count})`) : null),
    opts.blurb ? el("p", { class: "quiet" }, opts.blurb) : null);
}

function drawCard(card, redraw) {
  const log = el("span", { class: "quiet log" });
  const field = el("textarea", { rows: "2", placeholder: card.answer_placeholder || "" });
  const send = el("button", { class: "primary", disabled: true }, card.send_label || "Send");
  const box = el("div", { class: "card question", "data-slug": card.slug });
  const controls = () => box.querySelectorAll("button, textarea");
  const mic = el("button", { class: "mic", type: "button", "aria-label": word("ptt_hold_to_speak", "hold to speak") }, "◉");
  const clip = el("button", { class: "clip", type: "button" }, "⊕");
  const chips = el("div", { class: "chips", hidden: true });
  let attach = null;

  const paths = () => (attach ? attach.paths : []);
  const followField = () => { send.disabled = !answerPlan(field.value, paths(), false); };

  async function submit(text, position) {
    const round = position == null ? null : roundPermissionAnswer(card, position);
    const plan = round ? null : answerPlan(text, paths(), attach && attach.busy);
    if (!round && !plan) return;
    for (const c of controls()) c.disabled = true;
    log.textContent = "Sending…";
    try {
      if (round) await invoke("round_permission_answer", { card: card.slug, answer: round });
      else {
        await invoke("answer_question", { slug: card.slug, text: plan.text, attachments: plan.attachments });
        if (attach) attach.clear();
      }
      log.textContent = "Answered.";
      redraw(600);
    } catch (e) {
      log.textContent = String(e);
      for (const c of controls()) c.disabled = false;
      followField();
    }
  }

  field.addEventListener("input", followField);
  field.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && e.ctrlKey && field.value.trim()) {
      e.preventDefault();
      submit(field.value.trim());
    }
  });
  send.addEventListener("click", () => submit(field.value.trim()));
  const answers = card.suggested_answers || [];
  const actions = (card.suggested_actions || []).map((label, i) =>
    el("button", { onclick: () => submit(answers[i] != null ? answers[i] : label, i) }, label));
  const off = el("button", {
    class: "link",
    onclick: async () => {
      const sent = await openSendBack(card);
      if (!sent) return;
      try {
        const r = await invoke("send_back_question", {
          slug: card.slug, send: sent.send, locale: navigator.language || "en", attachments: sent.attachments,
        });
        box.classList.add("sent-back");
        log.textContent = [r && r.receipt, r && r.team_failure].filter(Boolean).join(" ");
        for (const c of controls()) c.disabled = true;
        redraw(3000);
      } catch (e) {
        log.textContent = String(e);
      }
    },
  }, word("card_something_off", "Something's off?"));
  // The page the card is about, in the review view; answered there, the
  // list is redrawn as after a send here.
  const context = reviewCardContext(card, () => redraw(600));
  const review = context && el("button", {
    class: "primary",
    onclick: () => openReviewCard(context),
  }, word("review_open", "Open review"));
  // A round-permission card is answered with its buttons alone.
  const round = roundPermissionAnswer(card, 0) != null;
  box.append(
    card.triage_label ? el("p", { class: "eyebrow" }, card.triage_label) : "",
    el("p", { class: "question-text" }, card.question),
    card.note ? el("p", { class: "quiet note" }, card.note) : "",
    review ? el("div", { class: "actions" }, review) : "",
    actions.length ? el("div", { class: "actions" }, ...actions) : "",
    round ? "" : el("div", { class: "answer-row" }, field, mic, clip),
    round ? "" : chips,
    el("div", { class: "actions" }, round ? "" : send, log, round ? "" : off));
  // The microphone and the paperclip, once the card is in its box.
  if (!round) {
    cardControls.mountHold({ btn: mic, field, intoField: true, focusField: false });
    attach = cardControls.mountAttach({ btn: clip, drop: box, chips, card: card.slug, onChange: followField });
  }
  return box;
}

// The send-back sheet ("What's off?"), built once: which reasons, a
// comment (typed or spoken: its microphone is mounted once), files (a
// paperclip new for every card) and whether the team hears of it too.
let sheet = null;
function sendBackSheet() {
  if (sheet) return sheet;
  const app = word("_app", "Quillmere");
  const s = {
    title: el("h2", {}),
    about: el("p", { class: "quiet" }),
    reasons: el("div", { class: "reasons" }),
    comment: el("textarea", { rows: "3", placeholder: word("off_comment_placeholder", "") }),
    mic: el("button", { class: "mic", type: "button", "aria-label": word("ptt_hold_to_speak", "hold to speak") }, "◉"),
    clipSlot: el("span", { class: "clip-slot" }),
    chips: el("div", { class: "chips", hidden: true }),
    team: el("input", { type: "checkbox" }),
    cancel: el("button", { type: "button" }, word("sheet_cancel", "Cancel")),
    go: el("button", { class: "primary", type: "button", disabled: true }, word("off_send", "Send back")),
    dialog: el("dialog", { class: "sheet send-back" }),
    form: null,
  };
  s.rest = [
    el("div", { class: "answer-row" }, s.comment, s.mic, s.clipSlot),
    s.chips,
    el("label", { class: "check" }, s.team,
      el("span", {}, fillWords(word("off_to_team", "Also send to the {app} team"), { app }),
        word("off_to_team_detail", "") ? el("small", { class: "quiet detail" }, word("off_to_team_detail", "")) : null)),
    el("div", { class: "actions" }, s.cancel, s.go),
  ];
  document.body.append(s.dialog);
  cardControls.mountHold({ btn: s.mic, field: s.comment, intoField: true, focusField: false });
  sheet = s;
  return s;
}

// Opens the sheet for a card; answers what the sheet answers
// (sendBack), or null when cancelled.
function openSendBack(card) {
  const s = sendBackSheet();
  return new Promise((resolve) => {
    const offered = card.off_reasons || [];
    let picked = new Set();
    let attach = null;
    const ready = () => { s.go.disabled = !sendBackReady(picked, attach && attach.busy); };
    s.title.textContent = word("off_title", "What's off?");
    s.about.textContent = fillWords(word("off_about", "About: {question}"), { question: card.question });
    s.comment.value = "";
    s.team.checked = false;
    s.reasons.replaceChildren(...offered.map((key) => {
      const row = el("div", { class: "reason", role: "checkbox", tabindex: "0", "aria-checked": "false" },
        el("strong", {}, word(`off_reason_${key}`, key)), el("small", { class: "quiet" }, word(`off_hint_${key}`, "")));
      const toggle = () => {
        const next = sendBackToggle(picked, key, s.team.checked);
        picked = next.picked;
        s.team.checked = next.team;
        row.setAttribute("aria-checked", String(picked.has(key)));
        ready();
      };
      row.addEventListener("click", toggle);
      row.addEventListener("keydown", (e) => { if (e.key === " " || e.key === "Enter") { e.preventDefault(); toggle(); } });
      return row;
    }));
    // A fresh form for each card: it is where files are dropped, and the
    // previous card's drop area must not take this card's files.
    const form = el("form", { onsubmit: (e) => e.preventDefault() }, s.title, s.about, s.reasons, ...s.rest);
    if (s.form) s.form.replaceWith(form);
    else s.dialog.append(form);
    s.form = form;
    // The paperclip: the previous card's control and its file input go.
    const clip = el("button", { class: "clip", type: "button" }, "⊕");
    s.clipSlot.replaceChildren(clip);
    s.chips.replaceChildren();
    attach = cardControls.mountAttach({ btn: clip, drop: form, chips: s.chips, card: card.slug, onChange: ready });
    ready();
    const close = (value) => {
      s.dialog.oncancel = null;
      s.dialog.close();
      resolve(value);
    };
    s.go.onclick = () => close(sendBack(offered, picked, s.comment.value, s.team.checked, attach ? attach.paths : []));
    s.cancel.onclick = () => close(null);
    s.dialog.oncancel = (e) => { e.preventDefault(); close(null); };
    s.dialog.showModal();
  });
}
