// Run as an asynchronous function with `timeout` (milliseconds), after frame_wait.js: images the
// engine itself would defer are told to load now, then the page is scrolled through a view
// at a time, and at each position the images near the view are waited for (and the page's
// own scripts given their chance to set sources) until they have loaded or the time is up.
// Answers how many images near a position had still not loaded.
const deadline = Date.now() + timeout;
const page = document.scrollingElement || document.documentElement;
for (const e of document.querySelectorAll('img[loading=lazy i], iframe[loading=lazy i]'))
  e.loading = 'eager';
const near = () => {
  const w = innerWidth, h = innerHeight;
  return [...document.images].filter(i => {
    if (i.complete) return false;
    const r = i.getBoundingClientRect();
    return r.bottom > -h && r.top < 2 * h && r.right > -w && r.left < 2 * w;
  });
};
const loaded = i => new Promise(r => {
  i.addEventListener('load', r, {once: true});
  i.addEventListener('error', r, {once: true});
});
let missing = 0;
for (let y = 0;; y += Math.max(1, page.clientHeight)) {
  page.scrollTo({left: 0, top: y, behavior: 'instant'});
  await frame();
  let waiting = near();
  while (waiting.length && Date.now() < deadline) {
    await Promise.race([Promise.all(waiting.map(loaded)), sleep(Math.min(250, deadline - Date.now()))]);
    waiting = near();
  }
  missing += waiting.length;
  if (y + page.clientHeight >= page.scrollHeight || Date.now() >= deadline) break;
}
page.scrollTo({left: 0, top: 0, behavior: 'instant'});
await frame();
return missing;
