// Request ceilings and the test-control switch, on gateways of their own (the shared one runs
// with generous ceilings and the controls on): reads counted per client address, writes per
// store, 429 with "retry-after" in seconds in each service's error shape.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createClient, FunctionsHttpError } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { anonKey, demoStoreId, newOwnerWithStore, owner, signIn, startGateway } from './stack.mjs';

const ownerToken = (await signIn(owner)).access_token;
const other = await newOwnerWithStore('limitstore');

async function call(url, path, { method = 'GET', token = ownerToken, headers = {}, body } = {}) {
  const response = await fetch(url + path, { method, body: body === undefined ? undefined : JSON.stringify(body),
    headers: { apikey: anonKey, authorization: `Bearer ${token}`, 'content-type': 'application/json', ...headers } });
  return { status: response.status, retryAfter: response.headers.get('retry-after'), json: await response.json() };
}

test('over a ceiling the gateway answers 429 with retry-after, in each service shape', async () => {
  const gateway = await startGateway(['--rate-reads-per-minute', '2', '--rate-writes-per-minute', '2']);
  try {
    // Reads: two pass, the third from the same address is refused whatever service it asks.
    for (let i = 0; i < 2; i += 1) {
      assert.equal((await call(gateway.url, '/rest/v1/products?select=id&limit=1', { headers: { 'x-store-context': demoStoreId } })).status, 200);
    }
    const readCases = [
      { path: '/rest/v1/products?select=id', code: (json) => json.code },
      { path: `/storage/v1/object/public/store-assets/${demoStoreId}/x.png`, code: (json) => json.error },
      { path: '/svc/rates/v6/latest/USD', code: (json) => json.error },
    ];
    for (const { path, code } of readCases) {
      const refused = await call(gateway.url, path);
      assert.equal(refused.status, 429, path);
      assert.match(refused.retryAfter, /^[1-9][0-9]*$/, path);
      assert.ok(Number(refused.retryAfter) <= 30, `one read comes back within 30 s at 2 a minute: ${path}`);
      assert.equal(code(refused.json), 'rate_limited', path);
    }

    // Writes: counted per store; another store still has its allowance.
    const settings = (storeId, token = ownerToken) => call(gateway.url, '/functions/v1/settings-cache',
      { method: 'POST', token, body: { storeId, mode: 'refresh' } });
    assert.equal((await settings(demoStoreId)).status, 200);
    assert.equal((await settings(demoStoreId)).status, 200);
    const refused = await settings(demoStoreId);
    assert.equal(refused.status, 429);
    assert.deepEqual(Object.keys(refused.json.error).sort(), ['code', 'message']);
    assert.equal(refused.json.error.code, 'rate_limited');
    assert.equal((await settings(other.store.id, other.token)).status, 200);

    const client = createClient(gateway.url, anonKey, {
      auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: WebSocket },
      global: { headers: { authorization: `Bearer ${ownerToken}` } },
    });
    const viaClient = await client.functions.invoke('settings-cache', { body: { storeId: demoStoreId } });
    assert.ok(viaClient.error instanceof FunctionsHttpError);
    assert.equal(viaClient.error.context.status, 429);
    assert.equal((await viaClient.error.context.json()).error.code, 'rate_limited');
  } finally {
    await gateway.stop();
  }
});

test('without the test setting the sandbox refuses its test controls', async () => {
  const gateway = await startGateway();
  try {
    const sandbox = (body) => call(gateway.url, '/functions/v1/payment-sandbox',
      { method: 'POST', body: { storeId: demoStoreId, ...body } });
    const started = await sandbox({ action: 'start', provider: 'mpesa', amount: 100 });
    assert.equal(started.status, 200);
    for (const action of ['confirm', 'fail', 'timeout']) {
      const refused = await sandbox({ action, id: started.json.id });
      assert.equal(refused.status, 403, action);
      assert.equal(refused.json.error, 'test_controls_disabled', action);
    }
    assert.equal((await sandbox({ action: 'status', id: started.json.id })).json.status, 'pending');
  } finally {
    await gateway.stop();
  }
});
