// One menu and one floor for the restaurant. Tills and the console publish the copy their store
// holds (whole, with a version) when they join the network and after each edit; every station
// keeps the newest copy it hears in its own store, so it works offline, and redraws from it.
// The hub hands the newest copy it has heard to each station that connects.

import { errorText, invoke } from './bridge.js';
import { MessageType } from './station-net.js';

// The station network carries messages up to 256 KiB; a menu larger than that stays local.
const MAX_COPY_BYTES = 250 * 1024;

export class CatalogueSync {
  // send(type, data) -> true or a reason; onChanged() after a newer copy was stored;
  // canPublish: whether this station's role may announce the menu (tills and the console).
  // The restaurant's currency travels with the menu, so every station shows one: `currency()`
  // is the one a till sets (the console has none of its own and passes on the one it heard);
  // onCurrency(code) when a copy heard names it.
  constructor({ send, onChanged, onError = () => {}, canPublish, currency = () => null, onCurrency = () => {} }) {
    Object.assign(this, { send, onChanged, onError, canPublish, currency, onCurrency });
    this.version = 0;
    this.heardCurrency = null;
  }

  async load() {
    const copy = await invoke('get_catalogue');
    this.version = Number(copy?.version ?? 0);
    return copy;
  }

  // Joined the network: our copy goes out, so a hub that started afresh has one to hand on.
  async offer() {
    if (!this.canPublish) return;
    try {
      const copy = await this.load();
      if (this.version > 0) this.announce(copy);
    } catch (e) {
      this.onError(`The menu could not be read to share it: ${errorText(e)}`);
    }
  }

  // After an edit on this station: the next version, told to every station.
  async publish() {
    if (!this.canPublish) return;
    try {
      const copy = await invoke('publish_catalogue');
      this.version = Number(copy.version);
      this.announce(copy);
    } catch (e) {
      this.onError(`The menu change is saved here but was not shared: ${errorText(e)}`);
    }
  }

  takeCurrency(code) {
    if (typeof code !== 'string' || !/^[A-Z]{3}$/.test(code)) return;
    this.heardCurrency = code;
    this.onCurrency(code);
  }

  announce(copy) {
    if (JSON.stringify(copy).length > MAX_COPY_BYTES) {
      this.onError('The menu is too large to share over the station network: it stays on this station.');
      return;
    }
    const currency = this.currency() ?? this.heardCurrency;
    const sent = this.send(MessageType.CATALOGUE, currency ? { ...copy, currency } : copy);
    if (sent !== true) this.onError(`The menu change is saved here but was not shared (${sent}).`);
  }

  // A copy heard from the network: kept when newer than ours (the host decides, whole or not at
  // all; at one version, the publisher's id decides). A store newer than what this page shows
  // was written beside it (a console on this machine shares the till's store): the page catches
  // up with it as with a copy it applied itself.
  async heard(copy) {
    if (!copy || typeof copy !== 'object' || !(Number(copy.version) >= this.version)) return false;
    try {
      const result = await invoke('apply_catalogue', { catalogue: copy });
      // The copy the store holds (this one, or one as new): its currency is the restaurant's.
      if (Number(copy.version) >= Number(result?.version)) this.takeCurrency(copy.currency);
      if (!result?.applied && !(Number(result?.version) > this.version)) return false;
      this.version = Number(result.version);
      await this.onChanged();
      return true;
    } catch (e) {
      this.onError(`A menu from another station could not be stored: ${errorText(e)}`);
      return false;
    }
  }
}
