// Run as an asynchronous function after frame_wait.js: the page back at its top-left corner, and
// the page's own scroll handlers and viewport observers run. The frame is waited for longer
// than in the lazy pass: it comes once per capture, and a page whose handlers have not run
// is captured rearranged for where it stood (a busy machine can take over 100 ms to it).
const page = document.scrollingElement || document.documentElement;
page.scrollTo({left: 0, top: 0, behavior: 'instant'});
await frame(500);
return 0;
