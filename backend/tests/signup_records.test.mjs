// What owner registration records beside the store (first-touch attribution, marketing
// consent) and the storefront address of the "Create" menu, through the official client.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { anonKey, baseUrl, cashier, demoStoreId, newOwnerWithStore, owner, superuserSql } from './stack.mjs';

async function signedInClient(credentials, store) {
  const client = createClient(baseUrl, anonKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: WebSocket },
    global: { headers: store ? { 'x-store-context': store } : {} },
  });
  const { error } = await client.auth.signInWithPassword(credentials);
  assert.equal(error, null, `sign-in of ${credentials.email}`);
  return client;
}

const daysAgo = (days) => new Date(Date.now() - days * 86_400_000).toISOString();
const evidence = { form: 'owner_signup', checkbox_text: 'Send me product updates and tips by email',
                   ui_version: '2026-10-16' };

test('an owner records their own first touch once; stale or malformed records are refused', async () => {
  const founder = await newOwnerWithStore('Attributed');
  const client = await signedInClient(founder);
  const userId = founder.session.user.id;

  const refusals = [
    [{ source: 'newsletter' }, 'first_touch_at missing or out of range'],
    [{ first_touch_at: daysAgo(90) }, 'first_touch_at missing or out of range'],
    [{ first_touch_at: 'not a time' }, 'first_touch_at missing or out of range'],
    [['first_touch_at'], 'p_attr must be an object'],
    [{ first_touch_at: daysAgo(1), padding: 'x'.repeat(5000) }, 'p_attr is too large'],
  ];
  for (const [attr, message] of refusals) {
    const { error } = await client.rpc('record_owner_signup_attribution', { p_attr: attr });
    assert.equal(error?.message, message, JSON.stringify(attr).slice(0, 60));
  }

  const first = { first_touch_at: daysAgo(3), source: 'search', landing: '/pricing' };
  assert.equal((await client.rpc('record_owner_signup_attribution', { p_attr: first })).error, null);
  const second = { first_touch_at: daysAgo(1), source: 'ads' };
  assert.equal((await client.rpc('record_owner_signup_attribution', { p_attr: second })).error, null);
  const kept = JSON.parse(superuserSql(
    `select attribution from app.signup_attributions where user_id = '${userId}'`));
  assert.deepEqual(kept, first, 'the first touch stays');
});

test('marketing consent: set for oneself only, read back, every change kept', async () => {
  const founder = await newOwnerWithStore('Consenting');
  const client = await signedInClient(founder);
  const userId = founder.session.user.id;

  assert.deepEqual((await client.rpc('get_my_marketing_consent')).data,
                   { status: 'unknown', source: null, changed_at: null });

  const optIn = await client.rpc('set_owner_marketing_consent', {
    p_owner_id: userId, p_status: 'opted_in', p_source: 'signup', p_evidence: evidence });
  assert.equal(optIn.error, null);
  const optOut = await client.rpc('set_owner_marketing_consent', {
    p_owner_id: userId, p_status: 'opted_out', p_source: 'settings', p_evidence: { surface: 'settings' } });
  assert.equal(optOut.error, null);
  const now = (await client.rpc('get_my_marketing_consent')).data;
  assert.equal(now.status, 'opted_out');
  assert.equal(now.source, 'settings');
  assert.ok(Date.parse(now.changed_at) > Date.now() - 60_000);
  assert.equal(superuserSql(`select string_agg(status || '/' || coalesce(evidence ->> 'form', evidence ->> 'surface'), ',' order by id)
                             from app.marketing_consent_changes where user_id = '${userId}'`),
               'opted_in/owner_signup,opted_out/settings');

  // Another person's consent cannot be set, whatever the caller's role in a shared store.
  const demoOwner = await signedInClient(owner, demoStoreId);
  const forged = await demoOwner.rpc('set_owner_marketing_consent', {
    p_owner_id: userId, p_status: 'opted_in', p_source: 'settings', p_evidence: {} });
  assert.equal(forged.error?.message, 'not_authorized');
  const badInputs = [
    [{ p_status: 'maybe', p_source: 'signup' }, 'p_status must be opted_in or opted_out'],
    [{ p_status: 'opted_in', p_source: 'phone' }, 'p_source must be signup or settings'],
  ];
  for (const [args, message] of badInputs) {
    const { error } = await client.rpc('set_owner_marketing_consent', { p_owner_id: userId, p_evidence: {}, ...args });
    assert.equal(error?.message, message);
  }
  assert.equal((await client.rpc('get_my_marketing_consent')).data.status, 'opted_out');

  const anon = createClient(baseUrl, anonKey, { auth: { persistSession: false }, realtime: { transport: WebSocket } });
  assert.equal((await anon.rpc('get_my_marketing_consent')).error?.code, '42501');
});

test('the storefront address answers members of the store only', async () => {
  const demoCashier = await signedInClient(cashier, demoStoreId);
  const { data, error } = await demoCashier.rpc('resolve_storefront_builder', { p_store_id: demoStoreId });
  assert.equal(error, null);
  assert.equal(data.url, `https://${data.store_code.toLowerCase()}.qm.quillmart.com`);

  const stranger = await signedInClient(await newOwnerWithStore('Stranger'));
  const refused = await stranger.rpc('resolve_storefront_builder', { p_store_id: demoStoreId });
  assert.match(refused.error?.message ?? '', /not authorized for store/);
});
