#!/usr/bin/env node
// Keeps a log of paid generation calls in spend.jsonl in the current folder.
//   node spend.mjs add <amount> [note...]   records one call
//   node spend.mjs total                    prints the sum of all calls
import { appendFileSync, existsSync, readFileSync } from "node:fs";

const log = "spend.jsonl";
const [command, amount, ...note] = process.argv.slice(2);

if (command === "add" && amount !== undefined && !Number.isNaN(Number(amount))) {
  const entry = { at: new Date().toISOString(), amount: Number(amount), note: note.join(" ") };
  appendFileSync(log, JSON.stringify(entry) + "\n");
} else if (command === "total") {
  const lines = existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : [];
  const total = lines.reduce((sum, line) => sum + JSON.parse(line).amount, 0);
  console.log(total.toFixed(2));
} else {
  console.error("usage: node spend.mjs add <amount> [note...] | node spend.mjs total");
  process.exit(2);
}
