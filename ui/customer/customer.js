// The customer display: the current order's lines and total on the left, the restaurant and a
// prompt on the right; after payment the change due and a thank-you, then idle again. It speaks
// the host's language, as its till does: a language changed in the till's settings shows here at
// once.

import { language, setLanguage, t } from '../shared/i18n.js';
import { formatMoney } from '../shared/money.js';
import { loadSettings } from '../shared/settings.js';
import { el, markReady } from '../shared/widgets.js';
import { subscribeAsCustomer } from '../shared/customer-feed.js';

const THANKS_MS = 6000;

export function startCustomer(root, settings, view) {
  document.body.classList.add('customer-mode');
  root.id = 'customer';
  root.dataset.view = view || 'full';
  root.hidden = false;
  const title = el('h2', { id: 'customer-title' });
  const lines = el('ul.c-lines', { id: 'customer-lines' });
  const total = el('p.c-total', { id: 'customer-total' });
  const side = el('div.c-side', { id: 'customer-view' });
  root.replaceChildren(el('section.c-order', {}, title, lines, total), side);

  let idleTimer;
  let last = null;
  const idle = (name) => {
    lines.replaceChildren();
    total.textContent = '';
    title.textContent = '';
    root.dataset.state = 'idle';
    side.replaceChildren(el('h1', {}, name || settings.restaurantName), el('p.c-prompt', {}, t('customer.welcome')),
      el('p.c-sub', {}, view === 'sale' ? t('customer.waitingSale') : t('customer.waiting')));
  };

  function show(s) {
    if (!s || typeof s !== 'object') return;
    last = s;
    const money = (m) => formatMoney(m, s.currency || settings.currency);
    clearTimeout(idleTimer);
    if (s.kind === 'idle') {
      idle(s.restaurant);
      return;
    }
    if (s.kind === 'order' || s.kind === 'pay' || s.kind === 'paid') {
      root.dataset.state = s.kind;
      title.textContent = s.title ?? '';
      lines.replaceChildren(...(s.lines ?? []).slice(0, 60).map((l) => el('li', {},
        el('span.q', {}, t('customer.line', { count: l.quantity })), el('span.n', {}, l.name), el('span.a', {}, money(l.amount)))));
      const tt = s.totals ?? {};
      total.replaceChildren(
        tt.discount ? el('span.c-discount', {}, t('customer.discount', { amount: money(tt.discount) })) : '',
        el('span', {}, t('customer.total')), el('strong', {}, money(tt.total ?? 0)));
      if (s.kind !== 'paid') {
        side.replaceChildren(el('h1', {}, s.restaurant || settings.restaurantName),
          el('p.c-prompt', {}, s.kind === 'pay' ? t('customer.payHere') : t('customer.yourOrder')),
          s.callNumber ? el('p.c-sub', {}, t('customer.yourNumber')) : '',
          s.callNumber ? el('p.c-number', { id: 'customer-call-number' }, String(s.callNumber)) : '');
        return;
      }
    }
    if (s.kind === 'tender') {
      side.replaceChildren(el('p.c-prompt', {}, t('customer.totalIs', { amount: money(s.total) })),
        el('p.c-sub', {}, t('customer.given', { amount: money(s.tendered) })),
        s.change > 0 ? el('p.c-change', {}, t('customer.change', { amount: money(s.change) })) : '');
      return;
    }
    if (s.kind === 'paid') {
      side.replaceChildren(el('p.c-thanks', { id: 'customer-thanks' }, t('customer.thanks')),
        el('p.c-sub', {}, t('customer.paid', { amount: money(s.tendered ?? s.totals?.total ?? 0) })),
        s.change > 0 ? el('p.c-change', { id: 'customer-change' }, t('customer.yourChange', { amount: money(s.change) })) : '');
      // Only a fresh payment holds the thank-you; an old one (a window opened later) goes idle.
      idleTimer = setTimeout(() => idle(), Math.max(0, THANKS_MS - (Date.now() - (s.at ?? 0))));
    }
  }

  idle();
  subscribeAsCustomer(show);
  // The till saved new settings (same origin, so its storage): a new language redraws what shows.
  // (Each message brings its own currency.)
  addEventListener('storage', () => {
    const { language: lang } = loadSettings();
    if (lang === language()) return;
    setLanguage(lang);
    if (last) show(last);
    else idle();
  });
  markReady();
}
