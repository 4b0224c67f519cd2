// The review view's diagram drawer, bundled at build time (esbuild, with
// diagram-document.js injected) into vendor/review-diagrams.web.js. The page
// loads it only for a draft that has a diagram block. It publishes one
// global, ReviewDiagrams:
//   draw(doc, id, code, config)   the diagram's SVG text, laid out in `doc`
//                                 with mermaid's `config`; rejects when the
//                                 code is not a diagram mermaid reads.
// Drawings run one at a time, each in its own document.
import mermaid from "mermaid";
import { useDocument } from "./diagram-document.js";

let configured = null;
let queue = Promise.resolve();

function draw(doc, id, code, config) {
  const run = queue.then(async () => {
    useDocument(doc);
    try {
      const key = JSON.stringify(config);
      if (key !== configured) {
        mermaid.initialize(config);
        configured = key;
      }
      return (await mermaid.render(id, code)).svg;
    } finally {
      useDocument(null);
    }
  });
  queue = run.catch(() => {});
  return run;
}

window.ReviewDiagrams = { draw };
