// Entry: picks the station from the launch mode (or the customer windows' query string) and
// starts it with the saved settings, overridden by start-up arguments where given.

import { invoke } from './shared/bridge.js';
import { loadSettings, normalise, overridesFromArgs } from './shared/settings.js';
import { setLanguage, t } from './shared/i18n.js';

const params = new URLSearchParams(location.search);
const root = document.getElementById('station');

async function main() {
  const mode = window.__QRN_LAUNCH_MODE__ || (await invoke('get_device_mode').catch(() => ''));
  let settings = loadSettings();
  const args = await invoke('get_args').catch(() => []);
  settings = normalise({ ...settings, ...overridesFromArgs(args) });
  setLanguage(settings.language);

  // A customer display started as a station of its own (no till on its host to mirror) is the
  // collection board; so is any customer page asked for the view "board".
  if (params.get('view') === 'board' || (mode === 'customer' && params.get('mode') !== 'customer')) {
    root.hidden = false;
    document.title = 'Collection Board';
    const { startBoard } = await import('./customer/board.js');
    await startBoard(root, settings);
    return;
  }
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
  if (mode === 'kiosk') {
    const { startKiosk } = await import('./kiosk/kiosk.js');
    await startKiosk(root, settings);
    return;
  }
  if (mode === 'pos' || mode === 'tablet') {
    const { startTill } = await import('./till/till.js');
    await startTill(root, settings, mode);
    return;
  }
  // Any other mode is the manager console.
  const { startManager } = await import('./manager/manager.js');
  await startManager(root, settings);
}

main().catch((e) => {
  root.hidden = false;
  root.replaceChildren(t('common.startFailed'), Object.assign(document.createElement('pre'), { textContent: String(e?.message ?? e) }));
});
