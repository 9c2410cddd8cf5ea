// The side services the client reaches at their own addresses: the catalog cache, the store
// information cache, the tax paths and the exchange rates; and the client build settings.
// An unknown store answers like another person's (403), so store ids cannot be probed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { anonKey, api, baseUrl, demoStoreId, env, newOwnerWithStore, owner, cashier, signIn,
         signToken } from './stack.mjs';

const ownerToken = (await signIn(owner)).access_token;
const cashierToken = (await signIn(cashier)).access_token;
const outsider = await newOwnerWithStore('svcstranger');

function service(path, { token, storeHeader, body, method = 'POST' } = {}) {
  const headers = { 'content-type': 'application/json' };
  if (token !== undefined) headers['x-auth-token'] = token;
  if (storeHeader !== undefined) headers['x-store-id'] = storeHeader;
  return fetch(baseUrl + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) })
    .then(async (response) => ({ status: response.status, json: await response.json() }));
}
const catalog = (body, options = {}) => service('/svc/catalog-cache',
  { token: ownerToken, storeHeader: demoStoreId, body, ...options });

test('the catalog cache answers every resource, and a get after a write shows the write', async () => {
  const products = await catalog({ storeId: demoStoreId, resource: 'products', mode: 'get' });
  assert.equal(products.status, 200);
  const cola = products.json.data.find((row) => row.sku === 'COLA-500');
  assert.ok(cola, 'the seeded variant is listed');
  for (const column of ['id', 'product_id', 'variant_id', 'name', 'price', 'stock', 'threshold',
                        'tracking_mode', 'barcode', 'variant_attributes', 'fulfilment_kind', 'category_name']) {
    assert.ok(column in cola, column);
  }
  assert.equal(cola.id, cola.product_id);

  const stock = cola.stock + 7;
  const written = await api(`/rest/v1/inventory_tracking?variant_id=eq.${cola.variant_id}`, {
    method: 'PATCH', token: ownerToken, store: demoStoreId, body: { stock } });
  assert.equal(written.status, 204, written.text);
  assert.equal((await catalog({ storeId: demoStoreId, resource: 'products', mode: 'refresh' })).status, 200);
  const after = await catalog({ storeId: demoStoreId, resource: 'products', mode: 'get' });
  assert.equal(after.json.data.find((row) => row.sku === 'COLA-500').stock, stock);

  for (const resource of ['products_online', 'categories', 'subcategories', 'specifications', 'currencies']) {
    const answer = await catalog({ storeId: demoStoreId, resource, mode: 'get' });
    assert.equal(answer.status, 200, resource);
    assert.ok(Array.isArray(answer.json.data), resource);
  }
  const categories = await catalog({ storeId: demoStoreId, resource: 'categories', mode: 'get' });
  assert.ok(categories.json.data.some((row) => row.name === 'Snacks'));
  const currency = await catalog({ storeId: demoStoreId, resource: 'default_currency', mode: 'get' });
  assert.equal(currency.json.data.length, 1);
  assert.equal(currency.json.data[0].is_default, true);
  const asCashier = await catalog({ storeId: demoStoreId, resource: 'products', mode: 'get' }, { token: cashierToken });
  assert.equal(asCashier.json.data.length, products.json.data.length);
});

test('the catalog cache refuses bad tokens, stores and requests', async () => {
  const forged = signToken({ sub: 'x', role: 'authenticated', exp: 9999999999 }, { secret: 'not-the-secret-but-long-enough-32' });
  const expired = signToken({ sub: 'x', role: 'authenticated', exp: 1 });
  const get = { storeId: demoStoreId, resource: 'products', mode: 'get' };
  const cases = [
    { what: 'no token', options: { token: undefined }, body: get, status: 401, code: 'invalid_token' },
    { what: 'the anonymous key', options: { token: anonKey }, body: get, status: 401, code: 'invalid_token' },
    { what: 'a forged token', options: { token: forged }, body: get, status: 401, code: 'invalid_token' },
    { what: 'an expired token', options: { token: expired }, body: get, status: 401, code: 'invalid_token' },
    { what: 'another store', options: { token: outsider.token }, body: get, status: 403, code: 'not_a_member' },
    { what: 'a missing store', options: { storeHeader: undefined }, body: { resource: 'products', mode: 'get' }, status: 400, code: 'missing_store' },
    { what: 'an unknown store', options: { storeHeader: undefined }, body: { ...get, storeId: '5d000000-0000-4000-8000-00000000ffff' }, status: 403, code: 'not_a_member' },
    { what: 'a store id that is none', options: { storeHeader: undefined }, body: { ...get, storeId: 'DEMO01' }, status: 400, code: 'invalid_store' },
    { what: 'disagreeing stores', options: { storeHeader: outsider.store.id }, body: get, status: 400, code: 'store_mismatch' },
    { what: 'an unknown resource', options: {}, body: { ...get, resource: 'orders' }, status: 400, code: 'unknown_resource' },
    { what: 'an unknown mode', options: {}, body: { ...get, mode: 'warm' }, status: 400, code: 'invalid_mode' },
  ];
  for (const { what, options, body, status, code } of cases) {
    const answer = await catalog(body, options);
    assert.equal(answer.status, status, `${what}: ${JSON.stringify(answer.json)}`);
    assert.equal(answer.json.error, code, what);
  }
});

test('the store information cache refresh checks the caller and the store', async () => {
  const path = '/svc/store-info/v1/store/info/cache/refresh';
  const cases = [
    { token: ownerToken, status: 200 },
    { token: cashierToken, status: 200 },
    { token: outsider.token, status: 403 },
    { token: 'not-a-token', status: 401 },
  ];
  for (const { token, status } of cases) {
    const answer = await service(path, { token, body: { storeId: demoStoreId } });
    assert.equal(answer.status, status, token.slice(0, 12));
  }
});

test('the tax paths quote and reverse tax per line in exact cents', async () => {
  const lines = [
    { quantity: 2, amount: 199.99, item_code: 'p1', category_name: 'Snacks', description: 'Crisps' },
    { quantity: 1, amount: 50, item_code: 'p2', category_name: 'Medicine', description: 'Plasters' },
    { quantity: 3, amount: 0.35, item_code: 'p3', category_name: 'Snacks', description: 'Sweets' },
  ];
  const quote = await service('/svc/platform/v1/tax/resolve', { token: ownerToken, storeHeader: demoStoreId,
    body: { store_id: demoStoreId, ship_to: { line1: '1 Moi Ave', country: 'Kenya' }, lines, customer_code: 'WALKIN', mode: 'quote' } });
  assert.equal(quote.status, 200, JSON.stringify(quote.json));
  assert.equal(quote.json.tax_source, 'extension');
  // 16% of 199.99 = 31.9984 → 32.00; medicine is zero-rated; 16% of 0.35 = 0.056 → 0.06.
  assert.equal(quote.json.tax_amount, 32.06);
  assert.deepEqual(quote.json.breakdown.lines.map((line) => line.tax), [32, 0, 0.06]);

  const refund = await service('/svc/platform/v1/tax/refund', { token: ownerToken, storeHeader: demoStoreId,
    body: { store_id: demoStoreId, ship_to: { country: 'KE' }, lines: [{ quantity: 1, amount: 199.99, item_code: 'RET-1' }],
            customer_code: 'WALKIN', doc_code: 'return:r1', original_doc_code: 'pos:s1', engine: 'extension' } });
  assert.equal(refund.status, 200);
  assert.equal(refund.json.tax_amount, -32);
  assert.equal(refund.json.doc_code, 'return:r1');

  const cases = [
    { what: 'an unknown country', body: { store_id: demoStoreId, ship_to: { country: 'Atlantis' }, lines }, status: 422, code: 'unsupported_country' },
    { what: 'no lines', body: { store_id: demoStoreId, ship_to: { country: 'KE' }, lines: [] }, status: 422, code: 'invalid_request' },
    { what: 'a line without an amount', body: { store_id: demoStoreId, ship_to: { country: 'KE' }, lines: [{ quantity: 1 }] }, status: 422, code: 'invalid_request' },
    { what: 'another store', token: outsider.token, body: { store_id: demoStoreId, ship_to: { country: 'KE' }, lines }, status: 403, code: 'not_a_member' },
    { what: 'no token', token: '', body: { store_id: demoStoreId, ship_to: { country: 'KE' }, lines }, status: 401, code: 'invalid_token' },
  ];
  for (const { what, token = ownerToken, body, status, code } of cases) {
    const answer = await service('/svc/platform/v1/tax/resolve', { token, body });
    assert.equal(answer.status, status, what);
    assert.equal(answer.json.error, code, what);
  }
  const noDocument = await service('/svc/platform/v1/tax/refund', { token: ownerToken,
    body: { store_id: demoStoreId, ship_to: { country: 'KE' }, lines } });
  assert.equal(noDocument.status, 422);
});

test('the exchange-rate service converts the seeded rates to any known base', async () => {
  const usd = await service('/svc/rates/v6/latest/USD', { method: 'GET' });
  assert.equal(usd.status, 200);
  assert.equal(usd.json.result, 'success');
  assert.equal(usd.json.base_code, 'USD');
  assert.equal(usd.json.rates.USD, 1);
  assert.equal(usd.json.rates.KES, 129.5);
  const kes = await service('/svc/rates/v6/latest/kes', { method: 'GET' });
  assert.equal(kes.json.base_code, 'KES');
  assert.equal(kes.json.rates.KES, 1);
  assert.equal(kes.json.rates.USD, 0.007722);
  for (const code of ['XYZ', 'US1', 'USDX']) {
    const unknown = await service(`/svc/rates/v6/latest/${code}`, { method: 'GET' });
    assert.equal(unknown.status, 404, code);
    assert.deepEqual(unknown.json, { result: 'error', 'error-type': 'unsupported-code' }, code);
  }
});

test('qm-backend prints the client build settings for a public address', () => {
  const printed = JSON.parse(execFileSync(env.QM_TEST_BACKEND, ['--settings', `${env.QM_TEST_CLUSTER}/settings.env`,
    '--print-client-settings', '--public-url', 'http://192.0.2.7:5000/'], { encoding: 'utf8' }));
  assert.deepEqual(printed, {
    backendUrl: 'http://192.0.2.7:5000',
    anonKey,
    catalogCacheUrl: 'http://192.0.2.7:5000/svc/catalog-cache',
    storeInfoCacheUrl: 'http://192.0.2.7:5000/svc/store-info',
    platformApiUrl: 'http://192.0.2.7:5000/svc/platform',
    exchangeRateUrl: 'http://192.0.2.7:5000/svc/rates',
    pushPublicKey: '',
    updateEndpoint: 'https://downloads.quillmart.com/apps/desktop/latest.json',
    updatePublicKey: '',
    appIdentifier: 'com.quillmart.desktop',
  });
});
