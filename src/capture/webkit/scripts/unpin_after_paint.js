const pinned = globalThis.__vistrelPinned;
delete globalThis.__vistrelPinned;
if (pinned) for (const p of pinned.reverse())
  p.style === null ? p.e.removeAttribute('style') : p.e.setAttribute('style', p.style);
