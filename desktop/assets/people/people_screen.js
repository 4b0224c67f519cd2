// People: the daemon's people drawn in three views, and a panel in which
// the person says who someone is.
import { invoke, notHereYet } from "../lib/bridge.js";
import { el } from "../lib/dom.js";
import { hasPeople, mapBar, personView } from "./people_rules.js";

const people = { view: "map", slug: null, synced: false, words: {} };
export async function peopleScreen(view) {
  document.documentElement.dataset.brand = "quillmere";
  const bar = el("div", { class: "mapbar" });
  const picture = el("div", { class: "picture" });
  const panel = el("aside", { class: "card person", hidden: true });
  view.replaceChildren(bar, el("div", { class: "people" }, picture, panel));
  const draw = async () => {
    let r;
    try {
      r = await invoke("qm_life_map", { view: people.view, focus: people.slug, sync: !people.synced });
      people.synced = true;
    } catch (e) {
      return picture.replaceChildren(el("p", { class: "error" }, notHereYet(e) ? "Not here yet." : String(e)));
    }
    people.words = r.words || {};
    const views = mapBar(r, people.view);
    bar.replaceChildren(el("h2", {}, views[0].label), ...views.map((v) => el("button", {
      class: v.current ? "primary" : null, onclick: () => { people.view = v.key; draw(); },
    }, v.label)));
    if (!hasPeople(r)) return picture.replaceChildren(el("p", { class: "quiet" }, people.words.empty || ""));
    picture.innerHTML = r.svg;
    picture.onclick = (e) => {
      const party = e.target.closest && e.target.closest("[data-party]");
      if (!party) return;
      people.slug = party.getAttribute("data-party");
      drawPanel();
      draw();
    };
  };
  const drawPanel = async () => {
    if (!people.slug) return (panel.hidden = true);
    panel.hidden = false;
    let person;
    try {
      person = await invoke("qm_life_person", { slug: people.slug });
    } catch (e) {
      return panel.replaceChildren(el("p", { class: "error" }, String(e)));
    }
    const v = personView(person, people.words);
    const field = el("textarea", { rows: "2", placeholder: people.words.who_words || "" });
    const error = el("p", { class: "error", hidden: true });
    const buttons = v.answers.map((a) => el("button", {
      onclick: async () => {
        for (const b of buttons) b.disabled = true;
        try {
          await invoke("qm_life_say", { slug: people.slug, who: a.key, words: field.value });
          drawPanel();
          draw();
        } catch (e) {
          error.textContent = String(e);
          error.hidden = false;
          for (const b of buttons) b.disabled = false;
        }
      },
    }, a.label));
    panel.replaceChildren(
      el("div", { class: "person-head" }, el("strong", {}, v.name),
        el("button", { class: "link", "aria-label": "Close", onclick: () => { people.slug = null; panel.hidden = true; draw(); } }, "×")),
      el("p", { class: "quiet" }, v.place), el("h3", {}, v.who), field,
      el("div", { class: "actions wrap" }, ...buttons), error,
      ...v.log.map((line) => el("p", { class: "quiet" }, line)),
      v.months ? el("p", {}, v.months) : "");
  };
  await draw();
  await drawPanel();
}
