// Defines pinForPaint(elements): the engine's paint of the full document lays the page out in
// a view as large as the page, where a fixed element placed against the view's height or
// width (halfway down it, centred, stretched over it) would land somewhere else than in the
// first view, where the tiles show it; offsets and sizes that are lengths come out alike.
// Each such fixed element of `elements` that lies wholly in the view standing at the page's
// top-left corner becomes, until unpin_after_paint.js, an absolutely positioned one with the
// offsets, size and margins it has now, against the box an absolutely positioned element is
// placed in: the page, or its nearest positioned ancestor. All is read before anything is
// written, so that the page is laid out once more only by the paint. An engine that cannot
// tell a length from a share of the view gets every element pinned. Answers how many were
// pinned.
const placedByLengths = (e, wide, tall) => {
  if (typeof e.computedStyleMap !== 'function') return false;
  const m = e.computedStyleMap();
  const is = (name, ...keywords) => {
    const v = m.get(name);
    return v instanceof CSSUnitValue ? v.unit === 'px' :
           v instanceof CSSKeywordValue && keywords.includes(v.value);
  };
  // Placed from its start, or where the flow puts it, with a size of its own.
  const axis = (start, end, size, min, max) => is(start, 'auto') && is(end, 'auto') &&
      is(size, 'auto') && is(min, 'auto', 'none') && is(max, 'auto', 'none');
  return (!tall || axis('top', 'bottom', 'height', 'min-height', 'max-height')) &&
         (!wide || axis('left', 'right', 'width', 'min-width', 'max-width'));
};
const pinForPaint = elements => {
  const view = document.documentElement;
  const cw = view.clientWidth, ch = view.clientHeight;
  const page = document.scrollingElement || view;
  const wide = page.scrollWidth > cw, tall = page.scrollHeight > ch;
  const found = [];
  for (const e of elements || []) {
    if (!e.isConnected) continue;
    const s = getComputedStyle(e);
    if (s.position !== 'fixed' || placedByLengths(e, wide, tall)) continue;
    const r = e.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= cw && r.bottom <= ch))
      continue;
    let x = 0, y = 0;
    for (let a = e.parentElement; a; a = a.parentElement) {
      if (getComputedStyle(a).position === 'static') continue;
      const b = a.getBoundingClientRect();
      x = b.left + a.clientLeft - a.scrollLeft;
      y = b.top + a.clientTop - a.scrollTop;
      break;
    }
    found.push({e, style: e.getAttribute('style'), set: {
      transition: 'none', position: 'absolute', right: 'auto', bottom: 'auto',
      left: (parseFloat(s.left) - x) + 'px', top: (parseFloat(s.top) - y) + 'px',
      width: s.width, height: s.height, 'margin-top': s.marginTop, 'margin-right': s.marginRight,
      'margin-bottom': s.marginBottom, 'margin-left': s.marginLeft,
      // A fixed element always stacks its content on its own; an absolute one only with a z-index.
      ...(s.zIndex === 'auto' ? {'z-index': '0'} : {})}});
  }
  for (const p of found)
    for (const [name, value] of Object.entries(p.set)) p.e.style.setProperty(name, value, 'important');
  if (found.length) globalThis.__vistrelPinned = found;
  return found.length;
};
