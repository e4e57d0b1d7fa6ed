// The line of a ticket opened for its choices: quantity, the product's modifier groups (a
// required one must be answered before the line can be kept), the guest's allergy, seat, course
// and a note for the kitchen.

import { ALLERGENS, checkChoices, toggleChoice } from '../shared/service.js';
import { language, t } from '../shared/i18n.js';
import { dialog, el } from '../shared/widgets.js';

// Answers the line as changed, {remove: true}, or null when closed without a change.
export function lineDialog({ line, route, courses, seats, money, isNew = false }) {
  return dialog(line.name, (close) => {
    const draft = { ...line, modifiers: [...line.modifiers], allergens: [...(line.allergens ?? [])] };
    let chosen = draft.modifiers.filter((m) => m.group).map((m) => ({ group: m.group, name: m.name }));
    const qty = el('output.qty-big', {}, String(draft.quantity));
    const notes = el('input', { type: 'text', id: 'line-notes', value: draft.notes, placeholder: t('till.line.notePlaceholder'), maxLength: 200 });
    const allergyNote = el('input', { type: 'text', id: 'allergy-note', value: draft.allergyNote ?? '', maxLength: 120,
      placeholder: t('till.line.otherAllergy'), 'aria-label': t('till.line.otherAllergy') });
    const missing = el('p.hint.missing', { id: 'line-missing', role: 'status' });
    const done = el('button.primary', { type: 'button', id: 'line-done' }, t(isNew ? 'till.line.add' : 'till.line.done'));

    const check = () => {
      const r = checkChoices(route.groups, chosen);
      done.disabled = !r.ok;
      missing.textContent = r.ok ? '' : t('till.line.choose', { what: [...r.missing, ...r.tooMany].join(', ') });
      return r;
    };
    const groups = route.groups.map((g) => el('fieldset.choice-group', { dataset: { group: g.id } },
      el('legend', {}, g.name, el('small', {}, ` · ${t(g.required ? 'till.line.required' : 'till.line.optional')} · ${t(g.multiple ? 'till.line.any' : 'till.line.single')}`)),
      el('div.chips', {}, ...g.options.map((o) => {
        const chip = el('button.chip', { type: 'button', dataset: { option: o.name },
          'aria-pressed': String(chosen.some((c) => c.group === g.id && c.name === o.name)),
          onclick: () => {
            chosen = toggleChoice(route.groups, chosen, g.id, o.name);
            for (const c of chip.parentNode.children) {
              c.setAttribute('aria-pressed', String(chosen.some((x) => x.group === g.id && x.name === c.dataset.option)));
            }
            check();
          } }, o.price > 0 ? `${o.name} +${money(Math.round(o.price * 100))}` : o.name);
        return chip;
      }))));

    // The guest's allergy: the fourteen allergens to tick, and words for anything else. What the
    // dish is known to contain is marked.
    const allergyChips = ALLERGENS.map(([code]) => [code, t(`kitchen.allergens.${code}`)]).map(([code, name]) => el('button.chip.allergen', { type: 'button', dataset: { allergen: code },
      'aria-pressed': String(draft.allergens.includes(code)), title: route.allergens.includes(code) ? t('till.line.containsOne', { dish: line.name, allergen: name.toLocaleLowerCase(language()) }) : '',
      onclick: (e) => {
        draft.allergens = draft.allergens.includes(code) ? draft.allergens.filter((a) => a !== code) : [...draft.allergens, code];
        e.currentTarget.setAttribute('aria-pressed', String(draft.allergens.includes(code)));
      } }, route.allergens.includes(code) ? `${name} •` : name));
    const allergyOpen = Boolean(draft.allergens.length || draft.allergyNote);
    const allergyBox = el('div.allergy-box', { hidden: !allergyOpen },
      route.allergens.length ? el('p.hint', {}, `• ${t('till.line.contains', { dish: line.name })}`) : null,
      el('div.chips', {}, ...allergyChips), allergyNote);
    const allergyToggle = el('button.allergy-toggle', { type: 'button', id: 'allergy-toggle', 'aria-expanded': String(allergyOpen),
      onclick: () => {
        allergyBox.hidden = !allergyBox.hidden;
        allergyToggle.setAttribute('aria-expanded', String(!allergyBox.hidden));
      } }, `⚠ ${t('till.line.allergy')}`);

    const pick = (label, values, current, set) => el('div.picker', {}, el('span', {}, label),
      ...values.map(([value, text]) => el('button.chip', { type: 'button', 'aria-pressed': String(current() === value),
        onclick: (e) => {
          set(value);
          for (const b of e.currentTarget.parentNode.querySelectorAll('button')) b.setAttribute('aria-pressed', 'false');
          e.currentTarget.setAttribute('aria-pressed', 'true');
        } }, text)));
    const step = (d) => {
      draft.quantity = Math.max(1, Math.min(999, draft.quantity + d));
      qty.textContent = String(draft.quantity);
    };
    done.addEventListener('click', () => {
      const r = check();
      if (!r.ok) return;
      close({ ...draft, modifiers: r.options, notes: notes.value.trim().slice(0, 200),
        allergyNote: allergyNote.value.trim().slice(0, 120) });
    });
    check();
    return el('div.stack.line-dialog', {},
      el('div.qty-row', {}, el('button.key', { type: 'button', 'aria-label': t('till.line.oneLess'), onclick: () => step(-1) }, '−'), qty,
        el('button.key', { type: 'button', 'aria-label': t('till.line.oneMore'), onclick: () => step(1) }, '+')),
      ...groups,
      el('div', {}, allergyToggle, allergyBox),
      seats.length ? pick(t('till.line.seatLabel'), [[null, t('till.split.shared')], ...seats.map((n) => [n, String(n)])], () => draft.seat ?? null, (v) => { draft.seat = v; }) : null,
      courses.length ? pick(t('till.line.courseLabel'), [[null, t('till.line.noCourse')], ...courses.map((c) => [c, c])], () => draft.course ?? null, (v) => { draft.course = v; }) : null,
      el('label.field', {}, el('span', {}, t('till.line.note')), notes),
      missing,
      el('div.actions', {}, done,
        isNew ? null : el('button.danger', { type: 'button', onclick: () => close({ remove: true }) }, t('till.line.remove'))));
  });
}
