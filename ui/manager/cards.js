// The manager console's cards: each works on its own, and a command this host does not have
// reads as a facility missing on this machine, never as a raw error or an empty card.

import { errorText, isMissingCommand } from '../shared/bridge.js';
import { busy, el } from '../shared/widgets.js';

// What a failed call means for the reader: missing facility, or what failed and what to do.
export function failureText(error, { facility, doing, advice }) {
  if (isMissingCommand(error)) {
    const command = /^command (\S+) not found$/.exec(error)?.[1] ?? '';
    return { missing: true, text: `${facility} is not available on this machine (this host has no ${command}).` };
  }
  return { missing: false, text: `${doing} failed: ${errorText(error)}.${advice ? ` ${advice}` : ''}` };
}

// A card with a title, a status line and a body; `status(kind, text)` sets the line.
export function card(title, { id, actions = [] } = {}) {
  const statusLine = el('p.card-status', { role: 'status' });
  const body = el('div.card-body', {});
  const node = el('section.card', { id },
    el('header.card-head', {}, el('h2', {}, title), el('div.card-actions', {}, ...actions)), statusLine, body);
  return {
    node,
    body,
    status(kind, text) {
      statusLine.dataset.kind = kind ?? '';
      statusLine.textContent = text ?? '';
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
      c.status(f.missing ? 'missing' : 'danger', f.text);
      if (f.missing) c.fill();
      return undefined;
    }
  };
  return button ? busy(button, go) : go();
}

// A plain table: headers and rows of cells (nodes or text).
export function table(headers, rows, { empty = 'Nothing here.' } = {}) {
  if (!rows.length) return el('p.hint', {}, empty);
  return el('table.grid', {},
    el('thead', {}, el('tr', {}, ...headers.map((h) => el('th', {}, h)))),
    el('tbody', {}, ...rows.map((r) => el('tr', {}, ...r.map((cell) => el('td', {}, cell ?? ''))))));
}

// Any JSON answer as a readable definition list (bounded in depth and length).
export function jsonView(value, depth = 0) {
  if (value === null || value === undefined) return el('span.hint', {}, '—');
  if (typeof value !== 'object') return el('span', {}, String(value).slice(0, 2000));
  if (depth > 3) return el('code', {}, JSON.stringify(value).slice(0, 400));
  if (Array.isArray(value)) {
    return el('ol.json', {}, ...value.slice(0, 50).map((v) => el('li', {}, jsonView(v, depth + 1))),
      value.length > 50 ? el('li.hint', {}, `… ${value.length - 50} more`) : null);
  }
  const entries = Object.entries(value).slice(0, 60);
  return el('dl.json', {}, ...entries.flatMap(([k, v]) => [el('dt', {}, k), el('dd', {}, jsonView(v, depth + 1))]));
}
