// Holds the page still for a capture that has to be taken again: its running animations and
// transitions paused, its timers and animation frames held (page_hold.js). Undone by
// release_changes.js.
if (!globalThis.__vistrelPaused) {
  const running = document.getAnimations().filter(a => a.playState === 'running');
  for (const a of running) a.pause();
  globalThis.__vistrelPaused = running;
  document.dispatchEvent(new Event('vistrel-hold'));
}
return 0;
