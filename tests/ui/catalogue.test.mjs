// One catalogue for the stations of one machine: a console beside the till writes the store they
// share, and the till's page follows the copy it hears at once, not at its next start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CatalogueSync } from '../../ui/shared/catalogue.js';

// The host's catalogue commands over one store, as quorvane-pos keeps them: a newer copy (or, at
// one version, a higher editor id) replaces the stored one whole; anything else changes nothing.
function sharedStore() {
  const store = { version: 0, editor: '', products: [] };
  const newer = (c) => c.version > store.version || (c.version === store.version && c.editor > store.editor);
  return {
    store,
    host: (editor) => ({
      invoke: async (command, args) => {
        if (command === 'get_catalogue') return { ...store };
        if (command === 'publish_catalogue') {
          Object.assign(store, { version: store.version + 1, editor });
          return { ...store };
        }
        if (command === 'apply_catalogue') {
          const c = args.catalogue;
          if (!newer(c)) return { applied: false, version: store.version, editor: store.editor };
          Object.assign(store, { version: c.version, editor: c.editor, products: c.products });
          return { applied: true, version: c.version, editor: c.editor };
        }
        throw new Error(`unexpected ${command}`);
      },
    }),
  };
}

// One page's CatalogueSync, calling its own host.
function page(host, { canPublish = true } = {}) {
  const seen = { changes: 0, errors: [], sent: [] };
  const sync = new CatalogueSync({
    send: (type, data) => { seen.sent.push(data); return true; },
    onChanged: () => { seen.changes += 1; },
    onError: (text) => seen.errors.push(text),
    canPublish,
  });
  const call = (f) => async (...args) => {
    globalThis.__QRN__ = host;
    try {
      return await f(...args);
    } finally {
      delete globalThis.__QRN__;
    }
  };
  return { sync, seen, publish: call(() => sync.publish()), heard: call((c) => sync.heard(c)), load: call(() => sync.load()) };
}

test('a console beside the till: the till redraws from the copy the console wrote in their shared store', async () => {
  const { store, host } = sharedStore();
  const till = page(host('till-id'));
  const consoleOnTill = page(host('console-id'));
  await till.load();
  await consoleOnTill.load();

  store.products = [{ name: 'Mercimek Çorbası' }];
  await consoleOnTill.publish();
  const copy = consoleOnTill.seen.sent.at(-1);
  assert.equal(copy.version, 1);
  assert.equal(copy.editor, 'console-id');

  // The hub hands the copy to every station, the console included.
  assert.equal(await till.heard(copy), true, 'the till catches up with its store');
  assert.equal(till.seen.changes, 1);
  assert.equal(till.sync.version, 1);
  assert.equal(await consoleOnTill.heard(copy), false, 'its own echo changes nothing');
  assert.equal(consoleOnTill.seen.changes, 0);
  // Heard again (a reconnection, the hub's hand-over): nothing to redraw.
  assert.equal(await till.heard(copy), false);
  assert.equal(till.seen.changes, 1);
  assert.deepEqual([...till.seen.errors, ...consoleOnTill.seen.errors], []);
});

test('a station with a store of its own still keeps only newer copies', async () => {
  const a = sharedStore();
  const b = sharedStore();
  const tillA = page(a.host('a'));
  const tablet = page(b.host('b'), { canPublish: false });
  await tillA.publish();
  await tillA.publish();
  const [first, second] = tillA.seen.sent;
  assert.equal(await tablet.heard(second), true);
  assert.equal(await tablet.heard(first), false, 'an older copy heard late');
  assert.equal(tablet.seen.changes, 1);
  assert.equal(b.store.version, 2);
});

test('the till\'s currency travels with the menu: a tablet and the console show the restaurant\'s one', async () => {
  const tillStore = sharedStore();
  const tabletStore = sharedStore();
  const taken = { tablet: [], console: [] };
  const make = (host, who, own) => {
    const p = page(host, { canPublish: who !== 'tablet' });
    Object.assign(p.sync, { currency: () => own, onCurrency: (code) => taken[who]?.push(code) });
    return p;
  };
  const till = make(tillStore.host('till-id'), 'till', 'EUR');
  const consoleOnTill = make(tillStore.host('console-id'), 'console', null);
  const tablet = make(tabletStore.host('tablet-id'), 'tablet', null);

  await till.publish();
  const fromTill = till.seen.sent.at(-1);
  assert.equal(fromTill.currency, 'EUR');
  await tablet.heard(fromTill);
  await consoleOnTill.heard(fromTill);
  assert.deepEqual(taken.tablet, ['EUR']);
  assert.deepEqual(taken.console, ['EUR']);
  // The console has no currency of its own: its copies carry the one it heard.
  await consoleOnTill.publish();
  const fromConsole = consoleOnTill.seen.sent.at(-1);
  assert.equal(fromConsole.currency, 'EUR');
  await tablet.heard(fromConsole);
  assert.deepEqual(taken.tablet, ['EUR', 'EUR']);
  // An older copy, or a made-up code, changes no station's currency.
  await tablet.heard({ ...fromTill, currency: 'GBP' });
  await tablet.heard({ ...fromConsole, currency: 'pounds' });
  assert.deepEqual(taken.tablet, ['EUR', 'EUR']);
});
