// What the capture's scripts agree on about fixed elements. A fixed element under a
// transformed or contained ancestor scrolls with the page like any other. A column as tall as
// the view (a site's navigation beside the text) stands beside the whole page in a one-pass
// render. Each other fixed element goes with the corner of the view its middle is nearest to;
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
const isColumn = (r, cw, ch) =>
  r.top <= 0 && r.bottom >= ch && r.width > 0 && r.width < cw / 2 && r.right > 0 && r.left < cw;
const shows = (r, cw, ch) =>
  r.width > 0 && r.height > 0 && r.right > 0 && r.bottom > 0 && r.left < cw && r.top < ch;
const cornerOf = (r, cw, ch) => {
  const low = (r.top + r.bottom) / 2 > ch / 2 && r.bottom > ch * 3 / 4;
  return (low ? 4 : 1) * ((r.left + r.right) / 2 > cw / 2 ? 2 : 1);
};
