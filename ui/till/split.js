// The split screen: the bill by seats, equally between N guests, or by chosen lines. It answers
// the parts (each {label, amountMinor}) fitted to what is still due, or null.

import { lineTotal } from '../shared/money.js';
import { t } from '../shared/i18n.js';
import { dialog, el } from '../shared/widgets.js';
import { fitParts, splitByLines, splitBySeats, splitEqually } from './bill.js';

export function splitScreen({ title, lines, off, dueMinor, money }) {
  return dialog(t('till.split.title', { title, amount: money(dueMinor) }), (close) => {
    let mode = 'equal';
    let guests = 2;
    const chosen = new Set();
    const list = el('ol.split-parts', { id: 'split-parts' });
    const body = el('div.split-body', {});
    const parts = () => fitParts(mode === 'equal' ? splitEqually(dueMinor, guests)
      : mode === 'seats' ? splitBySeats(lines, off) : splitByLines(lines, chosen, off), dueMinor).filter((p) => p.amountMinor > 0);
    const draw = () => {
      for (const b of tabs.querySelectorAll('button')) b.setAttribute('aria-pressed', String(b.dataset.mode === mode));
      if (mode === 'equal') {
        body.replaceChildren(el('div.stepper', {},
          el('button.mini', { type: 'button', id: 'split-fewer', 'aria-label': t('till.split.fewer'), onclick: () => { guests = Math.max(2, guests - 1); draw(); } }, '−'),
          el('output', { id: 'split-guests' }, t('till.split.guests', { count: guests })),
          el('button.mini', { type: 'button', id: 'split-more', 'aria-label': t('till.split.more'), onclick: () => { guests = Math.min(20, guests + 1); draw(); } }, '+')));
      } else if (mode === 'lines') {
        body.replaceChildren(el('ul.plain.split-lines', {}, ...lines.filter((l) => !off.has(l.key)).map((l) => el('li', {},
          el('label.check', {}, el('input', { type: 'checkbox', dataset: { line: l.key }, checked: chosen.has(l.key),
            onchange: (e) => { if (e.target.checked) chosen.add(l.key); else chosen.delete(l.key); draw(); } }),
          el('span', {}, `${l.quantity}× ${l.name}${l.seat ? ` · ${t('till.line.seat', { seat: String(l.seat) })}` : ''}`), el('span.amount', {}, money(lineTotal(l))))))));
      } else body.replaceChildren(el('p.hint', {}, t('till.split.seatsHint')));
      const ps = parts();
      list.replaceChildren(...ps.map((p, i) => el('li.split-part', { dataset: { part: String(i) } },
        el('span', {}, p.label), el('span.amount', {}, money(p.amountMinor)))));
      ok.disabled = ps.length < 2;
    };
    const tabs = el('div.strip', { role: 'group', 'aria-label': t('till.split.how') },
      ...[['equal', t('till.split.equal')], ['seats', t('till.split.bySeats')], ['lines', t('till.split.byItems')]].map(([m, label]) =>
        el('button.chip', { type: 'button', id: `split-${m}`, dataset: { mode: m }, onclick: () => { mode = m; draw(); } }, label)));
    const ok = el('button.primary.big', { type: 'button', id: 'split-ok', onclick: () => close(parts()) }, t('till.split.payParts'));
    draw();
    return el('div.split', {}, tabs, body, list, el('div.actions', {}, ok,
      el('button', { type: 'button', onclick: () => close(null) }, t('till.split.back'))));
  }, { wide: true });
}
