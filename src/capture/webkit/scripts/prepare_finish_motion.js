// Brings every animation and transition of the document to its end state; one that never ends
// (repeated without end) is taken off instead, leaving the element as it stands without it.
// Answers how many there were.
const animations = document.getAnimations();
for (const animation of animations) {
  try {
    animation.finish();
  } catch (e) {
    animation.cancel();
  }
}
return animations.length;
