// The sealed half of a station link. After the hub's welcome every frame in both directions is
// sealed with keys only the station's host and the hub hold: the page hands its host each frame it
// sends, to seal, and each frame it hears, to open. Frames go to the host in batches, one call at
// a time each way, so the host sees them in the order they were sent and heard; a frame that
// fails its check ends the link (the host has already let go of its keys).

const BATCH = 256;

export class SealedChannel {
  // `auth`: {seal(link, texts), open(link, frames), closeLink(link)} through the host;
  // `sendFrame(frame)` puts a sealed frame on the socket; `deliver(text)` gets each opened text;
  // `onFail(why)` says the link is over.
  constructor({ auth, link, sendFrame, deliver, onFail }) {
    Object.assign(this, { auth, link, sendFrame, deliver, onFail });
    this.outgoing = [];
    this.incoming = [];
    this.sending = false;
    this.opening = false;
    this.closed = false;
  }

  send(text) {
    if (this.closed) return false;
    this.outgoing.push(text);
    this.flushOut();
    return true;
  }

  receive(frame) {
    if (this.closed) return;
    if (typeof frame !== 'string') {
      this.fail('a frame that is not sealed');
      return;
    }
    this.incoming.push(frame);
    this.flushIn();
  }

  async flushOut() {
    if (this.sending) return;
    this.sending = true;
    try {
      while (!this.closed && this.outgoing.length) {
        const batch = this.outgoing.splice(0, BATCH);
        const sealed = await this.auth.seal(this.link, batch);
        if (this.closed) return;
        for (const frame of sealed) this.sendFrame(frame);
      }
    } catch {
      this.fail('the host could not seal a frame');
    } finally {
      this.sending = false;
    }
  }

  async flushIn() {
    if (this.opening) return;
    this.opening = true;
    try {
      while (!this.closed && this.incoming.length) {
        const batch = this.incoming.splice(0, BATCH);
        const { texts = [], fault } = await this.auth.open(this.link, batch);
        if (this.closed) return;
        for (const text of texts) {
          if (this.closed) return;
          this.deliver(text);
        }
        if (fault) {
          this.closed = true;  // the host has closed the link itself
          this.onFail?.(fault);
          return;
        }
      }
    } catch {
      this.fail('the host could not open a frame');
    } finally {
      this.opening = false;
    }
  }

  fail(why) {
    if (this.closed) return;
    this.close();
    this.onFail?.(why);
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    this.outgoing = [];
    this.incoming = [];
    Promise.resolve(this.auth.closeLink?.(this.link)).catch(() => {});
  }
}
