// Finds the elements that stay put in the view while the page scrolls and holds them: each
// sticky one becomes an ordinary relatively positioned element shifted to where it stands
// now, so that it keeps its place in the flow whatever the scroll position; a fixed column as
// tall as the view becomes an absolutely positioned one down to the page's end; each other
// fixed one is made fully transparent (its descendants cannot undo that, unlike a hidden
// visibility).
// A fixed element under a transformed or contained ancestor scrolls with the page like any
// other and is left alone. What each element's style attribute was is kept for the release.
// The page's own scroll handlers hear nothing of the capture's scrolling while the hold
// lasts: a site that pins its menu bar by script once the page has scrolled would otherwise
// pin it in the middle of the tiles, out of the flow, and the page would change under them.
// The listener stops scroll events on their way down, before any of the page's listeners
// (but those the page itself placed on the window for the way down) hear them.
// Run after fixed_rules.js; answers the corners (TFixedCorner bits) whose held fixed elements
// the view shows.
if (!globalThis.__vistrelMuteScroll) {
  globalThis.__vistrelMuteScroll = event => event.stopImmediatePropagation();
  window.addEventListener('scroll', globalThis.__vistrelMuteScroll, true);
}
const held = globalThis.__vistrelHeld;
if (held) for (const h of held.all)
  h.style === null ? h.e.removeAttribute('style') : h.e.setAttribute('style', h.style);
const fixed = [], sticky = [];
const walker = document.createTreeWalker(document.documentElement, NodeFilter.SHOW_ELEMENT);
for (let e = walker.currentNode; e; e = walker.nextNode()) {
  const p = getComputedStyle(e).position;
  if (p === 'fixed') { if (!movesWithPage(e)) fixed.push(e); }
  else if (p === 'sticky' || p === '-webkit-sticky') sticky.push(e);
}
const all = [...sticky, ...fixed].map(e => ({e, style: e.getAttribute('style')}));
const before = sticky.map(e => e.getBoundingClientRect());
const autoZ = sticky.map(e => getComputedStyle(e).zIndex === 'auto');
for (const e of sticky) {
  e.style.setProperty('position', 'relative', 'important');
  for (const side of ['top', 'right', 'bottom', 'left']) e.style.setProperty(side, 'auto', 'important');
}
const shifts = new Map();
sticky.forEach((e, i) => {
  const after = e.getBoundingClientRect();
  const dx = before[i].left - after.left, dy = before[i].top - after.top;
  shifts.set(e, {dx, dy});
  // A sticky ancestor's shift carries this element along already.
  let ox = 0, oy = 0;
  for (let a = e.parentElement; a; a = a.parentElement)
    if (shifts.has(a)) { ox = shifts.get(a).dx; oy = shifts.get(a).dy; break; }
  e.style.setProperty('left', (dx - ox) + 'px', 'important');
  e.style.setProperty('top', (dy - oy) + 'px', 'important');
  // A sticky element always stacks its content on its own; a relative one only with a z-index.
  if (autoZ[i]) e.style.setProperty('z-index', '0', 'important');
});
const view = document.documentElement;
const cw = view.clientWidth, ch = view.clientHeight;
// A column as tall as the view (a site's navigation beside the text) stands beside the whole
// page in a one-pass render: it becomes part of the page, from where it starts to the
// page's end, scrolling with it like everything else. Wider ones (an overlay over the whole
// view) are not stretched over the page's content.
const pageHeight = (document.scrollingElement || view).scrollHeight;
const columns = new Set();
for (const h of all.slice(sticky.length)) {
  const r = h.e.getBoundingClientRect();
  if (!isColumn(r, cw, ch)) continue;
  const autoZ = getComputedStyle(h.e).zIndex === 'auto';
  const set = (name, value) => h.e.style.setProperty(name, value, 'important');
  set('position', 'absolute');
  set('box-sizing', 'border-box');
  set('margin', '0');
  set('right', 'auto');
  set('bottom', 'auto');
  set('width', r.width + 'px');
  set('height', (pageHeight - r.top) + 'px');
  set('left', '0px');
  set('top', '0px');
  // Its containing block may be a positioned ancestor rather than the page.
  const at = h.e.getBoundingClientRect();
  set('left', (r.left - at.left) + 'px');
  set('top', (r.top - at.top) + 'px');
  // A fixed element always stacks its content on its own; an absolute one only with a z-index.
  if (autoZ) set('z-index', '0');
  columns.add(h);
}
// Each other fixed element goes with the corner of the view it belongs to (fixed_rules.js).
let corners = 0;
const fixedHeld = all.slice(sticky.length).filter(h => !columns.has(h));
for (const h of fixedHeld) {
  const r = h.e.getBoundingClientRect();
  h.corner = cornerOf(r, cw, ch);
  if (shows(r, cw, ch)) corners |= h.corner;
  h.e.style.setProperty('opacity', '0', 'important');
}
globalThis.__vistrelHeld = {all, fixed: fixedHeld};
return corners;
