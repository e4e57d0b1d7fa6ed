// Station settings: saved and read back, cleaned, and overridden by start-up arguments.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DEFAULTS, forgetSecrets, loadSettings, overridesFromArgs, saveSettings } from '../../ui/shared/settings.js';

class MemoryStorage {
  constructor() { this.map = new Map(); }
  getItem(k) { return this.map.has(k) ? this.map.get(k) : null; }
  setItem(k, v) { this.map.set(k, String(v)); }
}

test('settings round-trip, with bad values replaced by safe ones', () => {
  const storage = new MemoryStorage();
  assert.deepEqual(loadSettings(storage), DEFAULTS);
  saveSettings({ serverAddress: ' 10.0.0.5 ', serverPort: '9000', warnMinutes: 6, lateMinutes: 4,
    currency: 'euro', language: 'xx', lateAlarm: 'yes', unknown: 1 }, storage);
  const s = loadSettings(storage);
  assert.equal(s.serverAddress, '10.0.0.5');
  assert.equal(s.serverPort, 9000);
  assert.equal(s.lateMinutes, 8, 'a late step before the warning step falls back to the default');
  assert.equal(s.currency, DEFAULTS.currency);
  assert.equal(s.language, DEFAULTS.language);
  assert.equal(saveSettings({ currency: 'try', language: 'tr' }, storage).currency, 'TRY', 'codes are kept in capitals');
  assert.equal(s.lateAlarm, true);
  assert.ok(!('unknown' in s));
  storage.setItem('qrn.settings', '{broken');
  assert.deepEqual(loadSettings(storage), DEFAULTS);
  storage.setItem('qrn.settings', JSON.stringify({ serverPort: 70000 }));
  assert.equal(loadSettings(storage).serverPort, DEFAULTS.serverPort);
});

test('start-up arguments point a station at its till', () => {
  assert.deepEqual(overridesFromArgs(['quorvane-pos', '--mode=kitchen', '--server-address=127.0.0.2', '--server-port=9001']),
    { serverAddress: '127.0.0.2', serverPort: '9001' });
  assert.deepEqual(overridesFromArgs(null), {});
});

test('the card service secret is held in memory only and an old stored copy is removed', () => {
  const storage = new MemoryStorage();
  forgetSecrets();
  const saved = saveSettings({ teyaClientId: 'id-1', teyaClientSecret: ' s3cr3t ' }, storage);
  assert.equal(saved.teyaClientSecret, 's3cr3t');
  assert.ok(!storage.getItem('qrn.settings').includes('s3cr3t'), 'nothing secret in storage');
  assert.equal(loadSettings(storage).teyaClientSecret, 's3cr3t', 'kept while the page lives');

  forgetSecrets(); // a restart
  const after = loadSettings(storage);
  assert.equal(after.teyaClientId, 'id-1');
  assert.equal(after.teyaClientSecret, '');

  // Stored by an earlier version: dropped from storage on the first load, not used.
  storage.setItem('qrn.settings', JSON.stringify({ teyaClientId: 'id-2', teyaClientSecret: 'old-secret' }));
  assert.equal(loadSettings(storage).teyaClientSecret, '');
  assert.deepEqual(JSON.parse(storage.getItem('qrn.settings')), { teyaClientId: 'id-2' });
});
