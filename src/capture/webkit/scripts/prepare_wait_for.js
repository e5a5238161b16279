// Follows `condition`, the user's expression put before this body, in the page's own world,
// where the page's variables are: answers true as soon as it holds, looked at once a frame (or
// every 50 ms where the page gets no frames), false when `bound` milliseconds pass first. What
// the expression throws fails the wait.
const end = performance.now() + bound;
for (;;) {
  if (condition()) return true;
  if (performance.now() >= end) return false;
  await new Promise(r => { requestAnimationFrame(r); setTimeout(r, 50); });
}
