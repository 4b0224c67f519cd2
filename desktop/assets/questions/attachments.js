// Attaching files to a question card: mountAttach turns a button into a
// paperclip whose chosen or dropped files are saved with the card.
import { invoke } from "../lib/bridge.js";
import { el } from "../lib/dom.js";
import { store } from "../lib/store.js";
import { fillWords, shellWord as word } from "../lib/words.js";
import { attachmentError } from "./card_rules.js";

const fill = (text, pairs) => fillWords(text, pairs);

// The paperclip of a question card: chosen or dropped files are sent one
// by one; each shows as a chip with its name, its error or " …".
export function mountAttach(opts) {
  const o = opts || {};
  if (!o.btn || o.btn.dataset.attachMounted) return undefined;
  o.btn.dataset.attachMounted = "1";
  const items = [];
  const input = el("input", { type: "file", multiple: true, hidden: true });
  o.btn.after(input);
  const label = word("a.attach_file", "Attach a file");
  o.btn.title = label;
  o.btn.setAttribute("aria-label", label);
  o.btn.addEventListener("click", () => input.click());
  const redraw = () => {
    o.chips.hidden = items.length === 0;
    o.chips.replaceChildren(...items.map((it) => el("span", { class: it.error ? "chip bad" : "chip" },
      it.error || (it.busy ? `${it.name} …` : it.name),
      el("button", {
        class: "link", title: fill(word("a.attach_remove", "Remove {name}"), { name: it.name }),
        "aria-label": fill(word("a.attach_remove", "Remove {name}"), { name: it.name }),
        onclick: () => { items.splice(items.indexOf(it), 1); redraw(); },
      }, "×"))));
    if (o.onChange) o.onChange();
  };
  const add = async (file) => {
    const it = { name: file.name || "file", path: null, error: attachmentError(file, store.get("shellWords") || {}), busy: false };
    items.push(it);
    if (!it.error) {
      it.busy = true;
      redraw();
      try {
        const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
        const saved = await invoke("attach_file", { card: o.card, name: it.name, bytes, locale: navigator.language || "en" });
        it.path = saved && saved.path;
        if (!it.path) throw "no path";
      } catch (e) {
        it.error = fill(word("a.attach_failed", "{name} could not be attached: {reason}"), { name: it.name, reason: String(e) });
      }
      it.busy = false;
    }
    redraw();
  };
  input.addEventListener("change", () => { for (const f of input.files) add(f); input.value = ""; });
  if (o.drop) {
    const hint = word("a.attach_drop", "Drop files here to attach them");
    o.drop.addEventListener("dragover", (e) => {
      if (![...(e.dataTransfer.types || [])].includes("Files")) return;
      e.preventDefault();
      o.drop.classList.add("attach-over");
      o.drop.dataset.hint = hint;
    });
    o.drop.addEventListener("dragleave", () => o.drop.classList.remove("attach-over"));
    o.drop.addEventListener("drop", (e) => {
      if (!e.dataTransfer.files.length) return;
      e.preventDefault();
      o.drop.classList.remove("attach-over");
      for (const f of e.dataTransfer.files) add(f);
    });
  }
  redraw();
  return {
    get paths() { return items.filter((i) => i.path).map((i) => i.path); },
    get busy() { return items.some((i) => i.busy); },
    get count() { return items.length; },
    clear() { items.length = 0; redraw(); },
  };
}
