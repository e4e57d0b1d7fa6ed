// Something that happens when nobody has touched the screen for a while: the kiosk's return to
// its start, the manager console's lock.

// Calls `onIdle` when nobody has touched the screen for `timeoutMs`. The clock and timers are
// injectable for tests.
export class IdleTimer {
  // The defaults wrap the globals: called as methods of this object, the browser's own
  // setTimeout refuses to run ("Illegal invocation").
  constructor({ timeoutMs, onIdle, setTimer = (fn, ms) => setTimeout(fn, ms), clearTimer = (h) => clearTimeout(h) }) {
    Object.assign(this, { timeoutMs, onIdle, setTimer, clearTimer });
    this.handle = null;
    this.paused = false;
  }

  // Any touch or key: the countdown starts again.
  touch() {
    this.clearTimer(this.handle);
    if (!this.paused) this.handle = this.setTimer(() => this.fire(), this.timeoutMs);
  }

  // While paused it never fires (the kiosk while a payment runs: an approved payment must end
  // in an order).
  pause() {
    this.paused = true;
    this.clearTimer(this.handle);
    this.handle = null;
  }

  resume() {
    this.paused = false;
    this.touch();
  }

  fire() {
    this.handle = null;
    if (!this.paused) this.onIdle();
  }
}
