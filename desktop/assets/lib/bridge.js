// The page's door to the application: invoke(command, args) answers a
// promise, listen(event, handler) follows the application's events and
// painted(face) says the first face is on screen. All go through the bridge
// the application puts into the top frame.
const bridge = () => (typeof window !== "undefined" ? window.QM_BRIDGE : undefined);

export function invoke(command, args) {
  const b = bridge();
  return b ? b.invoke(command, args || {}) : Promise.reject("the application bridge is missing");
}

export function listen(event, handler) {
  const b = bridge();
  if (b) b.listen(event, handler);
}

export function painted(face) {
  const b = bridge();
  if (b && b.painted) b.painted(face);
}

// The text of a command's refusal, or null when it answered.
export async function refusalOf(call) {
  try {
    await call;
    return null;
  } catch (e) {
    return String(e);
  }
}

// A command that no screen has a body for yet is refused with this text.
export function notHereYet(error) {
  return /^Command \S+ not found$/.test(String(error));
}
