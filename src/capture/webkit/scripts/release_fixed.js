// Run after unpin_after_paint.js: whatever a paint left pinned is restored before the hold.
if (globalThis.__vistrelMuteScroll) {
  window.removeEventListener('scroll', globalThis.__vistrelMuteScroll, true);
  delete globalThis.__vistrelMuteScroll;
}
const held = globalThis.__vistrelHeld;
delete globalThis.__vistrelHeld;
if (held) {
  for (const h of held.all)
    h.style === null ? h.e.removeAttribute('style') : h.e.setAttribute('style', h.style);
  for (const d of held.backdrops) d.remove();
}
return 0;
