// The catalogue's writes through the official client: products with their variants, stock rows
// and units in one transaction (a refusal anywhere leaves nothing), SKUs unique per store,
// archiving and restoring, barcode units and the stock they make, delivery settings, the
// products sold without stock tracking, and the catalog cache's "products" (fresh after every
// write, only for members). Each test works in stores of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, baseUrl, newMember, newOwnerWithStore, signedInClient, superuserSql } from './stack.mjs';

// A new owner's store with a category, the owner signed in (client and raw token).
async function newShop(label) {
  const created = await newOwnerWithStore(label);
  const storeId = created.store.id;
  const client = await signedInClient(created, storeId);
  const categoryId = superuserSql(
    `insert into categories (store_id, name) values ('${storeId}', 'General') returning id`);
  return { storeId, client, categoryId, token: created.token };
}

const variant = (sku, fields = {}) => ({ sku, name: null, price: 10, cost_price: 4, stock: 5,
                                         threshold: 1, ...fields });
const phone = (sku, codes) => variant(sku, { tracking_mode: 'barcode', stock: 0,
                                             scanned_barcodes: codes });

async function create(shop, product, variants) {
  return shop.client.rpc('create_product_with_variants', {
    p_store_id: shop.storeId, p_product: { category_id: shop.categoryId, ...product },
    p_variants: variants });
}

// Everything a product write leaves in a store, counted independently of the procedures.
const footprint = (storeId) => superuserSql(
  `select (select count(*) from products where store_id = '${storeId}') || '/' ||
          (select count(*) from product_variants where store_id = '${storeId}') || '/' ||
          (select count(*) from inventory_tracking where store_id = '${storeId}') || '/' ||
          (select count(*) from barcode_inventory where store_id = '${storeId}')`);

const stockOf = (variantId) => Number(superuserSql(
  `select stock from inventory_tracking where variant_id = '${variantId}'`));

function catalog(token, body, storeHeader = body.storeId, encoding = 'gzip') {
  return fetch(`${baseUrl}/svc/catalog-cache`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'x-auth-token': token, 'x-store-id': storeHeader,
               'accept-encoding': encoding },
    body: JSON.stringify(body) })
    .then(async (response) => ({ status: response.status, encoding: response.headers.get('content-encoding'),
                                 json: await response.json() }));
}
const cachedProducts = async (shop) => {
  const answer = await catalog(shop.token, { storeId: shop.storeId, resource: 'products', mode: 'get' });
  assert.equal(answer.status, 200, JSON.stringify(answer.json));
  return answer.json.data;
};

test('a product is stored with its variants, stock rows and units, ids in the order sent', async () => {
  const shop = await newShop('catcreate');
  const { data, error } = await create(shop, { name: 'Demo Tee', is_online_enabled: true },
    [variant('TEE-S', { name: 'S', online_price: 0, online_sale_price: 8 }),
     variant('TEE-M', { name: 'M', stock: 7 }),
     phone('TEE-TAG', ['U-1', 'U-2'])]);
  assert.equal(error, null, error?.message);
  assert.equal(data.variant_ids.length, 3);
  const rows = JSON.parse(superuserSql(
    `select json_agg(json_build_object('id', v.id, 'sku', v.sku, 'is_default', v.is_default,
       'online_price', v.online_price, 'online_sale_price', v.online_sale_price, 'stock', t.stock,
       'has_variants', p.has_variants, 'online', p.is_online_enabled))
     from product_variants v join products p on p.id = v.product_id
     join inventory_tracking t on t.variant_id = v.id where p.id = '${data.product_id}'`));
  const bySku = Object.fromEntries(rows.map((row) => [row.sku, row]));
  assert.deepEqual(data.variant_ids, ['TEE-S', 'TEE-M', 'TEE-TAG'].map((sku) => bySku[sku].id));
  assert.deepEqual(rows.map((row) => [row.sku, row.is_default, row.stock]).sort(),
    [['TEE-M', false, 7], ['TEE-S', true, 5], ['TEE-TAG', false, 2]]);
  assert.equal(bySku['TEE-S'].online_price, null, 'an online price of 0 is not kept');
  assert.equal(bySku['TEE-S'].online_sale_price, 8);
  assert.ok(rows.every((row) => row.has_variants && row.online));

  const cached = await cachedProducts(shop);
  assert.deepEqual(cached.map((row) => row.sku).sort(), ['TEE-M', 'TEE-S', 'TEE-TAG']);
  const online = await shop.client.from('online_inventory_view').select('sku, is_default').order('sku');
  assert.deepEqual(online.data, [{ sku: 'TEE-M', is_default: false }, { sku: 'TEE-S', is_default: true },
                                 { sku: 'TEE-TAG', is_default: false }]);
  const tag = cached.find((row) => row.sku === 'TEE-TAG');
  assert.equal(tag.stock, 2);
  assert.equal(tag.fulfilment_kind, 'shipped');
  assert.equal(tag.id, data.product_id);
});

test('a refused write leaves no product, variant, stock row or unit behind', async () => {
  const shop = await newShop('catatomic');
  const other = await newShop('catatomicother');
  assert.equal((await create(shop, { name: 'First' }, [variant('TAKEN'), phone('PH-1', ['TAKEN-UNIT'])])).error, null);
  // Another store's SKUs and unit barcodes neither clash nor show.
  assert.equal((await create(other, { name: 'Elsewhere' }, [variant('OTHER-SKU'), phone('PH-X', ['OTHER-UNIT'])])).error, null);
  const before = footprint(shop.storeId);
  const cases = [
    ['a SKU clash on the third variant', [variant('N-1'), variant('N-2'), variant('TAKEN')],
     '23505', /product_variants_sku_key/],
    ['two variants with one SKU', [variant('DUP'), variant('DUP')], '23505', /product_variants_sku_key/],
    ['a unit barcode the store already has', [variant('N-1'), phone('N-PH', ['N-U', 'TAKEN-UNIT'])],
     '23505', /barcode_inventory_store_id_barcode_key/],
    ['a non-numeric price', [variant('N-1'), variant('N-2', { price: '12abc' })], '22023', /Variant 2: price must be a number/],
    ['a negative cost', [variant('N-1', { cost_price: -1 })], '22023', /Variant 1: cost_price must be/],
    ['negative stock on the third variant', [variant('N-1'), variant('N-2'), variant('N-3', { stock: -4 })],
     '22023', /Variant 3: stock must be/],
    ['fractional stock', [variant('N-1', { stock: 1.5 })], '22023', /stock must be a whole number/],
    ['a blank SKU', [variant('  ')], '22023', /Variant 1: sku is required/],
    ['a unit barcode with a control character', [phone('N-PH', ['ok-1', 'bad\u0007'])], '23514', /barcode_inventory_barcode_check/],
    ['units on a quantity variant', [variant('N-1', { scanned_barcodes: ['Q-1'] })], '22023', /only for barcode-tracked/],
    ['an unknown tracking mode', [variant('N-1', { tracking_mode: 'grams' })], '23514', /tracking_mode/],
    ['online sale at price 0', [variant('N-1', { price: 0 })], '23514', /zero or negative price/, { is_online_enabled: true }],
    ['no variants', [], '22023', /at least one variant/],
  ];
  for (const [name, variants, code, message, product = {}] of cases) {
    const { data, error } = await create(shop, { name: 'Refused', ...product }, variants);
    assert.equal(data, null, name);
    assert.equal(error?.code, code, `${name}: ${error?.message}`);
    assert.match(error.message, message, name);
    assert.equal(footprint(shop.storeId), before, `${name} wrote nothing`);
  }
  assert.doesNotMatch(JSON.stringify(await cachedProducts(shop)), /OTHER|Refused/);

  const foreignCategory = await shop.client.rpc('create_product_with_variants', {
    p_store_id: shop.storeId, p_product: { name: 'X', category_id: other.categoryId }, p_variants: [variant('N-1')] });
  assert.match(foreignCategory.error.message, /category_id names no category of this store/);
  assert.equal(footprint(shop.storeId), before);
});

test('an update changes what it names, creates variants without an id and refuses a product id as a variant id', async () => {
  const shop = await newShop('catupdate');
  const created = (await create(shop, { name: 'Mug', brand: 'Clay' }, [variant('MUG-1')])).data;
  const update = (product, variants) => shop.client.rpc('update_product_with_variants', {
    p_store_id: shop.storeId, p_product: { id: created.product_id, ...product }, p_variants: variants });

  const { data, error } = await update({ name: 'Big Mug', has_variants: true },
    [{ id: created.variant_ids[0], price: 12.5, stock: 3 }, variant('MUG-2', { name: 'Blue' })]);
  assert.equal(error, null, error?.message);
  assert.equal(data.variant_ids[0], created.variant_ids[0]);
  const state = JSON.parse(superuserSql(
    `select json_build_object('name', p.name, 'brand', p.brand, 'has_variants', p.has_variants,
       'price', v.price, 'cost', v.cost_price, 'stock', t.stock, 'threshold', t.threshold)
     from products p join product_variants v on v.product_id = p.id join inventory_tracking t on t.variant_id = v.id
     where v.id = '${created.variant_ids[0]}'`));
  assert.deepEqual(state, { name: 'Big Mug', brand: 'Clay', has_variants: true, price: 12.5, cost: 4, stock: 3, threshold: 1 });

  const before = footprint(shop.storeId);
  const refusals = [
    ['a product id as a variant id', [variant('NEW-A'), { id: created.product_id, price: 1 }],
     /No product variant found for id .* \(was a product id passed instead of a variant id\?\)/],
    ['another product\'s variant', [{ id: (await create(shop, { name: 'Other' }, [variant('OTH-1')])).data.variant_ids[0], price: 1 }],
     /No product variant found/],
    ['a non-numeric price', [{ id: created.variant_ids[0], price: 'free' }], /price must be a number/],
    ['negative stock', [{ id: created.variant_ids[0], stock: -1 }], /stock must be/],
  ];
  const afterOther = footprint(shop.storeId);
  for (const [name, variants, message] of refusals) {
    const answer = await update({ name: 'Renamed' }, variants);
    assert.match(answer.error?.message ?? '', message, name);
    assert.equal(footprint(shop.storeId), afterOther, name);
    assert.equal(superuserSql(`select name from products where id = '${created.product_id}'`), 'Big Mug', name);
  }
  assert.notEqual(before, afterOther);
});

test('archiving frees a SKU; restoring is refused with sku_in_use while another product uses it', async () => {
  const shop = await newShop('catrestore');
  const tee = (await create(shop, { name: 'Tee' }, [variant('TEE-1'), variant('TEE-2')])).data;
  const archive = (table, id) => shop.client.rpc('soft_delete_row', { p_table: table, p_store_id: shop.storeId, p_id: id });
  const restore = (table, id) => shop.client.rpc('restore_row', { p_table: table, p_store_id: shop.storeId, p_id: id });

  assert.deepEqual((await archive('products', tee.product_id)).data, { ok: true, reason: null });
  assert.deepEqual((await archive('products', tee.product_id)).data, { ok: false, reason: 'not_found' });
  assert.deepEqual(await cachedProducts(shop), []);
  const successor = (await create(shop, { name: 'New Tee' }, [variant('TEE-2')])).data;
  assert.ok(successor, 'an archived product\'s SKU is free');

  const cases = [
    ['the product while its SKU is taken', 'products', tee.product_id, { ok: false, reason: 'sku_in_use', sku: 'TEE-2' }],
    ['a variant of an archived product', 'product_variants', tee.variant_ids[0], { ok: false, reason: 'product_archived' }],
    ['a product id as a variant', 'product_variants', tee.product_id, { ok: false, reason: 'not_found' }],
  ];
  for (const [name, table, id, expected] of cases) {
    assert.deepEqual((await restore(table, id)).data, expected, name);
  }
  // Once the successor's variant is archived on its own, the product comes back with both.
  assert.equal((await archive('product_variants', successor.variant_ids[0])).data.ok, true);
  assert.deepEqual((await restore('products', tee.product_id)).data, { ok: true, reason: null });
  assert.deepEqual((await cachedProducts(shop)).map((row) => row.sku).sort(), ['TEE-1', 'TEE-2']);
  // and the successor's variant now cannot come back.
  assert.deepEqual((await restore('product_variants', successor.variant_ids[0])).data,
    { ok: false, reason: 'sku_in_use', sku: 'TEE-2' });

  // Same SKUs in another store change nothing here.
  const other = await newShop('catrestoreother');
  assert.equal((await create(other, { name: 'Tee' }, [variant('TEE-1')])).error, null);
  assert.equal((await archive('products', tee.product_id)).data.ok, true);
  assert.deepEqual((await restore('products', tee.product_id)).data, { ok: true, reason: null });
});

test('a barcode variant\'s stock is its available units, whoever writes what', async () => {
  const shop = await newShop('catunits');
  const other = await newShop('catunitsother');
  const made = (await create(shop, { name: 'Phone' }, [phone('PH', ['IMEI-1', 'IMEI-2', 'IMEI-3'])])).data;
  const phoneId = made.variant_ids[0];
  assert.equal((await create(other, { name: 'Phone' }, [phone('PH', ['IMEI-1'])])).error, null,
    'unit barcodes are unique per store only');
  const units = shop.client.from('barcode_inventory');
  const idOf = (code) => superuserSql(`select id from barcode_inventory where store_id = '${shop.storeId}' and barcode = '${code}'`);

  const steps = [
    ['as created', async () => {}, 3],
    ['a unit added', async () => units.insert({ barcode: 'IMEI-4', variant_id: phoneId, store_id: shop.storeId, status: 'available' }), 4],
    ['a unit sold', async () => units.update({ status: 'sold' }).eq('id', idOf('IMEI-1')), 3],
    ['a unit damaged', async () => units.update({ status: 'damaged' }).eq('id', idOf('IMEI-2')), 2],
    ['an available unit removed', async () => units.delete().eq('id', idOf('IMEI-3')), 1],
    ['stock written directly', async () => shop.client.from('inventory_tracking').update({ stock: 50 }).eq('variant_id', phoneId), 1],
    ['a returned unit available again', async () => units.update({ status: 'available' }).eq('id', idOf('IMEI-2')), 2],
  ];
  for (const [name, step, expected] of steps) {
    const answer = await step();
    assert.equal(answer?.error ?? null, null, `${name}: ${answer?.error?.message}`);
    assert.equal(stockOf(phoneId), expected, name);
  }
  const duplicate = await units.insert({ barcode: 'IMEI-4', variant_id: phoneId, store_id: shop.storeId });
  assert.equal(duplicate.error?.code, '23505');
  assert.equal(stockOf(phoneId), 2);

  // Back to quantity tracking: every unit goes, sold ones too; the count stays as the stock.
  const quantityVariant = (await create(shop, { name: 'Plain' }, [variant('PLAIN')])).data.variant_ids[0];
  assert.match((await units.insert({ barcode: 'Q-1', variant_id: quantityVariant, store_id: shop.storeId })).error.message,
    /barcode-tracked variant/);
  assert.equal((await shop.client.from('product_variants').update({ tracking_mode: 'quantity' }).eq('id', phoneId)).error, null);
  assert.equal(superuserSql(`select count(*) from barcode_inventory where variant_id = '${phoneId}'`), '0');
  assert.equal(stockOf(phoneId), 2);
  assert.equal((await shop.client.from('inventory_tracking').update({ stock: 9 }).eq('variant_id', phoneId)).error, null);
  assert.equal(stockOf(phoneId), 9, 'a quantity variant keeps the stock written');
});

test('hostile search or barcode text finds nothing and changes nothing', async () => {
  const shop = await newShop('cathostile');
  await create(shop, { name: 'Phone' }, [phone('PH', ['ABC-123'])]);
  const before = footprint(shop.storeId);
  for (const text of ["%'; drop table barcode_inventory; --", '_%_%', '\\', 'a,b)or(c', '\u0000']) {
    const search = await shop.client.from('barcode_inventory').select('barcode')
      .eq('status', 'available').ilike('barcode', `%${text}%`).order('barcode').limit(50);
    assert.ok(search.error === null || search.status < 500, `${JSON.stringify(text)}: ${search.error?.message}`);
    assert.ok((search.data ?? []).every((row) => row.barcode === 'ABC-123'));
    const exact = await shop.client.from('inventory_view').select('variant_id').eq('barcode', text).limit(1);
    assert.ok(exact.status < 500, JSON.stringify(text));
    assert.deepEqual(exact.data ?? [], []);
  }
  assert.equal(footprint(shop.storeId), before);
});

test('delivery settings and the products that sell without a stock limit', async () => {
  const shop = await newShop('catfulfil');
  const ebook = (await create(shop, { name: 'E-book' }, [variant('EB-1'), variant('EB-2')])).data;
  const course = (await create(shop, { name: 'Course' }, [variant('CO-1')])).data;
  await create(shop, { name: 'Tee' }, [variant('TEE-1')]);
  const set = (productId, kind, config, variants = []) => shop.client.rpc('product_fulfilment_set', {
    p_store_id: shop.storeId, p_product_id: productId, p_kind: kind, p_config: config, p_variants: variants });

  assert.equal((await set(ebook.product_id, 'digital', { download_limit: 3 },
    [{ variant_id: ebook.variant_ids[1], fulfilment_kind: 'service', fulfilment_config: { track_stock: true } }])).error, null);
  assert.equal((await set(course.product_id, 'service', { track_stock: true })).error, null);
  const kinds = Object.fromEntries((await cachedProducts(shop)).map((row) => [row.sku, row.fulfilment_kind]));
  assert.deepEqual(kinds, { 'EB-1': 'digital', 'EB-2': 'service', 'CO-1': 'service', 'TEE-1': 'shipped' });

  const refusals = [
    ['an unknown kind', () => set(ebook.product_id, 'teleport', {}), /Unknown delivery kind/],
    ['a product id as a variant id', () => set(ebook.product_id, 'digital', {}, [{ variant_id: ebook.product_id, fulfilment_kind: null }]),
     /was a product id passed instead of a variant id/],
    ['another product\'s variant', () => set(ebook.product_id, 'digital', {}, [{ variant_id: course.variant_ids[0] }]),
     /No product variant found/],
  ];
  for (const [name, call, message] of refusals) {
    assert.match((await call()).error?.message ?? '', message, name);
  }
  assert.equal(superuserSql(`select fulfilment_config::text from products where id = '${ebook.product_id}'`),
    '{"download_limit": 3}', 'a refused change leaves the settings');

  const saleId = superuserSql(`insert into sales (store_id, total, subtotal_before_tax, tax_amount, payment_method)
                               values ('${shop.storeId}', 30, 30, 0, 'cash') returning id`);
  superuserSql(`insert into sale_items (sale_id, store_id, inventory_id, quantity, price, subtotal)
                values ('${saleId}', '${shop.storeId}', '${ebook.variant_ids[0]}', 2, 10, 20),
                       ('${saleId}', '${shop.storeId}', '${ebook.variant_ids[1]}', 1, 10, 10)`);
  const { data, error } = await shop.client.rpc('untracked_products_sold_today', { p_store_id: shop.storeId });
  assert.equal(error, null, error?.message);
  assert.deepEqual(data, [{ product_id: ebook.product_id, sold_today: 3 }]);
});

test('the catalog cache shows every write after a refresh, and only to members of the store', async () => {
  const shop = await newShop('catcache');
  const stranger = await newShop('catcachestranger');
  const cashier = await newMember('catcachecash', shop.storeId, 'cashier');
  const made = (await create(shop, { name: 'Lamp' }, [variant('LAMP', { price: 30 })])).data;
  await create(shop, { name: 'Hidden' }, [variant('HIDDEN', { is_active: false }), variant('SHOWN')]);
  const inactive = (await create(shop, { name: 'Off' }, [variant('OFF')])).data;
  superuserSql(`update products set is_active = false where id = '${inactive.product_id}'`);

  const writes = [
    ['price', () => shop.client.rpc('update_product_with_variants', { p_store_id: shop.storeId,
      p_product: { id: made.product_id }, p_variants: [{ id: made.variant_ids[0], price: 31 }] }), (row) => row.price === 31],
    ['stock', () => shop.client.from('inventory_tracking').update({ stock: 44 }).eq('variant_id', made.variant_ids[0]),
     (row) => row.stock === 44],
    ['name', () => shop.client.from('products').update({ name: 'Desk Lamp' }).eq('id', made.product_id),
     (row) => row.name === 'Desk Lamp'],
  ];
  for (const [name, write, shows] of writes) {
    assert.equal((await write()).error, null, name);
    const refresh = await catalog(shop.token, { storeId: shop.storeId, resource: 'products', mode: 'refresh' });
    assert.equal(refresh.status, 200, name);
    const row = (await cachedProducts(shop)).find((entry) => entry.variant_id === made.variant_ids[0]);
    assert.ok(shows(row), `${name}: ${JSON.stringify(row)}`);
  }
  assert.deepEqual((await cachedProducts(shop)).map((row) => row.sku).sort(), ['LAMP', 'SHOWN'],
    'only active variants of active, live products');
  // Compressed for a client that takes gzip, the same rows either way.
  const get = { storeId: shop.storeId, resource: 'products', mode: 'get' };
  const [compressed, plain, refused] = await Promise.all(['gzip, deflate', 'identity', 'gzip;q=0']
    .map((encoding) => catalog(shop.token, get, shop.storeId, encoding)));
  assert.deepEqual([compressed.encoding, plain.encoding, refused.encoding], ['gzip', null, null]);
  assert.deepEqual(compressed.json, plain.json);
  const cashierView = await catalog(cashier.token, { storeId: shop.storeId, resource: 'products', mode: 'get' });
  assert.equal(cashierView.status, 200);
  assert.equal(cashierView.json.data.length, 2);

  const refusals = [
    ['the store in both', { storeId: shop.storeId }, shop.storeId, 403],
    ['the store in the header only', {}, shop.storeId, 403],
    ['the store in the body, the stranger\'s own in the header', { storeId: shop.storeId }, stranger.storeId, 400],
    ['the stranger\'s own in the body, the store in the header', { storeId: stranger.storeId }, shop.storeId, 400],
  ];
  for (const [name, body, header, status] of refusals) {
    for (const mode of ['get', 'refresh']) {
      const answer = await catalog(stranger.token, { resource: 'products', mode, ...body }, header);
      assert.equal(answer.status, status, `${name} (${mode})`);
      assert.doesNotMatch(JSON.stringify(answer.json), /LAMP|Lamp/, name);
    }
  }
});

test('an image upload address takes one image of the size and type it was made for, then serves it', async () => {
  const shop = await newShop('catupload');
  const stranger = await newShop('catuploadstranger');
  const png = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.alloc(200, 7)]);
  const presign = (body, token = shop.token) => api('/functions/v1/r2-presigned-url', {
    method: 'POST', token, body: { scope: 'product-images', owner_id: shop.storeId, filename: 'tee.png',
                                   content_type: 'image/png', file_size: png.length, ...body } });
  const put = (url, bytes, type = 'image/png') => fetch(url, { method: 'PUT', headers: { 'content-type': type }, body: bytes });

  const refusals = [
    ['an SVG', { content_type: 'image/svg+xml' }, 400, 'invalid_content_type'],
    ['HTML', { content_type: 'text/html' }, 400, 'invalid_content_type'],
    ['a PDF as a product image', { content_type: 'application/pdf' }, 400, 'invalid_content_type'],
    ['no size', { file_size: undefined }, 400, 'invalid_file_size'],
    ['a size as text', { file_size: '200' }, 400, 'invalid_file_size'],
    ['11 MB', { file_size: 11 * 1024 * 1024 }, 413, 'file_too_large'],
    ['an unknown scope', { scope: '../../etc' }, 400, 'invalid_scope'],
    ['another store', { owner_id: stranger.storeId }, 403, 'not_a_member'],
  ];
  for (const [name, body, status, code] of refusals) {
    const answer = await presign(body);
    assert.equal(answer.status, status, `${name}: ${answer.text}`);
    assert.match(answer.text, new RegExp(code), name);
  }

  const given = await presign({});
  assert.equal(given.status, 200, given.text);
  const { presigned_url: presignedUrl, public_url: publicUrl } = given.json;
  assert.ok(publicUrl.startsWith(`${baseUrl}/storage/v1/object/public/store-assets/${shop.storeId}/product-images/`));
  const badPuts = [
    ['a longer file', Buffer.concat([png, Buffer.alloc(1)]), 'image/png', 413],
    ['another type', png, 'image/jpeg', 415],
    ['HTML named PNG', Buffer.from('<html><script>alert(1)</script></html>'.padEnd(png.length)), 'image/png', 415],
  ];
  for (const [name, bytes, type, status] of badPuts) {
    assert.equal((await put(presignedUrl, bytes, type)).status, status, name);
  }
  assert.equal((await put(presignedUrl.replace(/token=.{8}/, 'token=AAAAAAAA'), png)).status, 400, 'a forged token');
  assert.equal((await fetch(publicUrl)).status, 404, 'nothing stored by the refused uploads');

  assert.equal((await put(presignedUrl, png)).status, 200);
  const served = await fetch(publicUrl);
  assert.equal(served.status, 200);
  assert.deepEqual(Buffer.from(await served.arrayBuffer()), png);
  assert.equal((await put(presignedUrl, png)).status, 409, 'the address stores one file only');
});
