// The review view: a dialog that opens by itself when a round (or the
// person's own agent) asks the daemon to show files, draws each file in a
// frame that runs nothing of its own, keeps it current while the file
// changes on disk, and passes what the person says about it to the round,
// or takes a question card's answer. Its decisions and controller are in
// review_rules.js.
import { invoke, painted } from "../lib/bridge.js";
import { el } from "../lib/dom.js";
import { diagramBlocks, localImages, mount } from "../lib/markdown.js";
import { mountHold } from "../voice/voice_input.js";
import { POLL_MS, RENDER_MS, createReview, drawDiagrams, mediaAddress, mediaFor, word } from "./review_rules.js";

const $ = (id) => document.getElementById(id);
let drawer = null;
const loading = new Map();

// A page library, loaded once on first use by a script element; a failed
// load is forgotten so that the next drawing tries again.
function loadLibrary(src, global) {
  if (!loading.has(src)) {
    loading.set(src, new Promise((resolve) => {
      const script = document.createElement("script");
      script.src = src;
      script.onload = () => {
        const library = window[global] || null;
        if (!library) loading.delete(src);
        resolve(library);
      };
      script.onerror = () => { script.remove(); loading.delete(src); resolve(null); };
      document.head.append(script);
    }));
  }
  return loading.get(src);
}

// The diagram drawer: large, so loaded only for a draft with a diagram.
const loadDrawer = () => loadLibrary("vendor/review-diagrams.web.js", "ReviewDiagrams").then((d) => (drawer = d));
let diagramCount = 0;

// The view, once startReview has found it in the page.
let view = null;

// Opens a question card's page, or a file, in the view.
export const openReviewCard = (card) => (view ? view.openCard(card) : undefined);
export const openReviewFile = (path, title) => (view ? view.openFile(path, title) : undefined);

// Finds the dialog in the page, wires it and starts following the daemon's
// requests to show files.
export function startReview() {
  const dialog = $("review");
  if (!dialog) return;
  const frame = $("review-page");
  const foot = dialog.querySelector(".review-foot");
  const field = $("review-field");
  const sendButton = $("review-send");
  const status = $("review-status");
  const question = $("review-question");
  const chips = $("review-chips");
  const off = $("review-off");
  const wordsLine = $("review-words");
  const tabs = $("review-tabs");
  const files = $("review-files");
  let site = $("review-site");

  // Loads a document into the page frame; `fill` runs on it once loaded
  // (and may answer a promise of what it draws later).
  function loadFrame(fill) {
    frame.onload = async () => {
      frame.onload = null;
      const doc = frame.contentDocument;
      if (!doc) return;
      let later = null;
      try { later = fill(doc); } catch (e) { /* a drawing step that fails leaves the rest */ }
      try { wireLinks(doc); } catch (e) { /* ignored */ }
      try { await later; } catch (e) { /* ignored */ }
      // What was drawn, for the desktop tests' probe (nothing without one).
      const head = doc.querySelector("h1");
      painted({
        face: "review", title: head ? head.textContent : "", text: doc.body ? doc.body.innerText : "",
        figures: doc.querySelectorAll("figure.diagram > svg").length,
      });
    };
    frame.src = "review-frame.html?" + Date.now();
  }

  // The diagram blocks of a drawn page, each drawn as its SVG in the scheme
  // the frame prefers.
  async function drawFigures(doc) {
    const blocks = [...doc.querySelectorAll("figure.diagram > pre.mermaid")].map((pre) => ({
      code: pre.textContent,
      show(svg) {
        const holder = doc.createElement("div");
        holder.innerHTML = svg;
        pre.replaceWith(...holder.childNodes);
      },
      keep(note) {
        const line = doc.createElement("figcaption");
        line.className = "diagram-note";
        line.textContent = note;
        pre.after(line);
      },
    }));
    if (!blocks.length) return 0;
    const d = drawer || (await loadDrawer());
    const win = doc.defaultView;
    const dark = !!(win && win.matchMedia && win.matchMedia("(prefers-color-scheme: dark)").matches);
    return drawDiagrams(blocks, d && ((id, code, config) => d.draw(doc, id, code, config)), {
      dark, words: view.state.words, nextId: () => "qm-diagram-" + ++diagramCount,
    });
  }

  function wireLinks(doc) {
    doc.addEventListener("click", (e) => {
      const a = e.target && e.target.closest ? e.target.closest("a[href]") : null;
      if (!a) return;
      e.preventDefault();
      view.followLink(a.getAttribute("href"));
    });
  }

  function placeMedia(doc, items) {
    if (!items || !items.length) return;
    for (const img of [...doc.querySelectorAll("img")]) {
      const item = mediaFor(items, img.getAttribute("src"));
      if (!item) continue;
      const player = doc.createElement(item.audio ? "audio" : "video");
      player.src = mediaAddress(item.token);
      player.controls = true;
      player.preload = "metadata";
      player.title = img.getAttribute("alt") || "";
      player.className = "review-media";
      if (!item.audio) {
        player.playsInline = true;
        if (item.poster) player.poster = item.poster;
      }
      player.setAttribute("style", item.audio ? "display:block;width:100%;margin:0.5em 0"
        : "display:block;width:100%;max-height:80vh;margin:0.5em 0;background:#000;border-radius:6px");
      img.replaceWith(player);
    }
    for (const node of [...doc.querySelectorAll("video[src], audio[src], source[src]")]) {
      const item = mediaFor(items, node.getAttribute("src"));
      if (!item) continue;
      node.src = mediaAddress(item.token);
      const player = node.tagName === "SOURCE" ? node.parentElement : node;
      if (!player || (player.tagName !== "VIDEO" && player.tagName !== "AUDIO")) continue;
      player.controls = true;
      if (player.tagName === "VIDEO") {
        player.playsInline = true;
        if (!player.poster && item.poster) player.poster = item.poster;
        if (!player.style.maxWidth) player.style.maxWidth = "100%";
      }
      if (node.tagName === "SOURCE") player.load();
    }
  }

  const ui = {
    show() {
      if (!dialog.open) dialog.showModal();
    },
    hide() {
      if (dialog.open) dialog.close();
      clearSite();
    },
    drawTitle(title) {
      $("review-title").textContent = title || "";
    },
    drawFiles(list) {
      files.hidden = list.length === 0;
      files.replaceChildren(...list.map((f) => el("li", { class: f.on ? "on" : null },
        el("button", { type: "button", "aria-current": f.on ? "true" : "false", onclick: () => view.select(f.path) }, f.name))));
    },
    drawTabs(t) {
      tabs.hidden = !t.shown;
      for (const b of tabs.querySelectorAll("button")) b.setAttribute("aria-pressed", String((b.dataset.tab === "site") === t.site));
      site.hidden = !(t.shown && t.site);
      frame.hidden = t.shown && t.site;
    },
    loadSite(url) {
      clearSite();
      if (url) site.src = url;
    },
    reloadSite() {
      if (site.src) site.src = site.src;
    },
    drawCard(card) {
      question.hidden = !card;
      chips.hidden = !card || !card.chips.length;
      off.hidden = !card || !card.offLink;
      question.textContent = card ? card.question : "";
      chips.replaceChildren(...(card ? card.chips : []).map((c) => el("button", {
        type: "button", class: c.primary ? "primary" : null, onclick: () => view.send(field.value, c.answer),
      }, c.label)));
    },
    setWords(w) {
      wordsLine.textContent = w.line || "";
      wordsLine.hidden = !w.line;
      field.placeholder = w.placeholder || "";
    },
    setStatus(text) {
      status.textContent = text || "";
    },
    setBusy(busy) {
      for (const b of foot.querySelectorAll("button")) b.disabled = busy;
      if (!busy) sendButton.disabled = !field.value.trim();
    },
    clearField() {
      field.value = "";
      sendButton.disabled = true;
    },
    showFoot(shown) {
      foot.hidden = !shown;
    },
    scrollTo(id) {
      const doc = frame.contentDocument;
      const target = doc && doc.getElementById(id);
      if (target) target.scrollIntoView({ block: "start" });
    },
    localImages(text) {
      return localImages(text);
    },
    drawHtml(text) {
      loadFrame((doc) => {
        const parsed = new DOMParser().parseFromString(text, "text/html");
        doc.replaceChild(doc.importNode(parsed.documentElement, true), doc.documentElement);
      });
    },
    drawMarkdown(text, path, extras) {
      // A draft with diagrams fetches the drawer while the frame loads.
      if (diagramBlocks(text).length) loadDrawer();
      loadFrame((doc) => {
        mount(doc, text, { images: extras.images || {} });
        try { placeMedia(doc, extras.media); } catch (e) { /* the players are a nicety */ }
        return drawFigures(doc);
      });
    },
  };

  function clearSite() {
    // A fresh element, so that nothing of the last site stays loaded.
    const fresh = site.cloneNode(false);
    fresh.removeAttribute("src");
    site.replaceWith(fresh);
    site = fresh;
  }

  const faceIsApp = () => { const f = $("face"); return !!f && f.dataset.face === "app"; };
  view = createReview({ invoke, ui, firstRunOn: () => !faceIsApp() });

  invoke("shell_words", { locale: navigator.language || "en" }).then((w) => {
    view.setWords(w);
    $("review-close").textContent = word(w, "review_close");
    sendButton.textContent = word(w, "card_send");
    off.textContent = word(w, "card_something_off");
    for (const b of tabs.querySelectorAll("button")) b.textContent = word(w, b.dataset.tab === "site" ? "review_tab_site" : "review_tab_markdown");
  }).catch(() => {});

  field.addEventListener("input", () => { sendButton.disabled = !field.value.trim(); });
  sendButton.addEventListener("click", () => view.send(field.value, null));
  $("review-close").addEventListener("click", () => view.close());
  dialog.addEventListener("cancel", (e) => { e.preventDefault(); view.close(); });
  for (const b of tabs.querySelectorAll("button")) b.addEventListener("click", () => view.chooseTab(b.dataset.tab === "site"));
  // The card's "Something's off?" asks a page function that this page does
  // not define, so it does nothing here.
  off.addEventListener("click", () => {});
  mountHold({ btn: $("review-mic"), field, intoField: true, focusField: false });

  view.poll();
  setInterval(() => view.poll(), POLL_MS);
  setInterval(() => { if (view.state.open) view.render(); }, RENDER_MS);
}
