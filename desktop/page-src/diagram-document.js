// Injected into the diagram drawer's bundle (esbuild --inject) in place of the
// global `document` of every module in it: the drawer lays a diagram out in
// the document it is given, the draft's frame, so that the diagram is
// measured with the styles it is shown with. The frame runs no script: the
// drawer's code runs in the app's page and works on the frame's document.
export var document = window.document;

export function useDocument(doc) {
  document = doc || window.document;
}
