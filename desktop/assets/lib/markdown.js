// Every Markdown the pages draw, over one markdown-it:
//   agentText(text)              agent-written text of the few shapes agents write, as HTML:
//                                headings, lists, paragraphs, inline code, bold and italics,
//                                everything else (markup included) as text;
//   localImages(text)            the local image references of a review draft, each once, in order;
//   diagramBlocks(text)          the code of each diagram block of a draft, in order;
//   mount(doc, text, {images})   draws a draft into `doc`, replacing its whole content,
//                                each diagram block as <figure class="diagram"><pre class="mermaid">.
// The review view calls mount on the document of a frame that runs no
// scripts: all the work happens here, in the page, and the frame only shows
// the result.
import MarkdownIt from "markdown-it";
import footnote from "markdown-it-footnote";
import DOMPurify from "dompurify";

const isLocal = (src) => !!src && !/^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(src) && !src.startsWith("//") && !src.startsWith("#");

// [[name]] and [[name|label]] become links to "name.md".
function wikiLinks(md) {
  md.inline.ruler.before("link", "wikilink", (state, silent) => {
    const src = state.src;
    const start = state.pos;
    if (src.charCodeAt(start) !== 0x5b || src.charCodeAt(start + 1) !== 0x5b) return false;
    const end = src.indexOf("]]", start + 2);
    if (end < 0) return false;
    const inner = src.slice(start + 2, end);
    if (!inner.trim() || inner.includes("\n") || inner.includes("[")) return false;
    const bar = inner.indexOf("|");
    const target = (bar < 0 ? inner : inner.slice(0, bar)).split("#")[0].trim();
    const label = (bar < 0 ? inner : inner.slice(bar + 1)).trim();
    if (!target) return false;
    if (!silent) {
      const open = state.push("link_open", "a", 1);
      open.attrs = [["href", encodeURI(target.endsWith(".md") ? target : target + ".md")]];
      state.push("text", "", 0).content = label;
      state.push("link_close", "a", -1);
    }
    state.pos = end + 2;
    return true;
  });
}

function makeRenderer() {
  const md = new MarkdownIt({ html: true, linkify: false, typographer: false });
  md.use(footnote);
  wikiLinks(md);
  const fence = md.renderer.rules.fence;
  md.renderer.rules.fence = (tokens, i, options, env, self) => {
    if (isDiagram(tokens[i])) return `<figure class="diagram"><pre class="mermaid">${md.utils.escapeHtml(tokens[i].content)}</pre></figure>\n`;
    return fence(tokens, i, options, env, self);
  };
  const image = md.renderer.rules.image;
  md.renderer.rules.image = (tokens, i, options, env, self) => {
    const src = tokens[i].attrGet("src");
    const wanted = env && env.images && src != null ? env.images[src] || env.images[decodeSafe(src)] : null;
    if (wanted) tokens[i].attrSet("src", wanted);
    return image(tokens, i, options, env, self);
  };
  return md;
}
let renderer = null;
const markdown = () => renderer || (renderer = makeRenderer());

function decodeSafe(s) {
  try { return decodeURIComponent(s); } catch (e) { return s; }
}

// The note's front matter: the lines between a first "---" and the next.
function splitFrontMatter(text) {
  const m = /^---\r?\n([\s\S]*?)\r?\n(?:---|\.\.\.)\s*(?:\r?\n|$)/.exec(text);
  if (!m) return { body: text, fields: [] };
  const fields = [];
  for (const line of m[1].split(/\r?\n/)) {
    const kv = /^([^\s:#][^:]*):\s?(.*)$/.exec(line);
    if (kv) fields.push([kv[1].trim(), kv[2].trim()]);
    else if (fields.length && /^\s/.test(line)) fields[fields.length - 1][1] += (fields[fields.length - 1][1] ? " " : "") + line.trim();
  }
  return { body: text.slice(m[0].length), fields };
}

// A fenced block whose language is "mermaid".
const isDiagram = (token) => token.type === "fence" && (token.info || "").trim().split(/\s+/)[0] === "mermaid";

export function diagramBlocks(text) {
  return markdown().parse(splitFrontMatter(String(text || "")).body, {}).filter(isDiagram).map((t) => t.content);
}

export function localImages(text) {
  const out = [];
  const walk = (tokens) => {
    for (const t of tokens) {
      if (t.type === "image") {
        const src = t.attrGet("src");
        if (isLocal(src) && !out.includes(src)) out.push(src);
      }
      if (t.children) walk(t.children);
    }
  };
  walk(markdown().parse(splitFrontMatter(String(text || "")).body, {}));
  return out;
}

const slug = (text, used) => {
  let base = text.toLowerCase().trim().replace(/[^\p{L}\p{N}\s-]/gu, "").replace(/\s+/g, "-") || "section";
  let id = base;
  for (let n = 2; used.has(id); n++) id = `${base}-${n}`;
  used.add(id);
  return id;
};

// Removes what must never stand in a drawn page: scripts and frames of any
// kind, a base address, a refreshing meta, handlers, script addresses.
function clean(html) {
  const purify = DOMPurify(window);
  purify.addHook("uponSanitizeElement", (node, data) => {
    if (data.tagName === "meta" && node.hasAttribute && node.hasAttribute("http-equiv")) node.remove();
  });
  purify.addHook("afterSanitizeAttributes", (node) => {
    for (const name of ["href", "src", "action", "formaction", "xlink:href"]) {
      const v = node.getAttribute && node.getAttribute(name);
      if (v != null && /^javascript:/i.test(v.replace(/[\u0000-\u0020]/g, ""))) node.removeAttribute(name);
    }
  });
  return purify.sanitize(html, {
    WHOLE_DOCUMENT: false,
    FORBID_TAGS: ["script", "iframe", "frame", "frameset", "object", "embed", "base"],
    ADD_TAGS: ["video", "audio", "source", "figure", "figcaption", "section", "nav"],
    ADD_ATTR: ["controls", "poster", "playsinline", "preload", "id", "class"],
    ADD_DATA_URI_TAGS: ["img", "video"],
  });
}

// The page's shape: title, standfirst, numbered sections, contents, notes.
function shape(doc) {
  const body = doc.body;
  const used = new Set();
  for (const h of body.querySelectorAll("h1, h2, h3, h4")) if (!h.id) h.id = slug(h.textContent, used);
  const title = body.querySelector("h1");
  let n = 0;
  const sections = [...body.querySelectorAll("h2")].filter((h) => !h.closest(".footnotes"));
  for (const h of sections) {
    n++;
    if (!/^\s*(§|\d)/.test(h.textContent)) h.prepend(doc.createTextNode(`§${n} `));
  }
  if (title) {
    title.classList.add("title");
    const lead = [];
    for (let el = title.nextElementSibling; el && el.tagName !== "H2"; el = el.nextElementSibling) lead.push(el);
    if (lead.length) {
      const box = doc.createElement("div");
      box.className = "standfirst";
      title.after(box);
      for (const el of lead) box.append(el);
    }
  }
  if (sections.length) {
    const toc = doc.createElement("nav");
    toc.className = "toc";
    const list = doc.createElement("ul");
    let sub = null;
    for (const h of body.querySelectorAll("h2, h3")) {
      if (h.closest(".footnotes")) continue;
      const li = doc.createElement("li");
      const a = doc.createElement("a");
      a.href = "#" + h.id;
      a.textContent = h.textContent;
      li.append(a);
      if (h.tagName === "H2") {
        list.append(li);
        sub = null;
      } else {
        const parent = list.lastElementChild;
        if (!parent) { list.append(li); continue; }
        if (!sub) { sub = doc.createElement("ul"); parent.append(sub); }
        sub.append(li);
      }
    }
    toc.append(list);
    const after = body.querySelector(".standfirst") || title;
    if (after) after.after(toc); else body.prepend(toc);
  }
}

function frontMatterTable(doc, fields) {
  if (!fields.length) return;
  const table = doc.createElement("table");
  table.className = "frontmatter";
  for (const [k, v] of fields) {
    const tr = doc.createElement("tr");
    const th = doc.createElement("th");
    const td = doc.createElement("td");
    th.textContent = k;
    td.textContent = v;
    tr.append(th, td);
    table.append(tr);
  }
  doc.body.append(table);
}

export function mount(doc, text, opts) {
  const { body, fields } = splitFrontMatter(String(text || ""));
  const html = markdown().render(body, { images: (opts && opts.images) || {} });
  doc.body.innerHTML = clean(html);
  shape(doc);
  frontMatterTable(doc, fields);
}


// Agent-written text: markup stays text, headings go two levels down (a
// "#" is an <h3>), each line is a paragraph of its own, a list goes on over
// a change of its marker, and no newline stands between the elements.
function makeAgentRenderer() {
  const md = new MarkdownIt("zero", { html: false });
  md.enable(["heading", "list", "paragraph", "backticks", "emphasis", "newline"]);
  md.core.ruler.push("agent_text_shape", (state) => {
    const out = [];
    let split = false;
    for (const token of state.tokens) {
      const last = out[out.length - 1];
      if (token.type === "heading_open" || token.type === "heading_close")
        token.tag = `h${Math.min(Number(token.tag.slice(1)) + 2, 6)}`;
      if ((token.type === "bullet_list_open" || token.type === "ordered_list_open") && last &&
          last.type === token.type.replace("_open", "_close")) {
        out.pop();
        continue;
      }
      if (token.type === "ordered_list_open") token.attrs = null;
      if (token.type === "inline" && last && last.type === "paragraph_open" && !last.hidden) {
        // One paragraph per line.
        const lines = [[]];
        for (const child of token.children || []) {
          if (child.type === "softbreak" || child.type === "hardbreak") lines.push([]);
          else lines[lines.length - 1].push(child);
        }
        if (lines.length > 1) {
          out.pop();
          for (const children of lines) {
            out.push(new state.Token("paragraph_open", "p", 1));
            const inline = new state.Token("inline", "", 0);
            inline.children = children;
            out.push(inline, new state.Token("paragraph_close", "p", -1));
          }
          split = true;
          continue;
        }
      }
      if (split && token.type === "paragraph_close") {
        split = false;
        continue;
      }
      out.push(token);
    }
    for (const token of out) token.block = false;
    state.tokens = out;
  });
  return md;
}
let agentRenderer = null;

export function agentText(text) {
  agentRenderer = agentRenderer || makeAgentRenderer();
  return agentRenderer.render(text == null ? "" : String(text));
}

// Text for an HTML attribute or element: & < > and " escaped.
export const escapeHtml = (text) => (text == null ? "" : markdown().utils.escapeHtml(String(text)));
