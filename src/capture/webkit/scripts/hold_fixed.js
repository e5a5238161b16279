// Finds the elements that stay put in the view while the page scrolls and holds them: each
// sticky one becomes an ordinary relatively positioned element shifted to where it stands
// now, so that it keeps its place in the flow whatever the scroll position; a fixed element
// that a one-pass render stretches over the page (a column as tall as the view) becomes an
// absolutely positioned one placed and sized as there; each other fixed one is made fully
// transparent (its descendants cannot undo that, unlike a hidden visibility).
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
if (held) {
  for (const h of held.all)
    h.style === null ? h.e.removeAttribute('style') : h.e.setAttribute('style', h.style);
  for (const d of held.backdrops) d.remove();
}
const fixed = [], sticky = [];
const walker = document.createTreeWalker(document.documentElement, NodeFilter.SHOW_ELEMENT);
for (let e = walker.currentNode; e; e = walker.nextNode()) {
  const p = getComputedStyle(e).position;
  if (p === 'fixed') { if (!movesWithPage(e)) fixed.push(e); }
  else if (p === 'sticky' || p === '-webkit-sticky') sticky.push(e);
}
const all = [...sticky, ...fixed].map(e => ({e, style: e.getAttribute('style')}));
// Stuck to the bottom or the right of the view, a sticky element stands where the view's edge
// pushes it; the one-pass render's view reaches the page's end, so there it stands where the
// flow puts it: of the page's edges only the top and the left count. One that sticks within a
// scrolling box of its own stays as that box shows it.
const scrollsInBox = e => {
  for (let a = e.parentElement; a && a !== document.body && a !== document.documentElement;
       a = a.parentElement)
    if (/auto|scroll|hidden/.test(getComputedStyle(a).overflow)) return true;
  return false;
};
for (const e of sticky.filter(e => !scrollsInBox(e)))
  for (const side of ['right', 'bottom']) e.style.setProperty(side, 'auto', 'important');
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
// A column as tall as the view (a site's navigation beside the text), an overlay over it or a
// bar across a page wider than the view stands stretched over the whole page in a one-pass
// render (stretchOf): it becomes part of the page, placed and sized as that render has it,
// scrolling with it like everything else. Wider ones placed otherwise (an overlay of the view's
// height) are not stretched over the page's content.
const page = document.scrollingElement || view;
const pageWidth = page.scrollWidth, pageHeight = page.scrollHeight;
const wide = pageWidth > cw, tall = pageHeight > ch;
const fixedRects = new Map(all.slice(sticky.length).map(h => [h, h.e.getBoundingClientRect()]));
const below = headerBottom([...fixedRects.values()].filter(r => shows(r, cw, ch)), cw, ch);
const columns = new Set();
for (const h of all.slice(sticky.length)) {
  const r = fixedRects.get(h);
  const stretch = stretchOf(h.e, r, cw, ch, below, wide, tall);
  if (!stretch) continue;
  // Along an axis it is not stretched on, it keeps its side of the view: the page's end for
  // one at the bottom or the right.
  const corner = cornerOf(r, cw, ch);
  const top = stretch & 1 || !(corner & 4) ? r.top : pageHeight - ch + r.top;
  const left = stretch & 2 || !(corner & 2) ? r.left : pageWidth - cw + r.left;
  const autoZ = getComputedStyle(h.e).zIndex === 'auto';
  const set = (name, value) => h.e.style.setProperty(name, value, 'important');
  set('position', 'absolute');
  set('box-sizing', 'border-box');
  set('margin', '0');
  set('right', 'auto');
  set('bottom', 'auto');
  set('width', (stretch & 2 ? pageWidth - r.left : r.width) + 'px');
  set('height', (stretch & 1 ? pageHeight - r.top : r.height) + 'px');
  set('left', '0px');
  set('top', '0px');
  // Its containing block may be a positioned ancestor rather than the page.
  const at = h.e.getBoundingClientRect();
  set('left', (left - at.left) + 'px');
  set('top', (top - at.top) + 'px');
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
// A background that stays put behind the page (background-attachment: fixed on the root or the
// body) fills the first view in a one-pass render and leaves the rest of the page to the
// background colour; the tiles would show it anew in every view, with a seam at each join. It
// is painted once instead, by a box of the page where the first view stands, behind all of the
// page's content, and the element keeps its colour.
const backdrops = [];
for (const e of [view, document.body]) {
  if (!e) continue;
  const s = getComputedStyle(e);
  if (s.backgroundImage === 'none' ||
      !s.backgroundAttachment.split(',').every(a => a.trim() === 'fixed'))
    continue;
  const d = document.createElement('div');
  const set = (name, value) => d.style.setProperty(name, value, 'important');
  for (const name of ['image', 'size', 'position', 'repeat', 'origin', 'clip', 'blend-mode'])
    set('background-' + name, s.getPropertyValue('background-' + name));
  set('background-attachment', 'scroll');
  set('background-color', 'transparent');
  for (const [name, value] of [['position', 'absolute'], ['left', '0px'], ['top', '0px'],
                               ['width', cw + 'px'], ['height', ch + 'px'], ['margin', '0'],
                               ['padding', '0'], ['border', '0'], ['z-index', '-2147483647'],
                               ['pointer-events', 'none']])
    set(name, value);
  all.push({e, style: e.getAttribute('style')});
  e.style.setProperty('background-image', 'none', 'important');
  view.appendChild(d);
  backdrops.push(d);
}
globalThis.__vistrelHeld = {all, fixed: fixedHeld, backdrops};
return corners;
