// Server functions through the official client and raw HTTP: "settings-cache", the payment
// sandbox with its test controls, and the error shapes (object and bare code, relay error for
// an unknown function, 401 for a missing or forged token).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createClient, FunctionsHttpError, FunctionsRelayError } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { anonKey, api, baseUrl, demoStoreId, newOwnerWithStore, owner, signIn, signToken,
         startGateway } from './stack.mjs';

const client = createClient(baseUrl, anonKey, {
  auth: { persistSession: false, autoRefreshToken: false },
  realtime: { transport: WebSocket },
});
assert.equal((await client.auth.signInWithPassword(owner)).error, null);
const ownerToken = (await signIn(owner)).access_token;
const outsider = await newOwnerWithStore('fnstranger');

test('settings-cache answers the store payment settings for get and refresh', async () => {
  for (const mode of ['get', 'refresh']) {
    const { data, error } = await client.functions.invoke('settings-cache', { body: { storeId: demoStoreId, mode } });
    assert.equal(error, null);
    assert.equal(data.data.store_id, demoStoreId);
    assert.equal(typeof data.data.cash_instore, 'boolean');
  }
  const own = await api('/functions/v1/settings-cache', { method: 'POST', token: outsider.token,
    body: { store_id: outsider.store.id, mode: 'get' } });
  assert.equal(own.status, 200, own.text);
});

test('function errors answer the documented shapes', async () => {
  const forged = signToken({ sub: 'x', role: 'authenticated', exp: 9999999999 }, { secret: 'not-the-secret-but-long-enough-32' });
  const cases = [
    { what: 'no store', token: ownerToken, body: { mode: 'get' }, status: 400, code: 'missing_required_fields' },
    { what: 'a bad mode', token: ownerToken, body: { storeId: demoStoreId, mode: 'warm' }, status: 400, code: 'invalid_mode' },
    { what: 'an unknown store', token: ownerToken, body: { storeId: '5d000000-0000-4000-8000-00000000ffff' }, status: 403, code: 'not_a_member' },
    { what: 'a store id that is none', token: ownerToken, body: { storeId: "x' or '1'='1" }, status: 400, code: 'invalid_store' },
    { what: 'another store', token: outsider.token, body: { storeId: demoStoreId }, status: 403, code: 'not_a_member' },
    { what: 'the anonymous key', token: anonKey, body: { storeId: demoStoreId }, status: 401, code: 'not_authenticated' },
    { what: 'a forged token', token: forged, body: { storeId: demoStoreId }, status: 401, code: 'PGRST301' },
    { what: 'a body that is not an object', token: ownerToken, rawBody: '[1]', status: 400, code: 'invalid_request' },
  ];
  for (const { what, token, body, rawBody, status, code } of cases) {
    const response = await api('/functions/v1/settings-cache', { method: 'POST', token, body, rawBody,
      headers: { 'content-type': 'application/json' } });
    assert.equal(response.status, status, what);
    assert.equal(response.json.error.code, code, what);
    assert.equal(typeof response.json.error.message, 'string', what);
  }
  const unknown = await api('/functions/v1/no-such-function', { method: 'POST', token: ownerToken, body: {} });
  assert.equal(unknown.status, 404);
  assert.equal(unknown.headers.get('x-relay-error'), 'true');

  const viaClient = await client.functions.invoke('settings-cache', { body: { storeId: demoStoreId, mode: 'warm' } });
  assert.ok(viaClient.error instanceof FunctionsHttpError);
  assert.equal((await viaClient.error.context.json()).error.code, 'invalid_mode');
  const relay = await client.functions.invoke('no-such-function', { body: {} });
  assert.ok(relay.error instanceof FunctionsRelayError);
});

test('the payment sandbox holds a payment pending until a test control settles it', async () => {
  const sandbox = (body) => client.functions.invoke('payment-sandbox', { body: { storeId: demoStoreId, ...body } });
  const reference = `pos-test-${Date.now()}`;
  const settled = [];
  for (const [action, status] of [['confirm', 'paid'], ['fail', 'failed'], ['timeout', 'expired']]) {
    const started = await sandbox({ action: 'start', provider: 'paystack', reference: `${reference}-${action}`,
                                    amount: 12.5, currency: 'KES' });
    assert.equal(started.error, null);
    assert.equal(started.data.status, 'pending');
    assert.match(started.data.id, /^sbx_[0-9a-f]{24}$/);
    const again = await sandbox({ action: 'start', provider: 'paystack', reference: `${reference}-${action}`, amount: 12.5 });
    assert.equal(again.data.id, started.data.id, 'a repeated reference answers the same payment');
    assert.equal((await sandbox({ action: 'status', id: started.data.id })).data.status, 'pending');
    const moved = await sandbox({ action, id: started.data.id, reason: 'Card declined' });
    assert.equal(moved.error, null);
    assert.equal(moved.data.status, status);
    assert.equal((await sandbox({ action: 'status', id: started.data.id })).data.status, status);
    settled.push(started.data.id);
  }
  assert.equal((await sandbox({ action: 'status', id: settled[1] })).data.failureReason, 'Card declined');

  // Errors come in the bare-code shape.
  const cases = [
    { what: 'settling twice', token: ownerToken, body: { storeId: demoStoreId, action: 'confirm', id: settled[0] }, status: 409, code: 'payment_not_pending' },
    { what: 'another store', token: outsider.token, body: { storeId: outsider.store.id, action: 'status', id: settled[0] }, status: 404, code: 'payment_not_found' },
    { what: 'no amount', token: ownerToken, body: { storeId: demoStoreId, action: 'start', provider: 'stripe' }, status: 400, code: 'invalid_amount' },
    { what: 'a zero amount', token: ownerToken, body: { storeId: demoStoreId, action: 'start', provider: 'stripe', amount: 0 }, status: 400, code: 'invalid_amount' },
    { what: 'an unknown action', token: ownerToken, body: { storeId: demoStoreId, action: 'refund' }, status: 400, code: 'invalid_action' },
  ];
  for (const { what, token, body, status, code } of cases) {
    const response = await api('/functions/v1/payment-sandbox', { method: 'POST', token, body });
    assert.equal(response.status, status, `${what}: ${response.text}`);
    assert.equal(response.json.error, code, what);
    assert.equal(typeof response.json.message, 'string', what);
  }
});

test('sandbox payments belong to their store, count minor units and outlive the gateway', async () => {
  const call = (url, token, body) => fetch(`${url}/functions/v1/payment-sandbox`, {
    method: 'POST', body: JSON.stringify(body),
    headers: { apikey: anonKey, authorization: `Bearer ${token}`, 'content-type': 'application/json' } })
    .then(async (response) => ({ status: response.status, json: await response.json() }));
  const reference = `shared-${Date.now()}`;
  const mine = await call(baseUrl, ownerToken, { storeId: demoStoreId, action: 'start', provider: 'stripe',
                                                reference, amount: 12.34, currency: 'EUR' });
  assert.equal(mine.status, 200, JSON.stringify(mine.json));
  assert.equal(mine.json.amountMinor, 1234);
  assert.equal(mine.json.amount, 12.34);
  // The same reference in another store is another store's payment, never this one.
  const theirs = await call(baseUrl, outsider.token, { storeId: outsider.store.id, action: 'start', provider: 'stripe',
                                                      reference, amount: 1, currency: 'EUR' });
  assert.equal(theirs.status, 200, JSON.stringify(theirs.json));
  assert.notEqual(theirs.json.id, mine.json.id);
  assert.equal(theirs.json.amountMinor, 100);
  assert.equal(theirs.json.storeId, outsider.store.id);

  const amounts = [
    { amount: 500, currency: 'JPY', minor: 500 },
    { amount: 1.234, currency: 'KWD', minor: 1234 },
    { amount: 0.1 + 0.2, currency: 'USD', minor: 30 },
  ];
  for (const { amount, currency, minor } of amounts) {
    const started = await call(baseUrl, ownerToken, { storeId: demoStoreId, action: 'start', provider: 'stripe',
                                                     reference: `${reference}-${currency}`, amount, currency });
    assert.equal(started.json.amountMinor, minor, currency);
  }
  for (const [amount, currency] of [[12.345, 'EUR'], [1.5, 'JPY'], [-1, 'EUR'], [1e300, 'EUR']]) {
    const refused = await call(baseUrl, ownerToken, { storeId: demoStoreId, action: 'start', provider: 'stripe',
                                                     reference: `${reference}-bad`, amount, currency });
    assert.equal(refused.status, 400, `${amount} ${currency}`);
    assert.equal(refused.json.error, 'invalid_amount');
  }

  // A payment started on one gateway is still pending after it stops, and settles elsewhere.
  const gateway = await startGateway(['--test-controls']);
  let pending;
  try {
    pending = await call(gateway.url, ownerToken, { storeId: demoStoreId, action: 'start', provider: 'mpesa',
                                                   reference: `${reference}-restart`, amount: 50, currency: 'KES' });
    assert.equal(pending.status, 200, JSON.stringify(pending.json));
  } finally {
    await gateway.stop();
  }
  const after = await call(baseUrl, ownerToken, { storeId: demoStoreId, action: 'status', id: pending.json.id });
  assert.equal(after.json.status, 'pending');
  assert.equal(after.json.amountMinor, 5000);
  const paid = await call(baseUrl, ownerToken, { storeId: demoStoreId, action: 'confirm', id: pending.json.id });
  assert.equal(paid.json.status, 'paid');
});
