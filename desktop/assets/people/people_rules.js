// People's decisions, apart from the drawing so that they can be tested
// under Node.

// People: the views in their order with their labels (the key when the
// answer has none), the current one marked; the six answers to "who".
const MAP_VIEWS = ["map", "network", "lifelines"];
const WHO = ["family", "close", "friend", "colleague", "neighbour", "acquaintance"];
export function mapBar(answer, current) {
  const labels = new Map(((answer && answer.views) || []).map((v) => [v.key, v.label]));
  return MAP_VIEWS.map((key) => ({ key, label: labels.get(key) || key, current: key === current }));
}
export function hasPeople(answer) {
  const p = answer && answer.people;
  // The daemon counts the people drawn; true or a list also say there is someone.
  return !!(answer && answer.svg) && (p === true || (typeof p === "number" && p > 0) || (Array.isArray(p) && p.length > 0));
}
export function personView(person, words) {
  const w = words || {};
  return {
    name: person.name,
    place: [person.ring, person.sector].filter(Boolean).join(" · "),
    who: String(w.who_title || "").replace("{name}", person.name),
    answers: WHO.map((key) => ({ key, label: w[key] || key })),
    log: (person.log || []).map((e) => `${e.date} · ${e.what}`),
    months: (person.months || []).length ? String(w.in_months || "").replace("{months}", person.months.join(", ")) : null,
  };
}
