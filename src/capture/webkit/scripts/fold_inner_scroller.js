// Gives back what unfold_inner_scroller.js changed, and the element its scroll position.
const unfolded = globalThis.__vistrelUnfolded;
delete globalThis.__vistrelUnfolded;
if (unfolded) {
  for (const c of unfolded.chain)
    c.style === null ? c.e.removeAttribute('style') : c.e.setAttribute('style', c.style);
  unfolded.scroller.scrollTo({left: unfolded.left, top: unfolded.top, behavior: 'instant'});
}
