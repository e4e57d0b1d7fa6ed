// The kitchen's words for an order, in the station's language: where it is eaten, a line's
// quantity, the allergy band. Without the screen, so they are tested alone.

import { locale, t } from '../shared/i18n.js';

// A table's order by its table, else eat in or take away, with the guest's name.
export function whereText(order) {
  if (order?.table_number) return t('kitchen.table', { table: order.table_number });
  const how = t(order?.order_type === 'dine_in' ? 'kitchen.eatIn' : 'kitchen.takeaway');
  return order?.customer_name ? `${how} · ${order.customer_name}` : how;
}

// An allergen by the host's code; a code the catalogue does not know as it came.
export function allergenText(code) {
  const key = `kitchen.allergens.${code}`;
  const name = t(key);
  return name === key ? String(code) : name;
}

export const quantityText = (quantity) => t('kitchen.quantity', { count: Number(quantity) || 0 });

// The band over a ticket: the allergens and the guest's own words, in capitals as the language
// writes them (a Turkish i is İ).
export const allergyBand = (codes, notes = []) =>
  t('kitchen.allergy', { allergens: [...new Set(codes.map(allergenText)), ...notes].join(', ').toLocaleUpperCase(locale()) });
