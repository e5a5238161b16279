// Run with `lazyMatters`, `settleMatters`, `lazyCount` (count_lazy.js) and `animating`
// (animating.js) defined: answers 1 when one paint of the page as it stands shows what the tiles
// would, 0 otherwise: the page stands at its top-left corner, has no lazily loaded images waiting
// (when they matter), nothing animating that would settle (when that matters), and no fixed
// element belongs to a corner the view reaches only scrolled. A document without a body is left
// to the capture's own rule.
if (!document.body) return 0;
const page = document.scrollingElement || document.documentElement;
if (page.scrollLeft !== 0 || page.scrollTop !== 0) return 0;
if (lazyMatters && lazyCount()) return 0;
if (settleMatters && animating().length) return 0;
if (fixedCornersOutOfView()) return 0;
const shown = globalThis.__vistrelShown;
return shown.length && pinForPaint(shown) ? 2 : 1;
