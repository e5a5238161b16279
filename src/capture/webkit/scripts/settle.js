// Run as an asynchronous function with `timeout` (milliseconds) and `afterScroll`, after
// frame_wait.js and animating.js: lets the page settle before it is captured. After a scroll, two
// frames first, so that whatever the page does about it (a header that grows back at the top,
// cards revealed as they came into view) has begun; then every animation and transition that
// will end is finished at once, and the page gets two frames to answer (starting what follows
// one, say), until none is running or the time is up. Answers -1 when there was nothing to do,
// otherwise how many were still running (0: the page settled).
const deadline = Date.now() + timeout;
if (!afterScroll && !animating().length) return -1;
if (afterScroll) {
  await frame();
  await frame();
}
for (;;) {
  const running = animating();
  if (!running.length || Date.now() >= deadline) return running.length;
  for (const a of running) {
    try {
      a.finish();
    } catch (e) {
      // one that cannot be finished (no end after all) is left running
    }
  }
  await frame();
  await frame();
}
