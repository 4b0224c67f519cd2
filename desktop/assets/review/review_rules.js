// The review view's decisions: plain functions and one controller over a
// drawing interface, apart from the drawing so that they can be tested under
// Node with a fake bridge.

export const POLL_MS = 3000;
export const RENDER_MS = 2000;
const SITE_RELOAD_MS = 1500;
const CARD_CLOSE_MS = 2500;

const FALLBACK = {
  card_something_off: "Something's off?",
  review_tab_site: "On the site",
  review_tab_markdown: "The text",
  review_where_words_go: "",
  review_close: "Close",
  card_send: "Send",
  review_feedback_placeholder: "",
  review_steer_placeholder: "",
  review_gone: "This draft is not here any more. It may have been replaced by a newer version.",
  review_answered: "Thanks. I'll come back with a new version.",
  review_answer_failed: "Your answer was not saved. Try again.",
  review_sent: "Sent.",
  review_diagram_failed: "This diagram could not be drawn; here is its text.",
};
export const word = (words, key) => (words && typeof words[key] === "string" ? words[key] : FALLBACK[key]);

// The part of a path after its last slash or backslash.
export function fileName(path) {
  const text = String(path || "");
  return text.slice(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1);
}

// A draft's title from its file name: no extension, no leading date, words
// for hyphens, the first letter capitalised.
export function draftTitle(path) {
  const name = fileName(path).replace(/\.(md|html)$/, "").replace(/^\d{4}-\d{2}-\d{2}-/, "").replace(/-/g, " ");
  return name.charAt(0).toUpperCase() + name.slice(1);
}

const webAddress = (url) => (typeof url === "string" && /^https?:\/\//.test(url) ? url : null);

// What a click on a link inside a drawn page does.
export function linkAction(href) {
  const h = String(href || "");
  if (h.startsWith("#")) {
    let id = h.slice(1);
    try { id = decodeURIComponent(id); } catch (e) { /* kept as written */ }
    return id ? { kind: "scroll", id } : { kind: "none" };
  }
  if (/^https?:\/\//i.test(h)) return /^https?:\/\//.test(h) ? { kind: "web", url: h } : { kind: "none" };
  if (!/^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(h) && !h.startsWith("//") && /\.md(#.*)?$/.test(h)) return { kind: "draft", href: h };
  return { kind: "none" };
}

// The distinct photo identifiers of references "](photo:ID)", in order.
export function photoIds(text) {
  const out = [];
  const re = /\]\(photo:([^)\s]+)\)/g;
  let m;
  while ((m = re.exec(String(text || "")))) if (!out.includes(m[1])) out.push(m[1]);
  return out;
}

// The address under which the application serves a registered medium.
export const mediaAddress = (token) => "reviewmedia://localhost/" + encodeURIComponent(token);

// The medium a reference in the draft stands for: by its src as written,
// or URI-decoded on either side.
export function mediaFor(items, src) {
  if (src == null) return null;
  const decode = (s) => { try { return decodeURIComponent(s); } catch (e) { return s; } };
  const want = String(src);
  return (items || []).find((m) => m.src === want || decode(m.src) === want || m.src === decode(want) ||
    decode(m.src) === decode(want)) || null;
}

// A diagram is drawn in the scheme the draft's frame prefers.
export const diagramTheme = (dark) => (dark ? "dark" : "default");

// How the diagram drawer (mermaid) is set up: drafts are written by agents,
// so its strict level stays on (no script, no click handlers, its output
// cleaned), and a code it cannot read is refused, not drawn as an error.
export function diagramConfig(dark) {
  return { startOnLoad: false, securityLevel: "strict", theme: diagramTheme(dark), suppressErrorRendering: true };
}

// Draws the diagram blocks of a drawn page, one after another: each block
// ({code, show(svg), keep(note)}) that the drawer reads becomes its SVG; one
// it cannot read (or with no drawer at all) keeps its code with a quiet
// note. Answers how many were drawn.
export async function drawDiagrams(blocks, draw, opts) {
  const config = diagramConfig(!!(opts && opts.dark));
  let drawn = 0;
  for (const block of blocks || []) {
    let svg = null;
    try {
      if (draw) svg = await draw(opts.nextId(), block.code, config);
    } catch (e) { svg = null; }
    if (typeof svg === "string" && /<svg[\s>]/.test(svg)) {
      block.show(svg);
      drawn++;
    } else {
      block.keep(word(opts && opts.words, "review_diagram_failed"));
    }
  }
  return drawn;
}

// Which of the requests a poll opens: none on the first poll (those were
// there at launch), none while first run is on screen (they stay unseen),
// else the newest of those not seen yet. Moves `seen` forward.
export function pollStep(state, requests, firstRunOn) {
  const list = (requests || []).filter((r) => r && typeof r.id === "number");
  const highest = list.reduce((m, r) => Math.max(m, r.id), 0);
  if (state.seen == null) {
    state.seen = highest;
    return null;
  }
  if (firstRunOn) return null;
  const fresh = list.filter((r) => r.id > state.seen);
  if (!fresh.length) return null;
  const newest = fresh.reduce((a, b) => (b.id > a.id ? b : a));
  state.seen = newest.id;
  return newest;
}

// The controller: the view state and every decision, over `ui` (what
// draws) and `invoke` (the bridge). Timers come from `clock` so that tests
// can run them by hand.
export function createReview(opts) {
  const invoke = opts.invoke;
  const ui = opts.ui;
  const clock = opts.clock || { setTimeout: (f, ms) => setTimeout(f, ms) };
  const firstRunOn = opts.firstRunOn || (() => false);
  const s = {
    seen: null, files: [], selected: null, stamp: null, title: null, preview: null,
    site: true, card: null, open: false, words: opts.words || null, drawnOnce: false, generation: 0,
  };

  const tabsShown = () => s.preview != null && s.selected === s.files[0];

  function drawTabs() {
    ui.drawTabs({ shown: tabsShown(), site: s.site });
  }

  function drawHead() {
    ui.drawFiles(s.files.length >= 2 ? s.files.map((f) => ({ path: f, name: fileName(f), on: f === s.selected })) : []);
    ui.drawTitle(s.title || draftTitle(s.selected));
  }

  async function poll() {
    let body;
    try {
      body = JSON.parse(await invoke("daemon_get", { path: "/review/requests" }));
    } catch (e) {
      return null;
    }
    const request = pollStep(s, body && body.requests, firstRunOn());
    if (request) await open(request, null);
    return request;
  }

  async function open(request, card) {
    s.generation++;
    s.card = card || null;
    s.files = (request.files || []).slice();
    s.selected = s.files[0] || null;
    s.stamp = null;
    s.drawnOnce = false;
    s.title = request.title || null;
    s.preview = webAddress(request.preview);
    s.site = true;
    ui.loadSite(s.preview);
    drawTabs();
    ui.drawCard(s.card ? {
      question: s.card.question || "",
      offLink: true,
      chips: (s.card.actions || []).map((label, i) => ({
        label, primary: i === 0,
        answer: s.card.answers && s.card.answers[i] != null ? s.card.answers[i] : label,
      })),
    } : null);
    ui.setWords({
      line: s.card ? "" : word(s.words, "review_where_words_go"),
      placeholder: word(s.words, s.card ? "review_feedback_placeholder" : "review_steer_placeholder"),
    });
    ui.setStatus("");
    drawHead();
    if (!s.open) {
      s.open = true;
      ui.show();
    }
    await render();
  }

  async function select(path) {
    if (!s.files.includes(path)) s.files.push(path);
    s.selected = path;
    s.stamp = null;
    drawHead();
    drawTabs();
    await render();
  }

  function chooseTab(site) {
    s.site = site;
    drawTabs();
  }

  async function render() {
    if (!s.open || !s.selected) return;
    const generation = s.generation;
    const path = s.selected;
    let file;
    try {
      file = await invoke("review_render", { path });
    } catch (e) {
      if (generation !== s.generation || path !== s.selected) return;
      if (s.stamp === "missing") return;
      s.stamp = "missing";
      if (opts.beforeDraw) await opts.beforeDraw();
      ui.drawMarkdown(word(s.words, "review_gone"), null, { images: {}, media: [] });
      return;
    }
    if (generation !== s.generation || path !== s.selected || !s.open) return;
    ui.showFoot(file.steer === true || s.card != null);
    if (file.stamp === s.stamp) return;
    const changed = s.drawnOnce;
    s.stamp = file.stamp;
    s.drawnOnce = true;
    if (changed && tabsShown()) clock.setTimeout(() => { if (s.open && tabsShown()) ui.reloadSite(); }, SITE_RELOAD_MS);
    if (file.kind === "html") return ui.drawHtml(file.text, path);
    if (opts.beforeDraw) await opts.beforeDraw();
    const extras = await pageExtras(file.text, path);
    if (generation === s.generation && path === s.selected) ui.drawMarkdown(file.text, path, extras);
  }

  // The pictures and media a Markdown draft needs; each failure is none.
  async function pageExtras(text, path) {
    const images = {};
    const local = ui.localImages ? ui.localImages(text) : [];
    if (path && local.length) {
      try { Object.assign(images, await invoke("review_images", { path, srcs: local })); } catch (e) { /* none */ }
    }
    const ids = photoIds(text);
    if (ids.length) {
      try {
        const found = await invoke("qm_photo_srcs", { uuids: ids });
        for (const id of ids) if (found && typeof found[id] === "string") images["photo:" + id] = found[id];
      } catch (e) { /* none */ }
    }
    let media = [];
    if (path) {
      try { media = (await invoke("review_media", { path, text })) || []; } catch (e) { media = []; }
    }
    return { images, media };
  }

  async function followLink(href) {
    const action = linkAction(href);
    if (action.kind === "scroll") ui.scrollTo(action.id);
    else if (action.kind === "web") invoke("review_open_web", { url: action.url }).catch(() => {});
    else if (action.kind === "draft") {
      let path;
      try {
        path = await invoke("review_link", { current: s.selected, href: action.href });
      } catch (e) {
        return;
      }
      if (typeof path === "string" && path) await select(path);
    }
    return action.kind;
  }

  // The send button, a chip, or the card's answer.
  async function send(typed, chipAnswer) {
    const words = String(chipAnswer != null ? chipAnswer : typed || "").trim();
    if (s.card) {
      const card = s.card;
      ui.setBusy(true);
      try {
        await invoke("answer_question", { slug: card.slug, text: words });
        ui.clearField();
        ui.drawCard(null);
        ui.setStatus(word(s.words, "review_answered"));
        if (typeof card.done === "function") card.done();
        clock.setTimeout(() => { if (s.card === card && s.open) close(); }, CARD_CLOSE_MS);
      } catch (e) {
        ui.setStatus(word(s.words, "review_answer_failed"));
      }
      ui.setBusy(false);
      return;
    }
    if (!words || !s.selected) return;
    ui.setBusy(true);
    try {
      await invoke("review_steer", { path: s.selected, words });
      ui.clearField();
      ui.setStatus(word(s.words, "review_sent"));
    } catch (e) {
      ui.setStatus(String(e));
    }
    ui.setBusy(false);
  }

  function close() {
    if (!s.open) return;
    s.open = false;
    s.card = null;
    s.generation++;
    ui.hide();
  }

  const openCard = (card) => open({ files: [card.path], title: draftTitle(card.path), preview: null }, card);
  const openFile = (path, title) => open({ files: [path], title: title || draftTitle(path), preview: null }, null);

  return {
    state: s, poll, open, select, chooseTab, render, followLink, send, close, openCard, openFile,
    setWords: (w) => { s.words = w; },
    timers: { POLL_MS, RENDER_MS },
  };
}
