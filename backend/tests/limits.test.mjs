// Request ceilings and the test-control switch, on gateways of their own (the shared one runs
// with generous ceilings and the controls on): reads counted per client address, writes per
// signed-in person, sign-in and code tries per address and e-mail, anonymous error reports
// per address; 429 with "retry-after" in seconds in each service's error shape.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import http from 'node:http';
import { createClient, FunctionsHttpError } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { anonKey, api, demoStoreId, newOwnerWithStore, owner, signIn, startGateway, superuserSql } from './stack.mjs';

const ownerToken = (await signIn(owner)).access_token;
const other = await newOwnerWithStore('limitstore');

async function call(url, path, { method = 'GET', token = ownerToken, headers = {}, body } = {}) {
  const response = await fetch(url + path, { method, body: body === undefined ? undefined : JSON.stringify(body),
    headers: { apikey: anonKey, authorization: `Bearer ${token}`, 'content-type': 'application/json', ...headers } });
  const text = await response.text();
  return { status: response.status, retryAfter: response.headers.get('retry-after'), json: text ? JSON.parse(text) : undefined };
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

    // Writes: counted per person; another person still has their allowance.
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

// A POST from a chosen loopback source address (127.0.0.x), so that tests can tell counts
// per client address from counts per e-mail address.
function postFrom(url, sourceAddress, path, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request(url + path, {
      method: 'POST', localAddress: sourceAddress,
      headers: { apikey: anonKey, 'content-type': 'application/json', ...headers },
    }, (response) => {
      let text = '';
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, json: text ? JSON.parse(text) : undefined }));
    });
    request.on('error', reject);
    request.end(JSON.stringify(body));
  });
}

test('writes count per signed-in person: a fresh store header gives no fresh bucket, a stranger spends only their own', async () => {
  const gateway = await startGateway(['--rate-writes-per-minute', '2']);
  try {
    const write = (token, store) => call(gateway.url, '/rest/v1/rpc/is_store_code_available', {
      method: 'POST', token, headers: { 'x-store-context': store }, body: { p_code: 'ZZZZZZ' } });
    // The stranger names the victim's store (and then made-up ones) until refused.
    assert.equal((await write(other.token, demoStoreId)).status, 200);
    assert.equal((await write(other.token, randomUUID())).status, 200);
    const refused = await write(other.token, randomUUID());
    assert.equal(refused.status, 429);
    assert.equal(refused.json.code, 'rate_limited');
    const viaFunction = await call(gateway.url, '/functions/v1/settings-cache', {
      method: 'POST', token: other.token, body: { storeId: randomUUID(), mode: 'refresh' } });
    assert.equal(viaFunction.status, 429, 'another store id in a function body is no way round');
    // The victim store's own people still have their whole allowance.
    assert.equal((await write(ownerToken, demoStoreId)).status, 200);
    assert.equal((await write(ownerToken, demoStoreId)).status, 200);
    assert.equal((await write(ownerToken, demoStoreId)).status, 429);
  } finally {
    await gateway.stop();
  }
});

test('sign-in tries count per client address and per e-mail, whatever the headers', async () => {
  const gateway = await startGateway(['--rate-sign-ins-per-minute', '3']);
  try {
    const signInFrom = (source, email, password, store = randomUUID()) => postFrom(gateway.url, source,
      '/auth/v1/token?grant_type=password', { email, password }, { 'x-store-context': store });
    // Guessing one person's password from three addresses: the e-mail's bucket runs out.
    assert.equal((await signInFrom('127.0.0.2', owner.email, 'guess-1')).status, 400);
    assert.equal((await signInFrom('127.0.0.3', owner.email, 'guess-2')).status, 400);
    assert.equal((await signInFrom('127.0.0.4', owner.email, 'guess-3')).status, 400);
    const guessed = await signInFrom('127.0.0.5', owner.email, owner.password);
    assert.equal(guessed.status, 429, 'not even the right password passes while the e-mail is over its ceiling');
    assert.equal(guessed.json.code, 'over_request_rate_limit');
    const encodedGrant = await postFrom(gateway.url, '127.0.0.7', '/auth/v1/token?grant_type=%70assword',
      { email: owner.email, password: owner.password });
    assert.equal(encodedGrant.status, 429, 'the grant type is read decoded, as the endpoint reads it');
    // Guessing many people's passwords from one address: the address's bucket runs out.
    for (let i = 0; i < 3; i += 1) {
      assert.equal((await signInFrom('127.0.0.6', `nobody${i}@example.test`, 'guess')).status, 400);
    }
    assert.equal((await signInFrom('127.0.0.6', 'nobody9@example.test', 'guess')).status, 429);
    // Code verification counts on the same ceiling.
    const codes = (source) => postFrom(gateway.url, source, '/functions/v1/merchant-signup-verify',
      { action: 'verify', email: 'codes@example.test', code: '000000' });
    for (let i = 0; i < 3; i += 1) assert.notEqual((await codes(`127.0.0.${10 + i}`)).status, 429);
    assert.equal((await codes('127.0.0.13')).status, 429);
  } finally {
    await gateway.stop();
  }
});

test('anonymous error reports have a ceiling of their own and a size cap', async () => {
  const gateway = await startGateway(['--rate-anonymous-reports-per-minute', '2']);
  try {
    const report = (token) => call(gateway.url, '/rest/v1/rpc/log_system_error', {
      method: 'POST', token, body: { p_source: 'limits.test', p_message: 'ceiling' } });
    assert.equal((await report(anonKey)).status, 200);
    assert.equal((await report(anonKey)).status, 200);
    const refused = await report(anonKey);
    assert.equal(refused.status, 429);
    assert.equal(refused.json.code, 'rate_limited');
    assert.equal((await report(ownerToken)).status, 200, 'a signed-in person reports on their own allowance');
  } finally {
    await gateway.stop();
  }
  const marker = `oversized-${randomUUID()}`;
  const oversized = await api('/rest/v1/rpc/log_system_error', {
    method: 'POST', body: { p_source: 'limits.test', p_message: marker, p_detail: { blob: 'x'.repeat(5000) } } });
  assert.equal(oversized.status, 413, oversized.text);
  assert.equal(oversized.json.message, 'payload_too_large');
  assert.equal(superuserSql(`select count(*) from system_error_logs where message = '${marker}'`), '0');
  const small = await api('/rest/v1/rpc/log_system_error', {
    method: 'POST', body: { p_source: 'limits.test', p_message: marker, p_detail: { blob: 'x'.repeat(1000) } } });
  assert.equal(small.status, 200, small.text);
  assert.equal(superuserSql(`select count(*) from system_error_logs where message = '${marker}'`), '1');
});
