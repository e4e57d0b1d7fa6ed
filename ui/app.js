// The station page for now: which station this is, and the display controls. The host's
// bridge is window.__QRN__.invoke(command, args) -> Promise (rejects with the error text).
(() => {
  const bridge = window.__QRN__;
  const params = new URLSearchParams(location.search);
  const $ = (id) => document.getElementById(id);

  const invoke = (command, args) =>
    bridge ? bridge.invoke(command, args) : Promise.reject('no host bridge in this page');

  const showStatus = (text) => { $('status').textContent = text; };

  if (params.get('mode') === 'customer') {
    const view = params.get('view');
    document.title = 'Customer Display';
    $('customer').hidden = false;
    $('customer').dataset.view = view || 'full';
    $('customer-view').textContent =
      view === 'sale' ? 'Your order will appear here as it is rung up.' : 'Your order will appear here.';
    return;
  }

  $('station').hidden = false;
  $('mode').textContent = window.__QRN_LAUNCH_MODE__ || '(not set)';
  $('package').textContent = window.__QRN_STATION_PACKAGE__ || '(not set)';
  invoke('get_app_version').then((version) => { $('version').textContent = version; }, showStatus);

  const showMonitors = () =>
    invoke('list_monitors').then((monitors) => {
      $('monitors').replaceChildren(...monitors.map((m) => {
        const item = document.createElement('li');
        item.textContent = `${m.name || 'Monitor ' + (m.index + 1)}: ${m.width} × ${m.height}` +
          (m.primary ? ' (primary)' : '');
        return item;
      }));
    }, showStatus);

  document.querySelectorAll('button[data-command]').forEach((button) => {
    button.addEventListener('click', () => {
      showStatus('');
      invoke(button.dataset.command).then((result) => {
        if (result === false) showStatus('There is no second monitor.');
      }, showStatus);
    });
  });
  showMonitors();
})();
