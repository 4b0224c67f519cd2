// Question cards wherever a screen wants them (QM.renderQuestionCards): the
// question, its note, the answers the agent offers, a field the person can
// always type into, "Send", and "Something's off?", which sends the card
// back to the agent. A round-permission card is answered through the app's
// own door to the daemon, never by writing into the card.
(function () {
  "use strict";
  const { el } = QM;
  const S = window.QMScreens;
  const lastKey = new WeakMap();
  let words = null;

  async function shellWords() {
    if (words) return words;
    try {
      words = await QM.invoke("shell_words", { locale: navigator.language || "en" });
    } catch (e) {
      words = {};
    }
    window.SW = words;
    return words;
  }
  const word = (key, fallback) => (words && typeof words[key] === "string" ? words[key] : fallback);

  // A poll never rebuilds a card somebody is typing in.
  function typingInside(host) {
    const active = document.activeElement;
    return active && host.contains(active) && active.tagName === "TEXTAREA" && active.value.trim() !== "";
  }

  async function renderQuestionCards(host, options) {
    if (!host || typingInside(host)) return;
    let answer;
    try {
      answer = await QM.invoke("qm_questions", {});
    } catch (e) {
      return;
    }
    await shellWords();
    const plan = S.cardListPlan(answer, options, lastKey.get(host));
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

    async function submit(text, position) {
      const round = position == null ? null : S.roundPermissionAnswer(card, position);
      if (!round && !text.trim()) return;
      for (const c of controls()) c.disabled = true;
      log.textContent = "Sending…";
      try {
        if (round) await QM.invoke("round_permission_answer", { card: card.slug, answer: round });
        else await QM.invoke("answer_question", { slug: card.slug, text, attachments: attach && attach.count ? attach.paths : null });
        log.textContent = "Answered.";
        redraw(600);
      } catch (e) {
        log.textContent = String(e);
        for (const c of controls()) c.disabled = false;
        send.disabled = !field.value.trim();
      }
    }

    field.addEventListener("input", () => { send.disabled = !field.value.trim(); });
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
          const r = await QM.invoke("send_back_question", {
            slug: card.slug, send: sent, locale: navigator.language || "en", attachments: null,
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
    const context = S.reviewCardContext(card, () => redraw(600));
    const review = context && el("button", {
      class: "primary",
      onclick: () => { if (window.openReviewCard) window.openReviewCard(context); },
    }, word("review_open", "Open review"));
    // A round-permission card is answered with its buttons alone.
    const round = S.roundPermissionAnswer(card, 0) != null;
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
      if (window.mountHold) window.mountHold({ btn: mic, field, intoField: true, focusField: false });
      if (window.mountAttach) attach = window.mountAttach({ btn: clip, drop: box, chips, card: card.slug });
    }
    return box;
  }

  // The send-back sheet: which reasons, a comment, and whether the team
  // hears of it too; answers the send-back, or null when cancelled.
  function openSendBack(card) {
    return new Promise((resolve) => {
      const offered = card.off_reasons || [];
      const picked = new Set();
      const comment = el("textarea", { rows: "3", placeholder: word("off_comment_placeholder", "") });
      const team = el("input", { type: "checkbox" });
      const go = el("button", { class: "primary", disabled: true }, word("off_send", "Send back"));
      const dialog = el("dialog", { class: "sheet" });
      const rows = offered.map((key) => {
        const row = el("div", { class: "reason", role: "checkbox", tabindex: "0", "aria-checked": "false" },
          el("strong", {}, word(`off_reason_${key}`, key)), el("small", { class: "quiet" }, word(`off_hint_${key}`, "")));
        const toggle = () => {
          if (picked.has(key)) picked.delete(key); else picked.add(key);
          row.setAttribute("aria-checked", String(picked.has(key)));
          if (key === "broken" && picked.has(key)) team.checked = true;
          go.disabled = picked.size === 0;
        };
        row.addEventListener("click", toggle);
        row.addEventListener("keydown", (e) => { if (e.key === " " || e.key === "Enter") { e.preventDefault(); toggle(); } });
        return row;
      });
      const close = (value) => { dialog.close(); dialog.remove(); resolve(value); };
      go.addEventListener("click", () => close(S.sendBack(offered, picked, comment.value, team.checked)));
      dialog.addEventListener("cancel", (e) => { e.preventDefault(); close(null); });
      const app = word("_app", "Quillmere");
      dialog.append(
        el("h2", {}, word("off_title", "What's off?")),
        el("p", { class: "quiet" }, word("off_about", "About: {question}").replace("{question}", card.question)),
        ...rows, comment,
        el("label", { class: "check" }, team, word("off_to_team", "Also send to the {app} team").replace("{app}", app)),
        el("div", { class: "actions" }, el("button", { onclick: () => close(null) }, word("sheet_cancel", "Cancel")), go));
      document.body.append(dialog);
      dialog.showModal();
    });
  }

  QM.renderQuestionCards = renderQuestionCards;
})();
