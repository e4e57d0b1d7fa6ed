// The customer display: the current order's lines and total on the left, the restaurant and a
// prompt on the right; after payment the change due and a thank-you, then idle again.

import { formatMoney } from '../shared/money.js';
import { el } from '../shared/widgets.js';
import { subscribeAsCustomer } from './feed.js';

const THANKS_MS = 6000;

export function startCustomer(root, settings, view) {
  document.body.classList.add('customer-mode');
  root.id = 'customer';
  root.dataset.view = view || 'full';
  root.hidden = false;
  const lines = el('ul.c-lines', { id: 'customer-lines' });
  const total = el('p.c-total', { id: 'customer-total' });
  const side = el('div.c-side', { id: 'customer-view' });
  root.replaceChildren(el('section.c-order', {}, el('h2', { id: 'customer-title' }, ''), lines, total), side);

  let idleTimer;
  const idle = (name) => {
    lines.replaceChildren();
    total.textContent = '';
    root.querySelector('#customer-title').textContent = '';
    root.dataset.state = 'idle';
    side.replaceChildren(el('h1', {}, name || settings.restaurantName), el('p.c-prompt', {}, 'Welcome'),
      el('p.c-sub', {}, view === 'sale' ? 'Your order will appear here as it is rung up.' : 'Your order will appear here.'));
  };
  idle();

  subscribeAsCustomer((s) => {
    if (!s || typeof s !== 'object') return;
    const money = (m) => formatMoney(m, s.currency || settings.currency);
    clearTimeout(idleTimer);
    if (s.kind === 'idle') return idle(s.restaurant);
    if (s.kind === 'order' || s.kind === 'pay' || s.kind === 'paid') {
      root.dataset.state = s.kind;
      root.querySelector('#customer-title').textContent = s.title ?? '';
      lines.replaceChildren(...(s.lines ?? []).slice(0, 60).map((l) => el('li', {},
        el('span.q', {}, `${l.quantity}×`), el('span.n', {}, l.name), el('span.a', {}, money(l.amount)))));
      const t = s.totals ?? {};
      total.replaceChildren(
        t.discount ? el('span.c-discount', {}, `Discount −${money(t.discount)}`) : '',
        el('span', {}, 'Total '), el('strong', {}, money(t.total ?? 0)));
      if (s.kind !== 'paid') {
        side.replaceChildren(el('h1', {}, s.restaurant || settings.restaurantName),
          el('p.c-prompt', {}, s.kind === 'pay' ? 'Please pay here' : 'Your order'),
          s.callNumber ? el('p.c-sub', {}, 'Your number') : '',
          s.callNumber ? el('p.c-number', { id: 'customer-call-number' }, String(s.callNumber)) : '');
        return undefined;
      }
    }
    if (s.kind === 'tender') {
      side.replaceChildren(el('p.c-prompt', {}, `Total ${money(s.total)}`),
        el('p.c-sub', {}, `Given ${money(s.tendered)}`),
        s.change > 0 ? el('p.c-change', {}, `Change ${money(s.change)}`) : '');
      return undefined;
    }
    if (s.kind === 'paid') {
      side.replaceChildren(el('p.c-thanks', { id: 'customer-thanks' }, 'Thank you!'),
        el('p.c-sub', {}, `Paid ${money(s.tendered ?? s.totals?.total ?? 0)}`),
        s.change > 0 ? el('p.c-change', { id: 'customer-change' }, `Your change: ${money(s.change)}`) : '');
      // Only a fresh payment holds the thank-you; an old one (a window opened later) goes idle.
      idleTimer = setTimeout(() => idle(), Math.max(0, THANKS_MS - (Date.now() - (s.at ?? 0))));
    }
    return undefined;
  });
}
