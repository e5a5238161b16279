// Defines, for the asynchronous scripts below, `sleep` and `frame`: the page's scroll handlers
// and viewport observers run with the next frame; a page not on screen gets no frames, so the
// wait for one is bounded (by default 100 ms).
const sleep = ms => new Promise(r => setTimeout(r, Math.max(0, ms)));
const frame = (bound = 100) => Promise.race([new Promise(r => requestAnimationFrame(() => setTimeout(r, 0))), sleep(bound)]);
