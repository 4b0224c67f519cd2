// The problem report: the sheet in which the person says what went wrong.
// Every line of what will be sent comes from the preview; a preview that
// fails offers nothing to send.
import { invoke } from "../lib/bridge.js";
import { el } from "../lib/dom.js";

// The problem report's list of what is sent, from the preview's answer.
export function reportItems(preview) {
  return ((preview && preview.items) || []).map((it) => ({ what: it.what, detail: it.detail || "" }));
}

// Opens the sheet, in place of one already open.
export function openReport() {
  const old = document.getElementById("report");
  if (old) old.remove();
  const text = el("textarea", { rows: "4", placeholder: "What happened? As few words as you like." });
  const email = el("input", { type: "email", placeholder: "Your email, if you want a reply (optional)" });
  const heading = el("h3", {}, "What will be sent");
  const items = el("ul", { class: "report-items" });
  const note = el("p", { class: "quiet" });
  const log = el("p", { class: "quiet log", role: "status" });
  const dialog = el("dialog", { id: "report", class: "sheet" });
  const close = () => { dialog.close(); dialog.remove(); };
  const send = el("button", {
    class: "primary",
    onclick: async () => {
      send.disabled = true;
      log.textContent = "Sending…";
      try {
        await invoke("problem_report_submit", { description: text.value, email: email.value });
        log.textContent = "Sent. Thank you — that is genuinely useful.";
        setTimeout(close, 1600);
      } catch (e) {
        log.textContent = String(e);
        send.disabled = false;
      }
    },
  }, "Send");
  dialog.append(el("h2", {}, "Tell us what happened"), text, email, heading, items, note, log,
    el("div", { class: "actions" }, el("button", { onclick: close }, "Not now"), send));
  document.body.append(dialog);
  dialog.showModal();
  invoke("problem_report_preview", {}).then((preview) => {
    heading.textContent = preview.heading;
    note.textContent = preview.no_screenshot;
    items.replaceChildren(...reportItems(preview).map((it) =>
      el("li", {}, it.what, it.detail ? el("small", { class: "quiet" }, ` ${it.detail}`) : null)));
  }, (e) => {
    heading.textContent = "I could not work out what would be sent";
    note.textContent = String(e);
    send.disabled = true;
  });
}
