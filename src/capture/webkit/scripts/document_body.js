// Run with `register` (register.js as a function of `e`) defined: answers the body's index;
// then its parent's index and the parent's extents as element_extents.js gives them, when
// there is a parent.
const b = register(document.body); if (b < 0) return [-1];
const e = document.body.parentElement, p = register(e); if (p < 0) return [b, -1];
const compat = e === document.documentElement && document.compatMode === 'BackCompat';
return [b, p, compat ? 0 : e.clientWidth, compat ? 0 : e.clientHeight, e.scrollWidth,
  e.scrollHeight];
