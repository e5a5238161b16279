// Run after inner_scroller.js: lays the content of the element that scrolls the page out in
// full. The element and each of its ancestors up to the root grow by what the element hides,
// with nothing clipped, so that whatever stands beside it (a sidebar of the same height)
// grows along and what stands above and below it (a header, a footer) keeps its place. An
// ancestor fixed to the view becomes part of the page where it stands. Everything is read
// before anything is written. Answers 1 when unfolded, 0 when there is nothing to unfold.
const scroller = innerScroller();
if (!scroller) return 0;
const grow = scroller.scrollHeight - scroller.clientHeight;
const top = scroller.scrollTop, left = scroller.scrollLeft;
const chain = [];
for (let a = scroller; a; a = a.parentElement) {
  const s = getComputedStyle(a);
  const edges = ['padding-top', 'padding-bottom', 'border-top-width', 'border-bottom-width']
                    .reduce((sum, name) => sum + parseFloat(s.getPropertyValue(name)), 0);
  chain.push({e: a, style: a.getAttribute('style'), r: a.getBoundingClientRect(),
              content: s.boxSizing !== 'border-box', edges, fixed: s.position === 'fixed'});
}
for (const c of chain) {
  const set = (name, value) => c.e.style.setProperty(name, value, 'important');
  const height = c.r.height + grow - (c.content && !c.fixed ? c.edges : 0);
  set('overflow', 'visible');
  set('height', height + 'px');
  set('min-height', height + 'px');
  set('max-height', 'none');
  if (c.fixed) {
    set('position', 'absolute');
    set('box-sizing', 'border-box');
    set('width', c.r.width + 'px');
    set('top', c.r.top + 'px');
    set('left', c.r.left + 'px');
    set('right', 'auto');
    set('bottom', 'auto');
  }
}
globalThis.__vistrelUnfolded = {chain, scroller, top, left};
return 1;
