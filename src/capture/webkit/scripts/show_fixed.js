// Run with `corners` defined: shows the held fixed elements of those corners.
const held = globalThis.__vistrelHeld;
if (held) for (const h of held.fixed) {
  if (h.corner & corners) h.style === null ? h.e.removeAttribute('style') : h.e.setAttribute('style', h.style);
  else h.e.style.setProperty('opacity', '0', 'important');
}
