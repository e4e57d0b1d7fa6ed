// SAMPLE DATA — a small menu and floor offered on a first start with an empty menu, so a new
// till can be tried at once. Every product and table here is marked as sample in its text.

export const SAMPLE_TAG = '(sample)';

export const SAMPLE_PRODUCTS = [
  ['Burger', 12.0, 'Mains', 'Beef, cheddar, pickles'],
  ['Veggie Burger', 11.0, 'Mains', 'Halloumi, peppers'],
  ['Fish & Chips', 13.5, 'Mains', 'Cod, chips, peas'],
  ['Caesar Salad', 9.5, 'Mains', 'Romaine, parmesan, croutons'],
  ['Steak', 18.5, 'Mains', 'Sirloin, peppercorn sauce'],
  ['Fries', 3.5, 'Sides', null],
  ['Onion Rings', 4.0, 'Sides', null],
  ['Side Salad', 3.0, 'Sides', null],
  ['Cola', 2.5, 'Drinks', null],
  ['Lemonade', 2.8, 'Drinks', null],
  ['Sparkling Water', 2.0, 'Drinks', null],
  ['Draught Beer', 5.0, 'Drinks', null],
  ['Brownie', 5.5, 'Desserts', 'With vanilla ice cream'],
  ['Cheesecake', 6.0, 'Desserts', null],
].map(([name, price, category, description]) => ({
  name,
  price,
  category,
  description: `${description ? `${description} ` : ''}${SAMPLE_TAG}`,
  is_available: true,
}));

export const SAMPLE_TABLES = [
  ...[1, 2, 3, 4, 5, 6].map((n, i) => ({
    table_number: n, capacity: n % 3 === 0 ? 6 : 4, area: `Hall ${SAMPLE_TAG}`,
    position_x: i % 3, position_y: Math.floor(i / 3),
  })),
  ...[10, 11, 12].map((n, i) => ({
    table_number: n, capacity: 2, area: `Terrace ${SAMPLE_TAG}`, position_x: i, position_y: 0,
  })),
];

export function isSample(product) {
  return String(product?.description ?? '').includes(SAMPLE_TAG);
}

// The sample kitchen: a grill, a cold section and a bar; the steak asks how it is cooked, every
// main offers priced extras; mains and desserts are courses of their own, drinks go at once.
// `products`: the sample products as stored (with their ids).
export function sampleKitchen(products) {
  const id = (name) => products.find((p) => p.name === name)?.id;
  const product = (name, route) => (id(name) ? [{ productId: id(name), stations: null, modifierGroups: null, allergens: [], ...route }] : []);
  return {
    stations: [{ id: 'grill', name: 'Grill' }, { id: 'cold', name: 'Cold' }, { id: 'bar', name: 'Bar' }],
    courses: ['Starters', 'Mains', 'Desserts'],
    modifierGroups: [
      { id: 'cooked', name: 'How cooked?', required: true, multiple: false,
        options: [{ name: 'Rare', price: 0 }, { name: 'Medium', price: 0 }, { name: 'Well done', price: 0 }] },
      { id: 'extras', name: 'Extras', required: false, multiple: true,
        options: [{ name: 'Extra cheese', price: 1 }, { name: 'Bacon', price: 1.5 }, { name: 'No onion', price: 0 }] },
    ],
    categories: [
      { category: 'Mains', stations: ['grill'], course: 'Mains', modifierGroups: ['extras'] },
      { category: 'Sides', stations: ['grill'], course: 'Mains', modifierGroups: [] },
      { category: 'Drinks', stations: ['bar'], course: null, modifierGroups: [] },
      { category: 'Desserts', stations: ['cold'], course: 'Desserts', modifierGroups: [] },
    ],
    products: [
      ...product('Steak', { modifierGroups: ['cooked', 'extras'], allergens: ['mustard', 'milk'] }),
      ...product('Burger', { allergens: ['gluten', 'milk', 'mustard'] }),
      ...product('Caesar Salad', { stations: ['cold'], allergens: ['eggs', 'fish', 'milk', 'gluten'] }),
      ...product('Brownie', { allergens: ['eggs', 'milk', 'gluten'] }),
    ],
  };
}
