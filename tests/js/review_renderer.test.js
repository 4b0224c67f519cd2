// The review view's Markdown renderer, bundled from its source as the build
// does, under Node: which pictures of a draft it asks the application for.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const { load } = require("./page_modules.js");

const loadRenderer = () => load("lib/markdown.js");

test("local pictures: each once, in order, none with a scheme, '//' or '#', none from the front matter", () => {
  const R = loadRenderer();
  const text = [
    "---", "cover: ![c](cover.png)", "---",
    "# Title", "![a](pics/a.png) ![b](b%20c.jpg)", "![again](pics/a.png)",
    "![w](https://x.org/w.png) ![p](photo:AB) ![n](//cdn/x.png) ![h](#frag) ![d](data:image/png;base64,AA)",
    "```", "![code](not-an-image.png)", "```",
    "[![inner](inner.gif)](https://x.org)",
  ].join("\n");
  assert.deepStrictEqual(Array.from(R.localImages(text)), ["pics/a.png", "b%20c.jpg", "inner.gif"]);
  assert.strictEqual(R.localImages("").length, 0);
});

test("diagram blocks: each fenced mermaid block's code, in order, none from other fences, indented code or the front matter", () => {
  const R = loadRenderer();
  const text = [
    "---", "note: |", "  ```mermaid", "  flowchart LR", "  ```", "---",
    "# Title",
    "```mermaid", "flowchart LR", "  A --> B", "```",
    "```js", "const mermaid = 1;", "```",
    "    ```mermaid", "    indented code", "    ```",
    "- a list", "",
    "  ~~~mermaid {size=large}", "  sequenceDiagram", "  A->>B: hi", "  ~~~",
    "```Mermaid", "not the language", "```",
    "> ```mermaid", "> pie", "> ```",
  ].join("\n");
  assert.deepStrictEqual(Array.from(R.diagramBlocks(text)), ["flowchart LR\n  A --> B\n", "sequenceDiagram\nA->>B: hi\n", "pie\n"]);
  assert.strictEqual(R.diagramBlocks("# No diagram\n\n```\nflowchart LR\n```\n").length, 0);
});
