// The manager console's cards: each works on its own, and a command this host does not have
// reads as a facility missing on this machine, never as a raw error or an empty card.

import { errorText, isMissingCommand } from '../shared/bridge.js';
import { t } from '../shared/i18n.js';
import { busy, el } from '../shared/widgets.js';

// What a failed call means for the reader: a facility missing here, or what failed (`doing`, a
// sentence) and what to do, with the host's own words kept apart for Details.
export function failureText(error, { facility, doing, advice }) {
  if (isMissingCommand(error)) return { missing: true, text: t('console.missing', { facility }), details: errorText(error) };
  return { missing: false, text: [doing, advice].filter(Boolean).join(' '), details: errorText(error) };
}

// A card with a title, a status line and a body; `status(kind, text, details)` sets the line.
export function card(title, { id, actions = [] } = {}) {
  const statusLine = el('p.card-status', { role: 'status' });
  const body = el('div.card-body', {});
  const node = el('section.card', { id },
    el('header.card-head', {}, el('h2', {}, title), el('div.card-actions', {}, ...actions)), statusLine, body);
  return {
    node,
    body,
    status(kind, text, details) {
      statusLine.dataset.kind = kind ?? '';
      statusLine.replaceChildren(text ?? '', details ? el('details.host-text', {}, el('summary', {}, t('common.details')),
        el('pre', {}, details)) : '');
    },
    fill(...children) {
      body.replaceChildren(...children.flat().filter((c) => c != null));
    },
  };
}

// Runs one call for a card: shows a spinner on the button, and on failure the right message.
// Answers the result, or undefined after a failure.
export async function run(c, work, words, button = null) {
  const go = async () => {
    try {
      c.status('', '');
      return await work();
    } catch (e) {
      const f = failureText(e, words);
      c.status(f.missing ? 'missing' : 'danger', f.text, f.details);
      if (f.missing) c.fill();
      return undefined;
    }
  };
  return button ? busy(button, go) : go();
}

// A plain table: headers and rows of cells (nodes or text). Each cell carries its column's
// header, so a narrow screen can show the rows as stacked blocks.
export function table(headers, rows, { empty = t('console.empty') } = {}) {
  if (!rows.length) return el('p.hint', {}, empty);
  return el('table.grid', {},
    el('thead', {}, el('tr', {}, ...headers.map((h) => el('th', {}, h)))),
    el('tbody', {}, ...rows.map((r) => el('tr', {}, ...r.map((cell, i) => el('td', { dataset: { head: headers[i] ?? '' } }, cell ?? ''))))));
}
