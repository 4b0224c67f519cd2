// The year strip's decisions, apart from its drawing so that they can be
// tested under Node.

// The year strip's drawing: one bar per year from the first to the last
// (a year without items 1 px high, else up to 22 px on a log scale), then
// the empty all-time stop; the slider's range and where it stands.
export function stripModel(yearsAnswer, chosen) {
  const years = (yearsAnswer && yearsAnswer.years) || [];
  if (!years.length) return null;
  const first = years[0].year;
  const last = years[years.length - 1].year;
  const span = last + 2 - first;
  const counts = new Map(years.map((y) => [y.year, y]));
  const max = Math.max(1, ...years.map((y) => y.count));
  const bars = [];
  for (let year = first; year <= last; year++) {
    const n = (counts.get(year) || {}).count || 0;
    bars.push({
      year, help: (counts.get(year) || {}).help || String(year), marked: year === chosen, width: 100 / span,
      height: n > 0 ? Math.max(2, 22 * Math.log10(n + 1) / Math.log10(max + 1)) : 1,
    });
  }
  return { first, last, bars, allWidth: 100 / span, min: first, max: last + 1, value: chosen == null ? last + 1 : chosen };
}

// A slider value above the last year means all time.
export function sliderYear(model, value) {
  return Number(value) > model.last ? null : Number(value);
}
