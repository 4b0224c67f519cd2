// The pages' ES modules under Node: each bundled from desktop/assets by
// esbuild, as the build bundles the pages, into one CommonJS module run in
// this context (so that a test's stand-ins for window and document are the
// ones it sees). load(...names) answers the exports of the named modules
// together.
"use strict";
const path = require("node:path");
const { execFileSync } = require("node:child_process");

const desktop = path.join(__dirname, "..", "..", "desktop");

function loadOne(name) {
  const code = execFileSync("esbuild", [path.join(desktop, "assets", name), "--bundle", "--format=cjs", "--log-level=warning"],
    { cwd: desktop, encoding: "utf8" });
  const module = { exports: {} };
  new Function("module", "exports", "require", code)(module, module.exports, require);
  return module.exports;
}

function load(...names) {
  return Object.assign({}, ...names.map(loadOne));
}

module.exports = { load };
