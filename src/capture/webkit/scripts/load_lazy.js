// Run as an asynchronous function with `timeout` (milliseconds) and `imagesChannel` (the name
// of the host's message channel that hears how far the pass is, '' where nobody shows that),
// after frame_wait.js: images the engine itself would defer are told to load now, then the page
// is scrolled through a view at a time. At each position the page's viewport observers hear of
// it first (what they reveal or load as it comes into view is revealed or loaded), then the
// images near the view are waited for until they have loaded or the time is up. Waited for are
// images still on their way, and images in the view still showing a placeholder while a script
// is to give them their source (a data-src not in place yet): the placeholder GIF such an image
// shows counts as loaded, and the script may wait a while after the image came into view before
// it swaps the source in, so such an image is given up to a second at each position. Back at
// the top, images still on their way (a source swapped in late) are waited for too. Answers, of
// the images the page shows, how many are still on their way, still show a placeholder, failed
// to load, are in (loaded or failed), and how many there are: [loading, placeholders, broken,
// in, shown].
const deadline = Date.now() + timeout;
const page = document.scrollingElement || document.documentElement;
for (const e of document.querySelectorAll('img[loading=lazy i], iframe[loading=lazy i]'))
  e.loading = 'eager';
const began = new Map([...document.images].map(i => [i, i.currentSrc]));
const wanted = i => {
  const s = i.getAttribute('data-src') || i.getAttribute('data-lazy-src');
  if (!s) return null;
  try {
    return new URL(s, document.baseURI).href;
  } catch (e) {
    return null;
  }
};
// Still showing what it had when the pass began, while its data attributes say what it is to
// show.
const placeholder = i => {
  if (i.currentSrc !== began.get(i) && i.currentSrc !== '') return false;
  const w = wanted(i);
  if (w) return i.currentSrc !== w && i.src !== w;
  const set = i.getAttribute('data-srcset');
  return !!set && i.getAttribute('srcset') !== set;
};
const shown = i => i.getClientRects().length > 0;
const isIn = i => i.complete && !placeholder(i);
// How far the pass is, told through the host's channel when it changed, at most five times a
// second (the host has the last count from the answer): on a long page the look at every image
// costs as much as a millisecond, and the pass waits many times a second. An image found in is
// not looked at again.
const channel = imagesChannel && window.webkit?.messageHandlers?.[imagesChannel];
const foundIn = new WeakSet();
let told = '', toldAt = -Infinity;
const tell = () => {
  if (!channel || Date.now() - toldAt < 200) return;
  toldAt = Date.now();
  let done = 0, total = 0;
  for (const i of document.images) {
    if (!foundIn.has(i)) {
      if (!shown(i)) continue;
      if (isIn(i)) foundIn.add(i);
    }
    ++total;
    if (foundIn.has(i)) ++done;
  }
  if (told === done + '/' + total) return;
  told = done + '/' + total;
  channel.postMessage([done, total]);
};
const waitingNear = (arrived) => {
  const w = innerWidth, h = innerHeight;
  const patient = Date.now() - arrived < 1000;
  return [...document.images].filter(i => {
    const r = i.getBoundingClientRect();
    if (!i.complete) return r.bottom > -h && r.top < 2 * h && r.right > -w && r.left < 2 * w;
    return patient && r.bottom > 0 && r.top < h && r.right > 0 && r.left < w && shown(i) &&
           placeholder(i);
  });
};
const loaded = i => new Promise(r => {
  i.addEventListener('load', r, {once: true});
  i.addEventListener('error', r, {once: true});
});
const poll = () => sleep(Math.min(100, deadline - Date.now()));
// A busy machine can take a few hundred milliseconds to a frame, and a position left before the
// page's observers have heard of it leaves what they reveal unrevealed; but a page that gets no
// frames at all (not on screen) would wait the whole bound at every position.
let bound = 1000;
for (let y = 0;; y += Math.max(1, page.clientHeight)) {
  page.scrollTo({left: 0, top: y, behavior: 'instant'});
  if (!(await observed(bound))) bound = 100;
  const arrived = Date.now();
  let waiting = waitingNear(arrived);
  tell();
  while (waiting.length && Date.now() < deadline) {
    await Promise.race([Promise.all(waiting.map(loaded)), poll()]);
    waiting = waitingNear(arrived);
    tell();
  }
  if (y + page.clientHeight >= page.scrollHeight || Date.now() >= deadline) break;
}
page.scrollTo({left: 0, top: 0, behavior: 'instant'});
await frame();
const onTheirWay = () => [...document.images].filter(i => !i.complete && shown(i));
for (let waiting = onTheirWay(); waiting.length && Date.now() < deadline; waiting = onTheirWay()) {
  tell();
  await Promise.race([Promise.all(waiting.map(loaded)), poll()]);
}
const images = [...document.images].filter(shown);
const placeholders = images.filter(i => i.complete && placeholder(i));
const broken = images.filter(i => i.complete && !placeholders.includes(i) && i.naturalWidth === 0 &&
                                  (i.currentSrc || i.getAttribute('src')));
return [images.filter(i => !i.complete).length, placeholders.length, broken.length,
        images.filter(isIn).length, images.length];
