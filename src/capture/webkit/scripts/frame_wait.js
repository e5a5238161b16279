// Defines, for the asynchronous scripts below, `sleep`, `frame` and `observed`: the page's scroll
// handlers and viewport observers run with the next frame; a page not on screen gets no frames, so
// the wait for one is bounded (by default 100 ms). `observed` waits until the page's viewport
// observers have heard where the page stands now (an observer of the capture's own, made after
// theirs, hears of the same frame right after them), and answers whether they have.
const sleep = ms => new Promise(r => setTimeout(r, Math.max(0, ms)));
const frame = (bound = 100) => Promise.race([new Promise(r => requestAnimationFrame(() => setTimeout(r, 0))), sleep(bound)]);
const observed = (bound = 100) => Promise.race([new Promise(r => {
  const o = new IntersectionObserver(() => {
    o.disconnect();
    setTimeout(() => r(true), 0);
  });
  o.observe(document.documentElement);
}), sleep(bound).then(() => false)]);
