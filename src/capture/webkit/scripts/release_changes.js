// Lets the page go on after hold_changes.js: animations that are still paused run on from where
// they stood, and what came due meanwhile runs.
const paused = globalThis.__vistrelPaused;
delete globalThis.__vistrelPaused;
if (paused) {
  for (const a of paused) if (a.playState === 'paused') a.play();
  document.dispatchEvent(new Event('vistrel-release'));
}
return 0;
