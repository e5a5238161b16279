// What the capture's scripts agree on about fixed elements. A fixed element under a
// transformed or contained ancestor scrolls with the page like any other. A column as tall as
// the view, or as the view below a fixed header (a site's navigation beside the text), stands
// beside the whole page in a one-pass render. Each other fixed element goes with the corner of the view its middle is nearest to;
// one halfway down the view (a tab at the side, a button that folds a column) goes with the
// top, where the first view shows it, unless it reaches the view's lowest quarter.
const movesWithPage = e => {
  for (let a = e.parentElement; a; a = a.parentElement) {
    const s = getComputedStyle(a);
    if (s.transform !== 'none' || s.perspective !== 'none' || s.filter !== 'none' ||
        /paint|layout|strict|content/.test(s.contain || '') ||
        /transform|perspective|filter/.test(s.willChange || ''))
      return true;
  }
  return false;
};
// A column starts at the view's top, or right below the fixed bars across the top (`below`).
const isColumn = (r, cw, ch, below = 0) =>
  r.top <= below && r.bottom >= ch && r.width > 0 && r.width < cw / 2 && r.right > 0 &&
  r.left < cw;
const shows = (r, cw, ch) =>
  r.width > 0 && r.height > 0 && r.right > 0 && r.bottom > 0 && r.left < cw && r.top < ch;
// How far down the view the fixed bars across its top reach (a header, a menu bar under a
// banner), of the boxes `rects` of the fixed elements.
const headerBottom = (rects, cw, ch) => {
  let bottom = 0;
  for (let grew = true; grew;) {
    grew = false;
    for (const r of rects)
      if (r.top <= bottom && r.bottom > bottom && r.bottom < ch / 2 && r.width >= cw / 2 &&
          r.left < cw && r.right > 0) {
        bottom = r.bottom;
        grew = true;
      }
  }
  return bottom;
};
// Whether `e` is placed against both edges of the view along an axis by lengths and takes its
// size from them (inset: 0; left: 0 and right: 0).
const spansByOffsets = (e, start, end, size) => {
  if (typeof e.computedStyleMap !== 'function') return false;
  const m = e.computedStyleMap();
  const length = name => {
    const v = m.get(name);
    return v instanceof CSSUnitValue && v.unit === 'px';
  };
  const s = m.get(size);
  return length(start) && length(end) && s instanceof CSSKeywordValue && s.value === 'auto';
};
// How the one-pass render, whose view is as large as the page, stretches a fixed element with
// the box `r`: 1 down the page (a column; an overlay placed against the view's top, or the
// bars across it, and its bottom), 2 across it (placed against the view's left and right on a
// page wider than the view). A stretched element is part of the page, not of a corner.
const stretchOf = (e, r, cw, ch, below, wide, tall) =>
  (isColumn(r, cw, ch, below) ||
   (tall && r.top <= below && r.bottom >= ch && shows(r, cw, ch) &&
    spansByOffsets(e, 'top', 'bottom', 'height')) ? 1 : 0) |
  (wide && r.left <= 0 && r.right >= cw && shows(r, cw, ch) &&
   spansByOffsets(e, 'left', 'right', 'width') ? 2 : 0);
const cornerOf = (r, cw, ch) => {
  const low = (r.top + r.bottom) / 2 > ch / 2 && r.bottom > ch * 3 / 4;
  return (low ? 4 : 1) * ((r.left + r.right) / 2 > cw / 2 ? 2 : 1);
};
