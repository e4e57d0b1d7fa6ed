// SAMPLE DATA — a small menu and floor offered on a first start with an empty menu, so a new
// till can be tried at once, named in the station's language. Every product and table here is
// marked as sample in its text.

// The mark in each language; a menu keeps the one it was loaded with (earlier versions loaded
// English ones), so every mark counts.
export const SAMPLE_TAGS = Object.freeze({ en: '(sample)', tr: '(örnek)' });
export const sampleTag = (lang) => SAMPLE_TAGS[lang] ?? SAMPLE_TAGS.en;
const pick = (texts, lang) => texts[lang] ?? texts.en;

const CATEGORIES = {
  mains: { en: 'Mains', tr: 'Ana yemekler' },
  sides: { en: 'Sides', tr: 'Yan ürünler' },
  drinks: { en: 'Drinks', tr: 'İçecekler' },
  desserts: { en: 'Desserts', tr: 'Tatlılar' },
};

// key, price (pounds, euros, dollars), price in lira, category, [name, description] by language.
const PRODUCTS = [
  ['burger', 12.0, 380, 'mains', { en: ['Burger', 'Beef, cheddar, pickles'], tr: ['Hamburger', 'Dana eti, çedar, turşu'] }],
  ['veggie-burger', 11.0, 340, 'mains', { en: ['Veggie Burger', 'Halloumi, peppers'], tr: ['Sebzeli Burger', 'Hellim, közlenmiş biber'] }],
  ['fish-chips', 13.5, 450, 'mains', { en: ['Fish & Chips', 'Cod, chips, peas'], tr: ['Balık ve Patates', 'Morina, patates, bezelye'] }],
  ['caesar', 9.5, 290, 'mains', { en: ['Caesar Salad', 'Romaine, parmesan, croutons'], tr: ['Sezar Salata', 'Marul, parmesan, kıtır ekmek'] }],
  ['steak', 18.5, 720, 'mains', { en: ['Steak', 'Sirloin, peppercorn sauce'], tr: ['Bonfile', 'Karabiber soslu'] }],
  ['fries', 3.5, 110, 'sides', { en: ['Fries'], tr: ['Patates Kızartması'] }],
  ['onion-rings', 4.0, 120, 'sides', { en: ['Onion Rings'], tr: ['Soğan Halkası'] }],
  ['side-salad', 3.0, 90, 'sides', { en: ['Side Salad'], tr: ['Mevsim Salata'] }],
  ['cola', 2.5, 70, 'drinks', { en: ['Cola'], tr: ['Kola'] }],
  ['lemonade', 2.8, 80, 'drinks', { en: ['Lemonade'], tr: ['Limonata'] }],
  ['sparkling-water', 2.0, 40, 'drinks', { en: ['Sparkling Water'], tr: ['Maden Suyu'] }],
  ['beer', 5.0, 180, 'drinks', { en: ['Draught Beer'], tr: ['Fıçı Bira'] }],
  ['brownie', 5.5, 190, 'desserts', { en: ['Brownie', 'With vanilla ice cream'], tr: ['Brownie', 'Vanilyalı dondurma ile'] }],
  ['cheesecake', 6.0, 210, 'desserts', { en: ['Cheesecake'], tr: ['Cheesecake'] }],
];
const nameOf = (key, lang) => pick(PRODUCTS.find((p) => p[0] === key)[4], lang)[0];

// The sample products to store, priced in `currency` (lira prices of their own).
export function sampleProducts(lang = 'en', currency = 'GBP') {
  const tag = sampleTag(lang);
  return PRODUCTS.map(([, price, lira, category, texts]) => {
    const [name, description] = pick(texts, lang);
    return {
      name,
      price: currency === 'TRY' ? lira : price,
      category: pick(CATEGORIES[category], lang),
      description: `${description ? `${description} ` : ''}${tag}`,
      is_available: true,
    };
  });
}

export function sampleTables(lang = 'en') {
  const tag = sampleTag(lang);
  const hall = `${pick({ en: 'Hall', tr: 'Salon' }, lang)} ${tag}`;
  const terrace = `${pick({ en: 'Terrace', tr: 'Teras' }, lang)} ${tag}`;
  return [
    ...[1, 2, 3, 4, 5, 6].map((n, i) => ({
      table_number: n, capacity: n % 3 === 0 ? 6 : 4, area: hall, position_x: i % 3, position_y: Math.floor(i / 3),
    })),
    ...[10, 11, 12].map((n, i) => ({ table_number: n, capacity: 2, area: terrace, position_x: i, position_y: 0 })),
  ];
}

export function isSample(product) {
  const text = String(product?.description ?? '');
  return Object.values(SAMPLE_TAGS).some((tag) => text.includes(tag));
}

// The sample kitchen: a grill, a cold section and a bar; the steak asks how it is cooked, every
// main offers priced extras; mains and desserts are courses of their own, drinks go at once.
// `products`: the sample products as stored (with their ids), in `lang`; extras priced in `currency`.
export function sampleKitchen(products, lang = 'en', currency = 'GBP') {
  const id = (key) => products.find((p) => p.name === nameOf(key, lang))?.id;
  const product = (key, route) => (id(key) ? [{ productId: id(key), stations: null, modifierGroups: null, allergens: [], ...route }] : []);
  const word = (en, tr) => pick({ en, tr }, lang);
  const price = (amount, lira) => (currency === 'TRY' ? lira : amount);
  const category = (key) => pick(CATEGORIES[key], lang);
  const [starters, mains, desserts] = [word('Starters', 'Başlangıçlar'), category('mains'), category('desserts')];
  return {
    stations: [{ id: 'grill', name: word('Grill', 'Izgara') }, { id: 'cold', name: word('Cold', 'Soğuk') }, { id: 'bar', name: 'Bar' }],
    courses: [starters, mains, desserts],
    modifierGroups: [
      { id: 'cooked', name: word('How cooked?', 'Pişme derecesi?'), required: true, multiple: false,
        options: [{ name: word('Rare', 'Az pişmiş'), price: 0 }, { name: word('Medium', 'Orta'), price: 0 },
          { name: word('Well done', 'İyi pişmiş'), price: 0 }] },
      { id: 'extras', name: word('Extras', 'Ekstralar'), required: false, multiple: true,
        options: [{ name: word('Extra cheese', 'Ekstra peynir'), price: price(1, 30) }, { name: word('Bacon', 'Pastırma'), price: price(1.5, 45) },
          { name: word('No onion', 'Soğansız'), price: 0 }] },
    ],
    categories: [
      { category: mains, stations: ['grill'], course: mains, modifierGroups: ['extras'] },
      { category: category('sides'), stations: ['grill'], course: mains, modifierGroups: [] },
      { category: category('drinks'), stations: ['bar'], course: null, modifierGroups: [] },
      { category: desserts, stations: ['cold'], course: desserts, modifierGroups: [] },
    ],
    products: [
      ...product('steak', { modifierGroups: ['cooked', 'extras'], allergens: ['mustard', 'milk'] }),
      ...product('burger', { allergens: ['gluten', 'milk', 'mustard'] }),
      ...product('caesar', { stations: ['cold'], allergens: ['eggs', 'fish', 'milk', 'gluten'] }),
      ...product('brownie', { allergens: ['eggs', 'milk', 'gluten'] }),
    ],
  };
}
