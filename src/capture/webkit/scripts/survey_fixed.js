// Defines fixedCornersOutOfView(): the corners (TFixedCorner bits) the page's fixed elements
// would show at if held now that a view at the page's top-left corner does not show, plus 16
// (fcOutOfView) when a fixed element out of the view would still show in a one-pass render
// (one held stays hidden) or when an inner element scrolls the page (inner_scroller.js, which
// must be defined). Changes nothing.
const fixedCornersOutOfView = () => {
  const view = document.documentElement;
  const cw = view.clientWidth, ch = view.clientHeight;
  const page = document.scrollingElement || view;
  const wide = page.scrollWidth > cw, tall = page.scrollHeight > ch;
  let corners = 0;
  const shown = [], found = [];
  // Nothing without a box shows, nor does anything inside it.
  const hasBox = typeof view.checkVisibility === 'function' ? e => e.checkVisibility()
                                                            : e => e.getClientRects().length > 0;
  const walker = document.createTreeWalker(view, NodeFilter.SHOW_ELEMENT);
  for (let e = walker.currentNode; e;) {
    // A fixed element has no offset parent: asking first spares most elements the rest.
    // Elements without the property (SVG) go on to be asked for their style.
    const placed = e.offsetParent;
    if (!placed && !hasBox(e)) {
      // The head, scripts, a closed menu: passed over whole.
      e = walker.nextSibling();
      while (!e && walker.parentNode()) e = walker.nextSibling();
      continue;
    }
    if (!placed && getComputedStyle(e).position === 'fixed' && !movesWithPage(e))
      found.push({e, r: e.getBoundingClientRect()});
    e = walker.nextNode();
  }
  const below = headerBottom(found.filter(f => shows(f.r, cw, ch)).map(f => f.r), cw, ch);
  for (const {e, r} of found) {
    if (stretchOf(e, r, cw, ch, below, wide, tall)) continue;
    if (shows(r, cw, ch)) {
      corners |= cornerOf(r, cw, ch);
      shown.push(e);
    } else if (shows(r, page.scrollWidth, page.scrollHeight)) corners |= 16;
  }
  // What a paint of the page as it stands pins in place (pin_for_paint.js).
  globalThis.__vistrelShown = shown;
  const inView = 1 | (wide ? 0 : 2) | (tall ? 0 : 4) | (wide || tall ? 0 : 8);
  // A page that an inner element scrolls shows only a screenful of itself as it stands.
  return (corners & ~inView) | (innerScroller() ? 16 : 0);
};
