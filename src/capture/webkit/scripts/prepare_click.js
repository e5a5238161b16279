// Clicks the first element matching `selector`, in the page's own world, where the page's
// handlers expect their clicks, then lets the page run one frame (bounded, as a page that is
// not on screen gets none). Answers false when nothing matches.
const target = document.querySelector(selector);
if (!target) return false;
if (typeof target.click === 'function')
  target.click();
else
  target.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));
await Promise.race([new Promise(r => requestAnimationFrame(() => setTimeout(r, 0))),
                    new Promise(r => setTimeout(r, 100))]);
return true;
