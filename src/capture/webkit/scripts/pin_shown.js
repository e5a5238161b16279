// Run after show_fixed.js and pin_for_paint.js, right before the engine's paint of the full
// document: pins what that paint shows of the fixed elements, the held ones shown or, with
// none held, those the last look found in the view. Answers how many were pinned.
return pinForPaint(held ? held.fixed.filter(h => h.corner & corners).map(h => h.e)
                        : globalThis.__vistrelShown);
