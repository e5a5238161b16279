// Defines animating(): the page's animations and transitions that are running and will end,
// which the capture lets finish before it looks at the page. Those that repeat for ever (a
// spinner) and those a scroll position drives are left as they are.
const animating = () => document.getAnimations().filter(a => {
  if (a.playState !== 'running' || !(a.timeline instanceof DocumentTimeline)) return false;
  return !!a.effect && Number.isFinite(a.effect.getComputedTiming().endTime);
});
