// The question cards' send-back sheet under Node, on a small stand-in for the
// page's document: the sheet's microphone is mounted once, its paperclip anew
// for every card with that card's form as the drop area, and the card is
// sent back with the files the sheet saved.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const { load } = require("./page_modules.js");

// Just enough of a document for the card and sheet scripts.
class FakeNode {
  constructor() { this.parentNode = null; }
  remove() {
    if (this.parentNode) this.parentNode.childNodes.splice(this.parentNode.childNodes.indexOf(this), 1);
    this.parentNode = null;
  }
}
class FakeText extends FakeNode {
  constructor(data) { super(); this.data = data; }
  get textContent() { return this.data; }
}
const FLAGS = ["disabled", "hidden"];
const PROPS = ["placeholder", "title", "type"];
class FakeElement extends FakeNode {
  constructor(tag) {
    super();
    this.tagName = tag.toUpperCase();
    this.attributes = new Map();
    this.childNodes = [];
    this.listeners = {};
    this.dataset = {};
    this.style = { setProperty() {} };
    this.value = "";
    this.checked = false;
    this.open = false;
    const el = this;
    this.classList = {
      add: (c) => el.setAttribute("class", [...new Set([...el.classes(), c])].join(" ")),
      remove: (c) => el.setAttribute("class", el.classes().filter((x) => x !== c).join(" ")),
      toggle: (c, on) => ((on === undefined ? !el.classList.contains(c) : on) ? el.classList.add(c) : el.classList.remove(c)),
      contains: (c) => el.classes().includes(c),
    };
  }
  classes() { return (this.attributes.get("class") || "").split(" ").filter(Boolean); }
  setAttribute(k, v) { this.attributes.set(k, String(v)); }
  getAttribute(k) { return this.attributes.has(k) ? this.attributes.get(k) : null; }
  removeAttribute(k) { this.attributes.delete(k); }
  addEventListener(type, f) { (this.listeners[type] = this.listeners[type] || []).push(f); }
  fire(type, extra) {
    const e = Object.assign({ type, preventDefault() {}, target: this }, extra || {});
    for (const f of this.listeners[type] || []) f(e);
    if (typeof this[`on${type}`] === "function") this[`on${type}`](e);
  }
  click() { this.fire("click"); }
  append(...nodes) {
    for (const n of nodes) {
      const node = n instanceof FakeNode ? n : new FakeText(String(n));
      node.remove();
      node.parentNode = this;
      this.childNodes.push(node);
    }
  }
  replaceChildren(...nodes) {
    for (const c of [...this.childNodes]) c.remove();
    this.append(...nodes);
  }
  replaceWith(node) {
    const parent = this.parentNode;
    const at = parent.childNodes.indexOf(this);
    node.remove();
    this.remove();
    node.parentNode = parent;
    parent.childNodes.splice(at, 0, node);
  }
  after(node) {
    const parent = this.parentNode;
    node.remove();
    node.parentNode = parent;
    parent.childNodes.splice(parent.childNodes.indexOf(this) + 1, 0, node);
  }
  get children() { return this.childNodes.filter((n) => n instanceof FakeElement); }
  get childElementCount() { return this.children.length; }
  get textContent() { return this.childNodes.map((n) => n.textContent).join(""); }
  set textContent(t) { this.replaceChildren(String(t)); }
  contains(node) { for (let n = node; n; n = n.parentNode) if (n === this) return true; return false; }
  all() { return this.children.flatMap((c) => [c, ...c.all()]); }
  // Selectors of the forms the scripts use: "tag, tag" and ".a .b".
  querySelectorAll(selector) {
    if (selector.startsWith(".")) {
      const [outer, inner] = selector.split(" ").map((s) => s.slice(1));
      return this.all().filter((n) => n.classList.contains(inner) && n.parentNode.classList && n.parentNode.classList.contains(outer));
    }
    const tags = selector.split(",").map((s) => s.trim().toUpperCase());
    return this.all().filter((n) => tags.includes(n.tagName));
  }
  querySelector(selector) { return this.querySelectorAll(selector)[0] || null; }
  showModal() { this.open = true; }
  close() { this.open = false; }
}
for (const k of FLAGS) {
  Object.defineProperty(FakeElement.prototype, k, {
    get() { return this.attributes.has(k); },
    set(v) { if (v) this.attributes.set(k, ""); else this.attributes.delete(k); },
  });
}
for (const k of PROPS) {
  Object.defineProperty(FakeElement.prototype, k, {
    get() { return this.getAttribute(k) || ""; },
    set(v) { this.setAttribute(k, v); },
  });
}

const settle = () => new Promise((r) => setImmediate(r));

function setUp(cards) {
  const calls = [];
  const answers = {
    shell_words: {},
    qm_questions: { cards, count: cards.length },
    send_back_question: { receipt: "Sent back.", team_failure: null },
  };
  globalThis.window = globalThis;
  globalThis.Node = FakeNode;
  const body = new FakeElement("body");
  globalThis.document = { createElement: (t) => new FakeElement(t), body, activeElement: null };
  Object.defineProperty(globalThis, "navigator", { value: { language: "en" }, configurable: true });
  window.QM_BRIDGE = { invoke: async (c, a) => { calls.push([c, a]); return answers[c]; }, listen() {} };
  const page = load("questions/question_cards.js");
  const holds = [];
  const attaches = [];
  page.cardControls.mountHold = (o) => { holds.push(o); return {}; };
  page.cardControls.mountAttach = (o) => {
    const handle = { paths: [], busy: false, count: 0, clear() {} };
    attaches.push({ o, handle });
    return handle;
  };
  return { calls, holds, attaches, body, page };
}

const card = (slug) => ({ slug, question: `Why ${slug}?`, off_reasons: ["wrong_question", "broken"], suggested_actions: [] });
const button = (root, text) => root.querySelectorAll("button").find((b) => b.textContent === text);

test("the send-back sheet: one microphone, a paperclip per card on its form, and the saved files sent with the card", async () => {
  const { calls, holds, attaches, body, page } = setUp([card("a"), card("b"), card("c")]);
  const host = new FakeElement("div");
  body.append(host);
  await page.renderQuestionCards(host, { title: "Questions" });
  const [boxA, boxB, boxC] = host.querySelectorAll("div").filter((d) => d.classList.contains("question"));
  assert.strictEqual(holds.length, 3);

  button(boxA, "Something's off?").click();
  const dialog = body.querySelectorAll("dialog")[0];
  assert.ok(dialog.open);
  const sheetHolds = holds.filter((h) => dialog.contains(h.btn));
  assert.strictEqual(sheetHolds.length, 1);
  assert.strictEqual(sheetHolds[0].field.tagName, "TEXTAREA");
  const first = attaches[attaches.length - 1];
  assert.deepStrictEqual([first.o.card, first.o.drop.tagName, first.o.drop.parentNode], ["a", "FORM", dialog]);
  const go = button(dialog, "Send back");
  assert.ok(go.disabled);
  const rows = dialog.querySelectorAll("div").filter((d) => d.classList.contains("reason"));
  rows[1].click();
  assert.ok(dialog.querySelectorAll("input")[0].checked, "broken ticks the team box");
  assert.strictEqual(rows[1].getAttribute("aria-checked"), "true");
  // A file still saving holds "Send back" back; once saved it goes along.
  first.handle.busy = true;
  first.o.onChange();
  assert.ok(go.disabled);
  Object.assign(first.handle, { busy: false, paths: ["Registry/me/questions/attachments/a/scan.png"] });
  first.o.onChange();
  assert.ok(!go.disabled);
  sheetHolds[0].field.value = "  the scan shows it ";
  go.click();
  assert.ok(!dialog.open);
  await settle();
  const sent = calls.filter((c) => c[0] === "send_back_question");
  assert.deepStrictEqual(sent[0][1], {
    slug: "a", locale: "en", attachments: ["Registry/me/questions/attachments/a/scan.png"],
    send: { reasons: ["broken"], comment: "the scan shows it", quote: null, to_team: true },
  });
  assert.ok(boxA.classList.contains("sent-back"));

  // The next card: the same microphone, a new paperclip on a new form, the
  // previous card's control gone; no files sends null.
  button(boxB, "Something's off?").click();
  assert.strictEqual(holds.length, 4);
  const second = attaches[attaches.length - 1];
  assert.strictEqual(second.o.card, "b");
  assert.notStrictEqual(second.o.btn, first.o.btn);
  assert.notStrictEqual(second.o.drop, first.o.drop);
  assert.ok(!dialog.contains(first.o.btn) && !dialog.contains(first.o.drop));
  assert.ok(dialog.contains(second.o.drop) && dialog.contains(sheetHolds[0].field));
  assert.strictEqual(sheetHolds[0].field.value, "");
  assert.ok(!dialog.querySelectorAll("input")[0].checked);
  dialog.querySelectorAll("div").filter((d) => d.classList.contains("reason"))[0].click();
  button(dialog, "Send back").click();
  await settle();
  const again = calls.filter((c) => c[0] === "send_back_question")[1][1];
  assert.deepStrictEqual([again.slug, again.attachments, again.send.to_team], ["b", null, false]);

  // Escape answers nothing.
  button(boxC, "Something's off?").click();
  dialog.fire("cancel");
  await settle();
  assert.ok(!dialog.open);
  assert.strictEqual(calls.filter((c) => c[0] === "send_back_question").length, 2);
});
