// The year strip under the view: the archive's years as bars over a slider
// whose last stop means all time, a play button, the chosen year and "All".
// Choosing a year draws the current destination again.
import { invoke } from "../lib/bridge.js";
import { el } from "../lib/dom.js";
import { current, select } from "../lib/navigation.js";
import { store } from "../lib/store.js";
import { sliderYear, stripModel } from "./year_strip_rules.js";

let years = null;
let shown = false;
let applies = true;
let line = null;
let playing = null;
let commitTimer = null;

function strip() {
  return document.getElementById("yearstrip");
}

function stopPlay() {
  if (playing) clearInterval(playing);
  playing = null;
}

function setYear(year) {
  store.set("year", year);
  draw();
  if (current()) select(current());
}

function draw() {
  const box = strip();
  if (!box) return;
  const model = shown ? stripModel(years, store.get("year")) : null;
  box.hidden = !model;
  if (!model) return box.replaceChildren();
  const copy = years.copy || {};
  box.classList.toggle("inapplicable", !applies);
  // Sizes through the style object: the page's policy refuses style attributes.
  const bar = (cls, help, width, height) => {
    const node = el("span", { class: cls, title: help });
    node.style.width = `${width}%`;
    node.style.height = `${height}px`;
    return node;
  };
  const bars = el("div", { class: "bars" },
    ...model.bars.map((b) => bar(b.marked ? "bar on" : "bar", b.help, b.width, b.height)),
    bar("bar all", "", model.allWidth, 1));
  const slider = el("input", { type: "range", min: model.min, max: model.max, step: 1, value: model.value, title: copy.strip_help || "" });
  slider.addEventListener("input", () => {
    stopPlay();
    clearTimeout(commitTimer);
    commitTimer = setTimeout(() => setYear(sliderYear(model, slider.value)), 120);
  });
  const play = el("button", {
    class: "play", title: playing ? copy.pause_help : copy.play_help,
    onclick: () => {
      if (playing) return stopPlay(), draw();
      const list = years.years.map((y) => y.year);
      if (list.length < 2) return;
      playing = setInterval(async () => {
        try {
          setYear(await invoke("screen_year_next", { years: list, current: store.get("year") }));
        } catch (e) {
          stopPlay();
        }
      }, copy.play_step_ms || 1200);
      draw();
    },
  }, playing ? "❚❚" : "▶");
  const all = el("button", { class: store.get("year") == null ? "pill on" : "pill", title: copy.all_help || "", onclick: () => { stopPlay(); setYear(null); } }, copy.all || "All");
  box.replaceChildren(play, el("div", { class: "track" }, bars, slider),
    el("strong", {}, store.get("year") == null ? copy.all_time || "All time" : String(store.get("year"))), all,
    line ? el("span", { class: "quiet", title: copy.doesnt_filter_help || "" }, line) : "");
}

async function readYears() {
  try {
    const next = await invoke("screen_years", {});
    const changed = JSON.stringify(next) !== JSON.stringify(years);
    years = next;
    return changed;
  } catch (e) {
    return false;
  }
}

// On every selection: whether the strip is shown here and the year applies.
export async function yearStripOnScreen(target, title) {
  let answer = { applies: true };
  try {
    answer = await invoke("screen_year_applies", { target, title });
  } catch (e) {
    answer = { applies: true };
  }
  shown = answer.shown !== false;
  draw();
  await readYears();
  applies = answer.applies !== false;
  line = answer.line || null;
  draw();
}

// Reads the years again every minute, while the slider is not in use.
export function startYearStrip() {
  setInterval(async () => {
    const slider = strip() && strip().querySelector("input[type=range]");
    if (slider && document.activeElement === slider) return;
    if (await readYears()) draw();
  }, 60000);
}
