// The body of a function that sees `e`: answers its visible width and height and its content
// width and height. In quirks mode the engine lets the body carry the page's scroll position
// and gives the root element the size of its box; answering 0 for the root's visible area
// sends the capture to the body, which is the element that scrolls there.
const compat = e === document.documentElement && document.compatMode === 'BackCompat';
return [compat ? 0 : e.clientWidth, compat ? 0 : e.clientHeight, e.scrollWidth, e.scrollHeight];
