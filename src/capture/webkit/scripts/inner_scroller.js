// Defines innerScroller(): the element that scrolls the page when the root and the body do
// not (see ICaptureSupport::UnfoldInnerScroller), or null: the largest visible element that
// scrolls its content up and down and covers a quarter of the view at least. Changes nothing.
// A page whose root scrolls is not walked at all.
const innerScroller = () => {
  const view = document.documentElement;
  const page = document.scrollingElement || view;
  if (!document.body || page.scrollHeight > page.clientHeight) return null;
  const cw = view.clientWidth, ch = view.clientHeight;
  let best = null, largest = cw * ch / 4;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT);
  for (let e = walker.nextNode(); e; e = walker.nextNode()) {
    // The extents first: most elements have nothing to scroll, and their style is not asked.
    if (e.scrollHeight <= e.clientHeight + 1 || !/auto|scroll/.test(getComputedStyle(e).overflowY))
      continue;
    const r = e.getBoundingClientRect();
    const w = Math.min(r.right, cw) - Math.max(r.left, 0);
    const h = Math.min(r.bottom, ch) - Math.max(r.top, 0);
    if (w > 0 && h > 0 && w * h >= largest) {
      best = e;
      largest = w * h;
    }
  }
  return best;
};
