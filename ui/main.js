// Entry: picks the station from the launch mode (or the customer windows' query string) and
// starts it with the saved settings, overridden by start-up arguments where given.

import { invoke } from './shared/bridge.js';
import { loadSettings, normalise, overridesFromArgs } from './shared/settings.js';

const params = new URLSearchParams(location.search);
const root = document.getElementById('station');

async function main() {
  const mode = window.__QRN_LAUNCH_MODE__ || (await invoke('get_device_mode').catch(() => ''));
  let settings = loadSettings();
  const args = await invoke('get_args').catch(() => []);
  settings = normalise({ ...settings, ...overridesFromArgs(args) });

  if (params.get('mode') === 'customer' || mode === 'customer') {
    document.title = 'Customer Display';
    const { startCustomer } = await import('./customer/customer.js');
    startCustomer(root, settings, params.get('view'));
    return;
  }
  root.hidden = false;
  if (mode === 'kitchen') {
    const { startKitchen } = await import('./kitchen/kitchen.js');
    startKitchen(root, settings);
    return;
  }
  // The till serves pos and tablet; other stations (kiosk, manager) get it too until their own
  // screens exist, with a note saying so.
  const { startTill } = await import('./till/till.js');
  await startTill(root, settings, mode === 'tablet' ? 'tablet' : 'pos');
  if (mode !== 'pos' && mode !== 'tablet') {
    document.getElementById('banners')?.prepend(Object.assign(document.createElement('div'), {
      className: 'banner', role: 'status',
      textContent: `This station (${mode || 'no mode'}) has no screen of its own yet; the till is shown.`,
    }));
  }
}

main().catch((e) => {
  root.hidden = false;
  root.textContent = `The station could not start: ${e?.message ?? e}`;
});
