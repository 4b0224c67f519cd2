// The page's door to the application: QM.invoke(command, args) answers a
// promise, QM.listen(event, handler) follows the application's events. Both
// go through the bridge the application puts into the top frame.
(function () {
  "use strict";
  const bridge = window.QM_BRIDGE;
  const missing = () => Promise.reject("the application bridge is missing");
  window.QM = {
    invoke(command, args) {
      return bridge ? bridge.invoke(command, args || {}) : missing();
    },
    listen(event, handler) {
      if (bridge) bridge.listen(event, handler);
    },
    painted(face) {
      if (bridge && bridge.painted) bridge.painted(face);
    },
    // Text nodes only: nothing the daemon says is read as markup.
    el(tag, attrs, ...children) {
      const node = document.createElement(tag);
      for (const [k, v] of Object.entries(attrs || {})) {
        if (k.startsWith("on")) node.addEventListener(k.slice(2), v);
        else if (v !== false && v != null) node.setAttribute(k, v === true ? "" : v);
      }
      for (const c of children) if (c != null) node.append(c instanceof Node ? c : String(c));
      return node;
    },
  };
})();
