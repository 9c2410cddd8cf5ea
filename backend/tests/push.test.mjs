// "push-notifications" through the official client: a browser subscription and a device token
// kept, listed, tested and dropped, for the signed-in person only, and bad bodies refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { anonKey, baseUrl, cashier, demoStoreId, newOwnerWithStore, owner, signedInClient } from './stack.mjs';

async function side(account) {
  const client = await signedInClient(account);
  const { data } = await client.auth.getUser();
  return { client, userId: data.user.id };
}

const ownerSide = await side(owner);
const cashierSide = await side(cashier);

// Calls the function as `side`; answers { status, body }.
async function push(side, body) {
  const { data, error } = await side.client.functions.invoke('push-notifications', { body });
  if (!error) return { status: 200, body: data };
  return { status: error.context.status, body: await error.context.json() };
}

const browserSubscription = (endpoint) => ({
  endpoint,
  keys: { p256dh: 'BNc3cW1hcnQtdGVzdC1rZXk', auth: 'dGVzdC1hdXRo' },
});

test('subscriptions are kept per person and store, listed, tested and dropped', async () => {
  const me = { userId: ownerSide.userId, storeId: demoStoreId };
  const token = `device-${Date.now()}`;
  const endpoint = `https://push.example.test/send/${Date.now()}`;
  for (const subscription of [{ deviceToken: token, platform: 'android' }, browserSubscription(endpoint)]) {
    const stored = await push(ownerSide, { action: 'subscribe', ...me, subscription, userAgent: 'test agent' });
    assert.deepEqual(stored, { status: 200, body: { success: true } });
  }
  // The same subscription again replaces the row rather than adding one.
  assert.equal((await push(ownerSide, { action: 'subscribe', ...me, subscription: browserSubscription(endpoint) })).status, 200);

  const status = await push(ownerSide, { action: 'status', ...me });
  assert.equal(status.status, 200);
  assert.ok(status.body.fcm.deviceTokens.includes(token));
  const cashierStatus = await push(cashierSide, { action: 'status', userId: cashierSide.userId, storeId: demoStoreId });
  assert.ok(!cashierStatus.body.fcm.deviceTokens.includes(token), 'one person sees another\'s devices');

  const testBody = (data) => ({ storeId: demoStoreId, type: 'new_order',
    data: { userId: ownerSide.userId, title: 'Test', body: 'Notifications are working', orderId: 'TEST-001',
            orderAmount: 12500, customerName: 'Test Customer', ...data } });
  assert.deepEqual(await push(ownerSide, testBody({ deviceToken: token })), { status: 200, body: { success: true, sent: 1 } });

  const dropped = await push(ownerSide, { action: 'unsubscribe', ...me, subscription: { deviceToken: token } });
  assert.deepEqual(dropped.body, { success: true, removed: 1 });
  assert.ok(!(await push(ownerSide, { action: 'status', ...me })).body.fcm.deviceTokens.includes(token));
  assert.equal((await push(ownerSide, testBody({ deviceToken: token }))).body.error.code, 'no_subscriptions');

  // Without a subscription, unsubscribing drops everything of the person in the store.
  assert.ok((await push(ownerSide, { action: 'unsubscribe', ...me })).body.removed >= 1);
  assert.equal((await push(ownerSide, testBody({}))).body.error.code, 'no_subscriptions');
});

test('bad bodies and other people are refused', async () => {
  const outsider = await newOwnerWithStore('pushstranger');
  const mine = { userId: ownerSide.userId, storeId: demoStoreId };
  const cases = [
    { what: 'no action or type', body: { ...mine }, status: 400, code: 'missing_required_fields' },
    { what: 'an unknown action', body: { action: 'broadcast', ...mine }, status: 400, code: 'invalid_action' },
    { what: 'no userId', body: { action: 'status', storeId: demoStoreId }, status: 400, code: 'missing_required_fields' },
    { what: 'someone else', body: { action: 'status', userId: cashierSide.userId, storeId: demoStoreId }, status: 403, code: 'forbidden' },
    { what: 'a test for someone else', body: { storeId: demoStoreId, type: 'new_order', data: { userId: cashierSide.userId } }, status: 403, code: 'forbidden' },
    { what: 'a store of another owner', body: { action: 'status', userId: ownerSide.userId, storeId: outsider.store.id }, status: 403, code: 'not_a_member' },
    { what: 'no subscription', body: { action: 'subscribe', ...mine }, status: 400, code: 'missing_required_fields' },
    { what: 'token and endpoint both', body: { action: 'subscribe', ...mine, subscription: { deviceToken: 't', ...browserSubscription('https://p.example.test/1') } }, status: 400, code: 'invalid_subscription' },
    { what: 'an endpoint that is not https', body: { action: 'subscribe', ...mine, subscription: browserSubscription('http://p.example.test/1') }, status: 400, code: 'invalid_subscription' },
    { what: 'keys missing', body: { action: 'subscribe', ...mine, subscription: { endpoint: 'https://p.example.test/1' } }, status: 400, code: 'invalid_subscription' },
    { what: 'a subscription that is a text', body: { action: 'subscribe', ...mine, subscription: 'x' }, status: 400, code: 'invalid_subscription' },
  ];
  for (const { what, body, status, code } of cases) {
    const answer = await push(ownerSide, body);
    assert.equal(answer.status, status, what);
    assert.equal(answer.body.error.code, code, what);
  }
  const anonymous = createClient(baseUrl, anonKey, {
    auth: { persistSession: false }, realtime: { transport: WebSocket },
  });
  const { error } = await anonymous.functions.invoke('push-notifications', { body: { action: 'status', ...mine } });
  assert.equal(error.context.status, 401);
});
