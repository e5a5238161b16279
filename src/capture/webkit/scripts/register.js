// The body of a function that sees `e`: answers the index `e` is kept under in the table of
// elements handed out to the capture code, or -1 for none. The table lives in the capture's
// own script world and belongs to the document, so it goes with it.
const r = globalThis.__vistrelElements || (globalThis.__vistrelElements = []);
if (!e) return -1; let i = r.indexOf(e); if (i < 0) i = r.push(e) - 1; return i;
