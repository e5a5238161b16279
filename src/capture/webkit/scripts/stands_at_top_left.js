// Run with `fixedCornersOutOfView` (survey_fixed.js), `lazyCount` (count_lazy.js) and `animating`
// (animating.js) defined: answers -1 when the page does not stand at its top-left corner, and
// otherwise what the capture asks next, in the same trip: the lazily loaded images times 64, plus
// 32 when something animates that would settle, plus the fixed corners out of view.
const p = document.scrollingElement || document.documentElement;
if (p.scrollLeft !== 0 || p.scrollTop !== 0) return -1;
return lazyCount() * 64 + (animating().length ? 32 : 0) + fixedCornersOutOfView();
