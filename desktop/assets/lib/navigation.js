// Going to a destination from any screen: the shell says how it draws one
// (drawWith) and every screen asks for one here, so that no screen needs the
// shell itself. Before the shell is up, asking does nothing.
import { store } from "./store.js";

let draw = null;

export function drawWith(fn) {
  draw = fn;
}

export function select(target) {
  return draw ? draw(target) : undefined;
}

export const current = () => store.get("destination");
