// Put into every page before its own scripts, in the page's own world: the capture may ask for
// the page's timers and animation frames to be held while it takes again the tiles of a page
// that changed under them (a feed adding rows, a clock). While they are held, what comes due
// waits (an interval's ticks as one) and runs once the capture lets go. The page's functions
// keep their names and behaviour otherwise. The capture's world asks by events on the
// document, heard here before any of the page's listeners on it.
(() => {
  const w = window;
  let holding = false;
  const timers = new Map(), frames = new Map();
  const realTimeout = w.setTimeout, realFrame = w.requestAnimationFrame;
  for (const name of ['setTimeout', 'setInterval']) {
    w[name] = new Proxy(w[name], {
      apply(target, self, args) {
        const f = args[0];
        if (typeof f !== 'function') return Reflect.apply(target, self, args);
        const rest = args.slice(2);
        let id = 0;
        const due = () => holding ? timers.set(id, () => f.apply(w, rest)) : f.apply(w, rest);
        id = Reflect.apply(target, self, [due, args[1]]);
        return id;
      },
    });
  }
  for (const name of ['clearTimeout', 'clearInterval']) {
    w[name] = new Proxy(w[name], {
      apply(target, self, args) {
        timers.delete(args[0]);
        return Reflect.apply(target, self, args);
      },
    });
  }
  w.requestAnimationFrame = new Proxy(realFrame, {
    apply(target, self, args) {
      const f = args[0];
      if (typeof f !== 'function') return Reflect.apply(target, self, args);
      let id = 0;
      id = Reflect.apply(target, self, [t => holding ? frames.set(id, f) : f(t)]);
      return id;
    },
  });
  w.cancelAnimationFrame = new Proxy(w.cancelAnimationFrame, {
    apply(target, self, args) {
      frames.delete(args[0]);
      return Reflect.apply(target, self, args);
    },
  });
  document.addEventListener('vistrel-hold', e => {
    e.stopImmediatePropagation();
    holding = true;
  }, true);
  document.addEventListener('vistrel-release', e => {
    e.stopImmediatePropagation();
    if (!holding) return;
    holding = false;
    for (const f of timers.values()) Reflect.apply(realTimeout, w, [f, 0]);
    for (const f of frames.values()) Reflect.apply(realFrame, w, [f]);
    timers.clear();
    frames.clear();
  }, true);
})();
