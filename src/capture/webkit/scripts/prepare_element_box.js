// The box of the first element matching `selector` in the document's coordinates (from its
// top-left corner, whatever the scroll position): [left, top, right, bottom], or null when
// nothing matches.
const target = document.querySelector(selector);
if (!target) return null;
const box = target.getBoundingClientRect();
return [box.left + window.scrollX, box.top + window.scrollY, box.right + window.scrollX,
        box.bottom + window.scrollY];
