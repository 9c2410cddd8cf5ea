// The official platform client against the stand-in: every query form the product uses,
// and the auth flows (password, refresh, user update, second factor, sign-out).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { anonKey, baseUrl, cashier, demoStoreId, owner, totp } from './stack.mjs';

function newClient(store = demoStoreId) {
  return createClient(baseUrl, anonKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: WebSocket },
    global: { headers: { 'x-client-info': 'quillmart', ...(store ? { 'x-store-context': store } : {}) } },
  });
}

const client = newClient();
const signedIn = await client.auth.signInWithPassword(owner);
assert.equal(signedIn.error, null);

const skus = (data) => data.map((row) => row.sku);

test('selects with aliased, hinted and inner embeds', async () => {
  const { data, error } = await client.from('products')
    .select('name, category:categories(name), variants:product_variants!inner(sku, inventory:inventory_tracking(stock))')
    .eq('variants.sku', 'CRISPS-CHILI');
  assert.equal(error, null);
  assert.deepEqual(data, [{ name: 'Potato Crisps 150 g', category: { name: 'Snacks' },
                            variants: [{ sku: 'CRISPS-CHILI', inventory: { stock: 3 } }] }]);
  const hinted = await client.from('product_variants').select('sku, product:products!product_variants_product_id_fkey(name)')
    .eq('sku', 'COLA-500').single();
  assert.deepEqual(hinted.data, { sku: 'COLA-500', product: { name: 'Cola 500 ml' } });
  const accounts = await client.from('chart_of_accounts').select('account_code, account_types(name, category)')
    .in('account_code', ['1001', '4003']).order('account_code');
  assert.deepEqual(accounts.data, [
    { account_code: '1001', account_types: { name: 'Cash & Bank', category: 'ASSET' } },
    { account_code: '4003', account_types: { name: 'Contra Revenue', category: 'REVENUE' } }]);
});

test('filters, logic trees, ordering and ranges', async () => {
  const cases = [
    [(q) => q.eq('sku', 'COLA-500'), ['COLA-500']],
    [(q) => q.neq('sku', 'COLA-500').lt('price', 100), ['WATER-1L']],
    [(q) => q.gt('price', 120), ['CRISPS-CHILI', 'GIFT-WRAP', 'NOTE-A5', 'PHONE-S1']],
    [(q) => q.gte('price', 120).lte('price', 125), ['CRISPS-CHILI', 'CRISPS-SALT']],
    [(q) => q.like('sku', 'CRISPS%'), ['CRISPS-CHILI', 'CRISPS-SALT']],
    [(q) => q.ilike('sku', '%water%'), ['WATER-1L']],
    [(q) => q.in('sku', ['NOTE-A5', 'COLA-500', 'a,b']), ['COLA-500', 'NOTE-A5']],
    [(q) => q.is('name', null).gt('price', 70), ['COLA-500', 'GIFT-WRAP', 'NOTE-A5', 'PHONE-S1']],
    [(q) => q.not('name', 'is', null), ['CRISPS-CHILI', 'CRISPS-SALT']],
    [(q) => q.not('sku', 'in', '(COLA-500,WATER-1L,NOTE-A5)'),
     ['CRISPS-CHILI', 'CRISPS-SALT', 'GIFT-WRAP', 'PHONE-S1']],
    [(q) => q.or('sku.eq.NOTE-A5,and(price.gte.60,price.lte.60)'), ['NOTE-A5', 'WATER-1L']],
    [(q) => q.contains('variant_attributes', { flavour: 'Salted' }), ['CRISPS-SALT']],
    [(q) => q.match({ price: 80, sku: 'COLA-500' }), ['COLA-500']],
    [(q) => q.filter('barcode', 'like', '500000000004*'), ['CRISPS-CHILI']],
  ];
  for (const [narrow, expected] of cases) {
    const { data, error } = await narrow(client.from('product_variants').select('sku')).order('sku');
    assert.equal(error, null, narrow.toString());
    assert.deepEqual(skus(data), expected, narrow.toString());
  }
  const ordered = await client.from('product_variants').select('sku, name')
    .order('name', { ascending: false, nullsFirst: true }).order('sku');
  assert.deepEqual(skus(ordered.data),
    ['COLA-500', 'GIFT-WRAP', 'NOTE-A5', 'PHONE-S1', 'WATER-1L', 'CRISPS-SALT', 'CRISPS-CHILI']);
  const page = await client.from('product_variants').select('sku', { count: 'exact' }).order('sku').range(1, 2);
  assert.deepEqual(skus(page.data), ['CRISPS-CHILI', 'CRISPS-SALT']);
  assert.equal(page.count, 7);
  const head = await client.from('products').select('*', { count: 'exact', head: true });
  assert.equal(head.count, 6);
  assert.equal(head.data, null);
  const capped = await client.from('products').select('name').order('name').limit(1);
  assert.deepEqual(capped.data, [{ name: 'Cola 500 ml' }]);
});

test('single and maybeSingle', async () => {
  const one = await client.from('products').select('name').eq('id', 'b0000000-0000-4000-8000-000000000002').single();
  assert.deepEqual(one.data, { name: 'Mineral Water 1 L' });
  const none = await client.from('products').select('name').eq('name', 'nothing').single();
  assert.equal(none.error.code, 'PGRST116');
  const maybe = await client.from('products').select('name').eq('name', 'nothing').maybeSingle();
  assert.equal(maybe.error, null);
  assert.equal(maybe.data, null);
  const many = await client.from('products').select('name').maybeSingle();
  assert.equal(many.error.code, 'PGRST116');
});

test('insert, upsert, update and delete with the written rows', async () => {
  const inserted = await client.from('categories').insert([{ name: 'Client A', store_id: demoStoreId },
                                                            { name: 'Client B', store_id: demoStoreId }]).select('name');
  assert.equal(inserted.error, null);
  assert.deepEqual(inserted.data, [{ name: 'Client A' }, { name: 'Client B' }]);
  const upserted = await client.from('inventory_tracking')
    .upsert({ variant_id: 'c0000000-0000-4000-8000-000000000002', store_id: demoStoreId, threshold: 7 },
            { onConflict: 'variant_id' })
    .select('stock, threshold').single();
  assert.equal(upserted.error, null);
  assert.deepEqual(upserted.data, { stock: 36, threshold: 7 });
  const ignored = await client.from('categories').upsert({ name: 'Client A', store_id: demoStoreId },
                                                         { onConflict: 'store_id,name', ignoreDuplicates: true }).select();
  assert.deepEqual(ignored.data, []);
  const updated = await client.from('categories').update({ description: 'from the client' })
    .in('name', ['Client A', 'Client B']).select('name, description');
  assert.equal(updated.data.length, 2);
  assert.ok(updated.data.every((row) => row.description === 'from the client'));
  // A conditional update reports how many rows it changed.
  const conditional = await client.from('categories').update({ active: false }, { count: 'exact' })
    .eq('name', 'Client A').eq('active', true).select('id');
  assert.equal(conditional.data.length, 1);
  const repeat = await client.from('categories').update({ active: false }).eq('name', 'Client A').eq('active', true).select('id');
  assert.deepEqual(repeat.data, []);
  const removed = await client.from('categories').delete().in('name', ['Client A', 'Client B']).select('name');
  assert.equal(removed.data.length, 2);
  const duplicate = await client.from('product_variants')
    .insert({ product_id: 'b0000000-0000-4000-8000-000000000001', store_id: demoStoreId, sku: 'COLA-500' });
  assert.equal(duplicate.error.code, '23505');
  assert.match(duplicate.error.message, /product_variants_sku_key/);
});

test('many-to-many embeds, order by an embedded column, CSV and stripped nulls', async () => {
  // users and stores meet through user_stores; users.store_id is a second path, so a hint.
  const member = await client.from('users').select('email, member_of:stores!user_stores(store_name)')
    .eq('email', owner.email);
  assert.equal(member.error, null);
  assert.deepEqual(member.data, [{ email: owner.email, member_of: [{ store_name: 'Quillmart Demo Store' }] }]);
  const ambiguous = await client.from('users').select('email, stores(store_name)');
  assert.equal(ambiguous.error.code, 'PGRST201');

  const byProduct = await client.from('product_variants').select('sku, product:products(name)')
    .order('product(name)', { ascending: false }).order('sku');
  assert.equal(byProduct.error, null);
  assert.deepEqual(skus(byProduct.data),
    ['PHONE-S1', 'CRISPS-CHILI', 'CRISPS-SALT', 'NOTE-A5', 'WATER-1L', 'GIFT-WRAP', 'COLA-500']);

  const csv = await client.from('product_variants').select('sku, name, price, variant_attributes')
    .in('sku', ['COLA-500', 'CRISPS-SALT']).order('sku').csv();
  assert.equal(csv.error, null);
  assert.equal(csv.data, 'sku,name,price,variant_attributes\nCOLA-500,,80.00,{}\n'
                         + 'CRISPS-SALT,Salted,120.00,"{""flavour"": ""Salted""}"');

  const stripped = await client.from('product_variants').select('sku, name').eq('sku', 'COLA-500').stripNulls();
  assert.deepEqual(stripped.data, [{ sku: 'COLA-500' }]);
});

test('missing keys take defaults when asked, and max-affected guards a write', async () => {
  const rows = [{ name: 'Defaults A', store_id: demoStoreId, active: false }, { name: 'Defaults B', store_id: demoStoreId }];
  const asNull = await client.from('categories').insert(rows).select('name');
  assert.equal(asNull.error.code, '23502', 'a missing key is NULL by default');
  const asDefault = await client.from('categories').insert(rows, { defaultToNull: false }).select('name, active');
  assert.equal(asDefault.error, null);
  assert.deepEqual(asDefault.data, [{ name: 'Defaults A', active: false }, { name: 'Defaults B', active: true }]);

  const names = ['Defaults A', 'Defaults B'];
  const tooMany = await client.from('categories').update({ description: 'guarded' }).in('name', names).maxAffected(1);
  assert.equal(tooMany.error.code, 'PGRST124');
  const untouched = await client.from('categories').select('description').in('name', names);
  assert.deepEqual(untouched.data, [{ description: null }, { description: null }], 'the refused update is undone');
  const allowed = await client.from('categories').update({ description: 'guarded' }).in('name', names)
    .maxAffected(2).select('description');
  assert.equal(allowed.error, null);
  assert.equal(allowed.data.length, 2);
  const removed = await client.from('categories').delete().in('name', names).select('name');
  assert.equal(removed.data.length, 2);
});

test('procedures through rpc', async () => {
  const deleted = await client.rpc('soft_delete_row', {
    p_table: 'products', p_store_id: demoStoreId, p_id: 'b0000000-0000-4000-8000-000000000002' });
  assert.deepEqual(deleted.data, { ok: true, reason: null });
  const restored = await client.rpc('restore_row', {
    p_table: 'products', p_store_id: demoStoreId, p_id: 'b0000000-0000-4000-8000-000000000002' });
  assert.deepEqual(restored.data, { ok: true, reason: null });
  const logged = await client.rpc('log_system_error', { p_source: 'client-test', p_message: 'hello' });
  assert.equal(logged.error, null);
  const missing = await client.rpc('pos_sale_fulfilments', { p_sale_id: 1 });
  assert.equal(missing.error.code, 'PGRST202');
  const wrongStore = await newClient('00000000-0000-4000-8000-000000000009');
  await wrongStore.auth.signInWithPassword(owner);
  const refused = await wrongStore.rpc('log_audit_event', { p_store_id: demoStoreId, p_action: 'x' });
  assert.match(refused.error.message, /not authorized for store/);
});

test('auth: refresh, user update, second factor and sign-out', async () => {
  const own = newClient(null);
  const session = (await own.auth.signInWithPassword(cashier)).data.session;
  const events = [];
  own.auth.onAuthStateChange((event) => events.push(event));
  const refreshed = await own.auth.refreshSession();
  assert.equal(refreshed.error, null);
  assert.notEqual(refreshed.data.session.refresh_token, session.refresh_token);
  assert.ok(events.includes('TOKEN_REFRESHED'));
  const user = await own.auth.getUser();
  assert.equal(user.data.user.email, cashier.email);

  const updated = await own.auth.updateUser({ data: { shift: 'morning' } });
  assert.equal(updated.data.user.user_metadata.shift, 'morning');

  const enrolled = await own.auth.mfa.enroll({ factorType: 'totp', friendlyName: 'Authenticator 2026-12-15' });
  assert.equal(enrolled.error, null);
  assert.match(enrolled.data.totp.qr_code, /^data:image\/svg\+xml/);
  const before = await own.auth.mfa.getAuthenticatorAssuranceLevel();
  assert.equal(before.data.currentLevel, 'aal1');
  const challenge = await own.auth.mfa.challenge({ factorId: enrolled.data.id });
  const wrong = await own.auth.mfa.verify({ factorId: enrolled.data.id, challengeId: challenge.data.id, code: '000000' === totp(enrolled.data.totp.secret) ? '111111' : '000000' });
  assert.ok([400, 422].includes(wrong.error.status));
  const second = await own.auth.mfa.challenge({ factorId: enrolled.data.id });
  const verified = await own.auth.mfa.verify({ factorId: enrolled.data.id, challengeId: second.data.id,
                                               code: totp(enrolled.data.totp.secret) });
  assert.equal(verified.error, null);
  const after = await own.auth.mfa.getAuthenticatorAssuranceLevel();
  assert.equal(after.data.currentLevel, 'aal2');
  const factors = await own.auth.mfa.listFactors();
  assert.deepEqual(factors.data.totp.map((factor) => factor.id), [enrolled.data.id]);
  const unenrolled = await own.auth.mfa.unenroll({ factorId: enrolled.data.id });
  assert.equal(unenrolled.error, null);

  const out = await own.auth.signOut({ scope: 'local' });
  assert.equal(out.error, null);
  const gone = await own.auth.getUser(refreshed.data.session.access_token);
  assert.ok(gone.error);
  const stillIn = await client.from('products').select('id', { count: 'exact', head: true });
  assert.equal(stillIn.count, 6, 'another session of another person is untouched');
});

test('a bad password is refused', async () => {
  const result = await newClient().auth.signInWithPassword({ email: owner.email, password: 'wrong password' });
  assert.equal(result.error.code, 'invalid_credentials');
  assert.equal(result.data.session, null);
});
