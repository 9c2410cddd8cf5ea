// The gateway over HTTP: statuses, headers and bodies of tables, procedures and auth, and
// what bad input gets (a platform-shaped 4xx, never a 500 or a hang).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, anonKey, baseUrl, cashier, claimsOf, demoStoreId, env, newOwnerWithStore, owner, signIn,
         signToken, superuserSql, totp } from './stack.mjs';

const restErrorKeys = ['code', 'details', 'hint', 'message'];
const ownerSession = await signIn(owner);
const token = ownerSession.access_token;
const asOwner = (path, options = {}) => api(path, { token, store: demoStoreId, ...options });

test('preflights from the app origin and from browsers are answered', async () => {
  for (const origin of ['app://localhost', 'http://127.0.0.1:4173']) {
    const response = await fetch(`${baseUrl}/rest/v1/products?select=id`, {
      method: 'OPTIONS',
      headers: { origin, 'access-control-request-method': 'PATCH',
                 'access-control-request-headers': 'apikey, authorization, x-store-context, prefer' } });
    assert.equal(response.status, 204);
    assert.equal(response.headers.get('access-control-allow-origin'), '*');
    assert.match(response.headers.get('access-control-allow-methods'), /PATCH/);
    assert.match(response.headers.get('access-control-allow-headers'), /x-store-context/);
  }
  const read = await asOwner('/rest/v1/products?select=id&limit=1', { headers: { origin: 'app://localhost' } });
  assert.equal(read.headers.get('access-control-allow-origin'), '*');
  assert.match(read.headers.get('access-control-expose-headers'), /Content-Range/);
});

test('a password sign-in answers a session whose token carries the platform claims', async () => {
  assert.ok(ownerSession.refresh_token);
  assert.equal(ownerSession.token_type, 'bearer');
  assert.equal(ownerSession.user.email, owner.email);
  const claims = claimsOf(token);
  for (const key of ['iat', 'exp', 'sub', 'role', 'aud', 'aal', 'session_id']) assert.ok(key in claims, key);
  assert.equal(claims.role, 'authenticated');
  assert.equal(claims.aal, 'aal1');
  assert.equal(ownerSession.expires_at, claims.exp);
  const wrong = await api('/auth/v1/token?grant_type=password', {
    method: 'POST', body: { email: owner.email, password: 'not-the-password' } });
  assert.equal(wrong.status, 400);
  assert.deepEqual(wrong.json, { code: 'invalid_credentials', message: 'Invalid login credentials' });
  assert.equal(wrong.headers.get('x-supabase-api-version'), '2024-01-01');
});

test('reads embed relations, page with Content-Range and count exactly', async () => {
  const page = await asOwner('/rest/v1/products?select=name,variants:product_variants(sku,inventory:inventory_tracking(stock)),category:categories(name)&order=name.asc&limit=2&offset=2',
                             { headers: { prefer: 'count=exact' } });
  assert.equal(page.status, 206);
  assert.equal(page.headers.get('content-range'), '2-3/6');
  assert.deepEqual(page.json.map((row) => row.name), ['Mineral Water 1 L', 'Notebook A5']);
  assert.deepEqual(page.json[0].variants, [{ sku: 'WATER-1L', inventory: { stock: 36 } }]);
  assert.deepEqual(page.json[0].category, { name: 'Beverages' });

  const all = await asOwner('/rest/v1/product_variants?select=sku&order=price.desc');
  assert.equal(all.status, 200);
  assert.equal(all.headers.get('content-range'), '0-6/*');
  assert.equal(all.json[0].sku, 'NOTE-A5');

  const ranged = await asOwner('/rest/v1/product_variants?select=sku&order=sku', { headers: { range: '1-2' } });
  assert.deepEqual(ranged.json.map((row) => row.sku), ['CRISPS-CHILI', 'CRISPS-SALT']);

  const head = await asOwner('/rest/v1/products?select=id', { method: 'HEAD', headers: { prefer: 'count=exact' } });
  assert.equal(head.status, 200);
  assert.equal(head.text, '');
  assert.equal(head.headers.get('content-range'), '0-5/6');

  const beyond = await asOwner('/rest/v1/products?select=id&offset=50', { headers: { prefer: 'count=exact' } });
  assert.equal(beyond.status, 416);
  assert.equal(beyond.json.code, 'PGRST103');
});

test('filters: every operator the client sends', async () => {
  const cases = [
    ['sku=eq.COLA-500', ['COLA-500']],
    ['sku=neq.COLA-500&price=lt.100', ['WATER-1L']],
    ['price=gt.120', ['CRISPS-CHILI', 'GIFT-WRAP', 'NOTE-A5', 'PHONE-S1']],
    ['price=gte.120&price=lte.125', ['CRISPS-CHILI', 'CRISPS-SALT']],
    ['sku=like.CRISPS*', ['CRISPS-CHILI', 'CRISPS-SALT']],
    ['sku=ilike.*crisps-s*', ['CRISPS-SALT']],
    ['sku=in.(COLA-500,"WATER-1L")', ['COLA-500', 'WATER-1L']],
    ['sku=not.in.(COLA-500,WATER-1L,NOTE-A5)', ['CRISPS-CHILI', 'CRISPS-SALT', 'GIFT-WRAP', 'PHONE-S1']],
    ['name=is.null&price=lt.100', ['COLA-500', 'WATER-1L']],
    ['name=not.is.null', ['CRISPS-CHILI', 'CRISPS-SALT']],
    ['or=(sku.eq.NOTE-A5,and(price.gte.60,price.lte.60))', ['NOTE-A5', 'WATER-1L']],
    ['not.or=(price.lt.100,price.gt.200)', ['CRISPS-CHILI', 'CRISPS-SALT', 'GIFT-WRAP', 'PHONE-S1']],
    ['variant_attributes=cs.{"flavour":"Chili"}', ['CRISPS-CHILI']],
    ['variant_attributes->>flavour=eq.Salted', ['CRISPS-SALT']],
    ['sku=like(any).{COLA*,NOTE*}', ['COLA-500', 'NOTE-A5']],
    ['sku=match.^W', ['WATER-1L']],
    ['sku=in.()', []],
  ];
  for (const [filter, expected] of cases) {
    const { status, json } = await asOwner(`/rest/v1/product_variants?select=sku&${filter}&order=sku`);
    assert.equal(status, 200, filter);
    assert.deepEqual(json.map((row) => row.sku), expected, filter);
  }
});

test('ordering puts nulls where asked and honours several keys', async () => {
  const first = await asOwner('/rest/v1/product_variants?select=sku,name&order=name.asc.nullsfirst,sku.desc');
  assert.deepEqual(first.json.map((row) => row.sku),
    ['WATER-1L', 'PHONE-S1', 'NOTE-A5', 'GIFT-WRAP', 'COLA-500', 'CRISPS-CHILI', 'CRISPS-SALT']);
  const last = await asOwner('/rest/v1/product_variants?select=sku&order=name.desc.nullslast,sku');
  assert.deepEqual(last.json.map((row) => row.sku),
    ['CRISPS-SALT', 'CRISPS-CHILI', 'COLA-500', 'GIFT-WRAP', 'NOTE-A5', 'PHONE-S1', 'WATER-1L']);
});

test('inner embeds and embedded filters narrow the parents', async () => {
  const inner = await asOwner('/rest/v1/products?select=name,product_variants!inner(sku)&product_variants.sku=eq.CRISPS-CHILI');
  assert.deepEqual(inner.json, [{ name: 'Potato Crisps 150 g', product_variants: [{ sku: 'CRISPS-CHILI' }] }]);
  const left = await asOwner('/rest/v1/products?select=name,product_variants(sku)&product_variants.sku=eq.CRISPS-CHILI&order=name');
  assert.equal(left.json.length, 6);
  assert.deepEqual(left.json.find((row) => row.name === 'Cola 500 ml').product_variants, []);
  const limited = await asOwner('/rest/v1/products?select=name,product_variants(sku)&product_variants.order=sku.desc&product_variants.limit=1&name=like.Potato*');
  assert.deepEqual(limited.json[0].product_variants, [{ sku: 'CRISPS-SALT' }]);
});

test('single-object reads answer an object or PGRST116', async () => {
  const accept = { accept: 'application/vnd.pgrst.object+json' };
  const one = await asOwner('/rest/v1/product_variants?select=sku,price&sku=eq.COLA-500', { headers: accept });
  assert.equal(one.status, 200);
  assert.deepEqual(one.json, { sku: 'COLA-500', price: 80 });
  assert.match(one.headers.get('content-type'), /application\/vnd\.pgrst\.object\+json/);
  for (const [filter, rows] of [['sku=eq.NOPE', 0], ['sku=like.CRISPS*', 2]]) {
    const many = await asOwner(`/rest/v1/product_variants?select=sku&${filter}`, { headers: accept });
    assert.equal(many.status, 406);
    assert.deepEqual(many.json, { code: 'PGRST116', details: `The result contains ${rows} rows`,
                                  hint: null, message: 'JSON object requested, multiple (or no) rows returned' });
  }
  // A write asked to answer one object but reaching two rows is undone.
  const write = await asOwner('/rest/v1/product_variants?sku=like.CRISPS*', {
    method: 'PATCH', headers: { ...accept, prefer: 'return=representation' }, body: { price: 1 } });
  assert.equal(write.status, 406);
  const prices = await asOwner('/rest/v1/product_variants?select=price&sku=like.CRISPS*&order=sku');
  assert.deepEqual(prices.json, [{ price: 125 }, { price: 120 }]);
});

test('writes: insert, upsert, update and delete answer as asked', async () => {
  const minimal = await asOwner('/rest/v1/categories', { method: 'POST', body: { name: 'Stationery', store_id: demoStoreId } });
  assert.equal(minimal.status, 201, minimal.text);
  assert.equal(minimal.text, '');

  const created = await asOwner('/rest/v1/categories?select=name,active', {
    method: 'POST', headers: { prefer: 'return=representation' },
    body: [{ name: 'Toys', store_id: demoStoreId, active: true }, { name: 'Garden', store_id: demoStoreId, active: false }] });
  assert.equal(created.status, 201);
  assert.deepEqual(created.json, [{ name: 'Toys', active: true }, { name: 'Garden', active: false }]);

  const upsert = await asOwner('/rest/v1/inventory_tracking?on_conflict=variant_id&select=variant_id,stock,threshold', {
    method: 'POST',
    headers: { prefer: 'resolution=merge-duplicates, return=representation', accept: 'application/vnd.pgrst.object+json' },
    body: { variant_id: 'c0000000-0000-4000-8000-000000000005', store_id: demoStoreId, stock: 99 } });
  assert.equal(upsert.status, 201);
  assert.deepEqual(upsert.json, { variant_id: 'c0000000-0000-4000-8000-000000000005', stock: 99, threshold: 2 });

  const updated = await asOwner('/rest/v1/categories?name=in.(Toys,Garden)&select=name', {
    method: 'PATCH', headers: { prefer: 'return=representation, count=exact' }, body: { description: 'seasonal' } });
  assert.equal(updated.status, 200);
  assert.equal(updated.json.length, 2);
  assert.equal(updated.headers.get('content-range'), '*/2');

  const quiet = await asOwner('/rest/v1/categories?name=eq.Toys', { method: 'PATCH', body: { active: false } });
  assert.equal(quiet.status, 204);

  const removed = await asOwner('/rest/v1/categories?name=in.(Toys,Garden,Stationery)', {
    method: 'DELETE', headers: { prefer: 'return=representation' } });
  assert.equal(removed.status, 200);
  assert.equal(removed.json.length, 3);

  const rolledBack = await asOwner('/rest/v1/categories', {
    method: 'POST', headers: { prefer: 'tx=rollback' }, body: { name: 'Ghost', store_id: demoStoreId } });
  assert.equal(rolledBack.status, 201);
  const ghost = await asOwner('/rest/v1/categories?name=eq.Ghost');
  assert.deepEqual(ghost.json, []);
});

test('PUT inserts or replaces the one row its whole key names', async () => {
  const id = 'e0000000-0000-4000-8000-0000000000a1';
  const path = `/rest/v1/categories?id=eq.${id}&select=name`;
  const representation = { prefer: 'return=representation' };
  const first = await asOwner(path, { method: 'PUT', headers: representation, body: { id, store_id: demoStoreId, name: 'Put A' } });
  assert.equal(first.status, 200, first.text);
  assert.deepEqual(first.json, [{ name: 'Put A' }]);
  const second = await asOwner(path, { method: 'PUT', body: { id, store_id: demoStoreId, name: 'Put B' } });
  assert.equal(second.status, 204);
  const stored = await asOwner(`/rest/v1/categories?id=eq.${id}&select=name`);
  assert.deepEqual(stored.json, [{ name: 'Put B' }]);

  const refused = [
    ['/rest/v1/categories?name=eq.Put%20B', { id, name: 'x' }, {}, 405, 'PGRST105'],
    [`/rest/v1/categories?id=eq.${id}&name=eq.x`, { id, name: 'x' }, {}, 405, 'PGRST105'],
    [`/rest/v1/categories?id=gte.${id}`, { id, name: 'x' }, {}, 405, 'PGRST105'],
    [`/rest/v1/categories?id=eq.${id}&limit=1`, { id, name: 'x' }, {}, 400, 'PGRST114'],
    [`/rest/v1/categories?id=eq.${id}`, { id, name: 'x' }, { range: '0-0' }, 400, 'PGRST114'],
    [`/rest/v1/categories?id=eq.${id}`, { id: 'e0000000-0000-4000-8000-0000000000a2', name: 'x' }, {}, 400, 'PGRST115'],
    [`/rest/v1/categories?id=eq.${id}`, { name: 'x' }, {}, 400, 'PGRST115'],
    [`/rest/v1/categories?id=eq.${id}`, [{ id }, { id }], {}, 400, 'PGRST102'],
  ];
  for (const [target, body, headers, status, code] of refused) {
    const response = await asOwner(target, { method: 'PUT', body, headers });
    assert.equal(response.status, status, `${target}: ${response.text}`);
    assert.equal(response.json.code, code, target);
  }
  const removed = await asOwner(`/rest/v1/categories?id=eq.${id}`, { method: 'DELETE', headers: { prefer: 'count=exact' } });
  assert.equal(removed.headers.get('content-range'), '*/1');
});

test('preferences: unknown ones are ignored, or refused under handling=strict', async () => {
  const lenient = await asOwner('/rest/v1/products?select=id&limit=1', { headers: { prefer: 'count=exact, frobnicate=yes' } });
  assert.equal(lenient.status, 206);
  assert.equal(lenient.headers.get('preference-applied'), 'count=exact');
  const strict = await asOwner('/rest/v1/products?select=id', { headers: { prefer: 'handling=strict, frobnicate=yes, count=often' } });
  assert.equal(strict.status, 400);
  assert.deepEqual(strict.json, { code: 'PGRST122', message: 'Invalid preferences given with handling=strict',
                                  details: 'Invalid preferences: frobnicate=yes, count=often', hint: null });
  const guarded = await asOwner('/rest/v1/product_variants?sku=like.CRISPS*', {
    method: 'PATCH', headers: { prefer: 'handling=strict, max-affected=1' }, body: { name: 'guarded' } });
  assert.equal(guarded.status, 400);
  assert.equal(guarded.json.code, 'PGRST124');
  assert.equal(guarded.json.details, 'The query affects 2 rows');
  const unchanged = await asOwner('/rest/v1/product_variants?select=name&sku=like.CRISPS*&order=sku');
  assert.deepEqual(unchanged.json, [{ name: 'Chili' }, { name: 'Salted' }]);
  // Without handling=strict the limit is only advice.
  const advice = await asOwner('/rest/v1/product_variants?sku=eq.NOPE', {
    method: 'DELETE', headers: { prefer: 'max-affected=0' } });
  assert.equal(advice.status, 204);
});

test('CSV answers quote what needs quoting, and HEAD answers no body', async () => {
  const headers = { accept: 'text/csv' };
  const csv = await asOwner('/rest/v1/product_variants?select=sku,label:name,variant_attributes&sku=in.(COLA-500,CRISPS-CHILI)&order=sku', { headers });
  assert.equal(csv.status, 200);
  assert.match(csv.headers.get('content-type'), /^text\/csv/);
  assert.equal(csv.text, 'sku,label,variant_attributes\nCOLA-500,,{}\nCRISPS-CHILI,Chili,"{""flavour"": ""Chili""}"');
  const empty = await asOwner('/rest/v1/product_variants?select=sku&sku=eq.NOPE', { headers });
  assert.equal(empty.text, '');
  const head = await asOwner('/rest/v1/product_variants?select=sku', { method: 'HEAD', headers });
  assert.equal(head.status, 200);
  assert.equal(head.text, '');
  const value = await asOwner('/rest/v1/rpc/log_system_error', { method: 'POST', headers, body: { p_source: 'csv', p_message: 'x' } });
  assert.equal(value.status, 406);
  assert.equal(value.json.code, 'PGRST107');
});

test('NOTIFY pgrst reads the schema again without a restart', async () => {
  const probe = '/rest/v1/schema_probe?select=id';
  const reachable = async () => {
    // The notice is handled on the gateway's own time: look a bounded number of times.
    for (let attempt = 0; attempt < 100; attempt += 1) {
      const response = await asOwner(probe);
      if (response.status !== 404) return response;
      await new Promise((resolve) => { setTimeout(resolve, 50); });
    }
    return asOwner(probe);
  };
  superuserSql('create table public.schema_probe (id int primary key); '
               + 'grant select on public.schema_probe to authenticated; insert into public.schema_probe values (7)');
  try {
    assert.equal((await asOwner(probe)).status, 404, 'not known before the notice');
    superuserSql("notify pgrst, 'reload schema'");
    const found = await reachable();
    assert.equal(found.status, 200, found.text);
    assert.deepEqual(found.json, [{ id: 7 }]);
  } finally {
    superuserSql("drop table public.schema_probe; notify pgrst, 'reload schema'");
  }
  for (let attempt = 0; attempt < 100 && (await asOwner(probe)).status !== 404; attempt += 1) {
    await new Promise((resolve) => { setTimeout(resolve, 50); });
  }
  assert.equal((await asOwner(probe)).status, 404, 'forgotten after the drop');
});

test('constraint violations keep their SQL codes and names', async () => {
  const duplicate = await asOwner('/rest/v1/product_variants', {
    method: 'POST', body: { product_id: 'b0000000-0000-4000-8000-000000000001', store_id: demoStoreId, sku: 'COLA-500' } });
  assert.equal(duplicate.status, 409);
  assert.equal(duplicate.json.code, '23505');
  assert.match(duplicate.json.message, /product_variants_sku_key/);
  assert.deepEqual(Object.keys(duplicate.json).sort(), restErrorKeys);

  const missing = await asOwner('/rest/v1/product_variants', {
    method: 'POST', body: { product_id: 'b0000000-0000-4000-8000-000000000001', store_id: demoStoreId } });
  assert.equal(missing.status, 400);
  assert.equal(missing.json.code, '23502');

  const dangling = await asOwner('/rest/v1/products?id=eq.b0000000-0000-4000-8000-000000000001', {
    method: 'PATCH', body: { category_id: '00000000-0000-4000-8000-00000000abcd' } });
  assert.equal(dangling.status, 409);
  assert.equal(dangling.json.code, '23503');

  const zeroPrice = await asOwner('/rest/v1/product_variants?sku=eq.NOTE-A5', { method: 'PATCH', body: { price: 0 } });
  assert.equal(zeroPrice.status, 204);
  const online = await asOwner('/rest/v1/products?id=eq.b0000000-0000-4000-8000-000000000004', {
    method: 'PATCH', body: { is_online_enabled: true } });
  assert.equal(online.status, 400);
  assert.match(online.json.message, /zero or negative price/);
  await asOwner('/rest/v1/product_variants?sku=eq.NOTE-A5', { method: 'PATCH', body: { price: 250 } });
});

test('a row of one store cannot hang under a parent row of another store', async () => {
  const stranger = await newOwnerWithStore('fkstranger');
  const category = (await asOwner('/rest/v1/categories?select=id&limit=1')).json[0].id;
  const product = 'b0000000-0000-4000-8000-000000000001';
  const cases = [
    ['products', { store_id: stranger.store.id, name: 'Borrowed category', category_id: category }],
    ['product_variants', { store_id: stranger.store.id, product_id: product, sku: `X-${Date.now()}` }],
  ];
  for (const [table, row] of cases) {
    const response = await api(`/rest/v1/${table}`, { method: 'POST', token: stranger.token,
                                                      store: stranger.store.id, body: row });
    assert.equal(response.status, 409, `${table}: ${response.text}`);
    assert.equal(response.json.code, '23503', table);
  }
  // Within one store the same keys hold as before.
  const own = await asOwner('/rest/v1/products', { method: 'POST', headers: { prefer: 'return=representation' },
    body: { store_id: demoStoreId, name: `Own category ${Date.now()}`, category_id: category } });
  assert.equal(own.status, 201, own.text);
  await asOwner(`/rest/v1/products?id=eq.${own.json[0].id}`, { method: 'DELETE' });
});

test('procedures answer values, objects and rows', async () => {
  const logged = await api('/rest/v1/rpc/log_system_error', {
    method: 'POST', body: { p_source: 'window:error', p_message: 'boom', p_error_code: null,
                            p_detail: { detail: 'x' }, p_store_id: 'not-a-uuid', p_environment: null } });
  assert.equal(logged.status, 200);
  assert.equal(logged.json, null);

  const archived = await asOwner('/rest/v1/rpc/soft_delete_row', {
    method: 'POST', body: { p_table: 'products', p_store_id: demoStoreId, p_id: 'b0000000-0000-4000-8000-000000000004' } });
  assert.deepEqual(archived.json, { ok: true, reason: null });
  const again = await asOwner('/rest/v1/rpc/soft_delete_row', {
    method: 'POST', body: { p_table: 'products', p_store_id: demoStoreId, p_id: 'b0000000-0000-4000-8000-000000000004' } });
  assert.deepEqual(again.json, { ok: false, reason: 'not_found' });
  const listed = await asOwner('/rest/v1/products?select=name&deleted_at=not.is.null');
  assert.deepEqual(listed.json, [{ name: 'Notebook A5' }]);
  const restored = await asOwner('/rest/v1/rpc/restore_row', {
    method: 'POST', body: { p_table: 'products', p_store_id: demoStoreId, p_id: 'b0000000-0000-4000-8000-000000000004' } });
  assert.deepEqual(restored.json, { ok: true, reason: null });

  const audit = await asOwner('/rest/v1/rpc/log_audit_event', {
    method: 'POST', body: { p_store_id: demoStoreId, p_action: 'sale.completed', p_summary: 'Sale #1',
                            p_entity_type: 'sales', p_entity_id: '1', p_entity_label: '#1',
                            p_metadata: { total: 10 }, p_source: null } });
  assert.equal(audit.status, 200);
  const entries = await asOwner('/rest/v1/audit_log?select=action,actor_email,environment,changed&action=eq.sale.completed');
  assert.deepEqual(entries.json, [{ action: 'sale.completed', actor_email: owner.email,
                                    environment: 'production', changed: { total: 10 } }]);

  const notAdmin = await asOwner('/rest/v1/rpc/set_super_admin_context', { method: 'POST', body: {} });
  assert.equal(notAdmin.status, 403);
  assert.equal(notAdmin.json.message, 'not_a_super_admin');

  const unknown = await asOwner('/rest/v1/rpc/no_such_procedure', { method: 'POST', body: { p_x: 1 } });
  assert.equal(unknown.status, 404);
  assert.equal(unknown.json.code, 'PGRST202');
  const wrongArguments = await asOwner('/rest/v1/rpc/soft_delete_row', { method: 'POST', body: { p_nope: 1 } });
  assert.equal(wrongArguments.status, 404);
  assert.equal(wrongArguments.json.code, 'PGRST202');
});

test('a row-returning procedure asked for an exact count runs once', async () => {
  superuserSql(`create table public.call_probe_log (n serial primary key);
    create function public.call_probe(p_rows int) returns setof public.call_probe_log
    language sql volatile as $$ insert into public.call_probe_log default values;
                                select * from public.call_probe_log limit p_rows $$;
    grant select, insert on public.call_probe_log to authenticated;
    grant usage on sequence public.call_probe_log_n_seq to authenticated;
    grant execute on function public.call_probe to authenticated;
    notify pgrst, 'reload schema'`);
  try {
    const call = () => asOwner('/rest/v1/rpc/call_probe', { method: 'POST', body: { p_rows: 5 },
                                                            headers: { prefer: 'count=exact' } });
    let response = await call();
    for (let attempt = 0; attempt < 100 && response.status === 404; attempt += 1) {
      await new Promise((resolve) => { setTimeout(resolve, 50); });
      response = await call();
    }
    assert.equal(response.status, 200, response.text);
    assert.equal(response.headers.get('content-range'), '0-0/1');
    assert.equal(superuserSql('select count(*) from public.call_probe_log'), '1');
  } finally {
    superuserSql("drop function public.call_probe; drop table public.call_probe_log; notify pgrst, 'reload schema'");
  }
});

test('overloaded procedures are chosen by argument names and types; a tie answers PGRST203', async () => {
  superuserSql(`create function public.lookup_probe(p_key int) returns text language sql as $$ select 'number' $$;
    create function public.lookup_probe(p_key uuid) returns text language sql as $$ select 'id' $$;
    create function public.lookup_probe(p_code text) returns text language sql as $$ select 'code' $$;
    create function public.tie_probe(p_a int) returns text language sql as $$ select 'int' $$;
    create function public.tie_probe(p_a bigint) returns text language sql as $$ select 'bigint' $$;
    grant execute on function public.lookup_probe(int), public.lookup_probe(uuid), public.lookup_probe(text),
      public.tie_probe(int), public.tie_probe(bigint) to authenticated;
    notify pgrst, 'reload schema'`);
  try {
    const call = (name, body) => asOwner(`/rest/v1/rpc/${name}`, { method: 'POST', body });
    for (let attempt = 0; attempt < 100 && (await call('tie_probe', { p_a: 1 })).status === 404; attempt += 1) {
      await new Promise((resolve) => { setTimeout(resolve, 50); });
    }
    const cases = [
      [{ p_key: 7 }, 'number'],
      [{ p_key: demoStoreId }, 'id'],
      [{ p_code: 'A1' }, 'code'],
    ];
    for (const [body, expected] of cases) {
      const response = await call('lookup_probe', body);
      assert.equal(response.status, 200, `${JSON.stringify(body)}: ${response.text}`);
      assert.equal(response.json, expected, JSON.stringify(body));
    }
    const byQuery = await asOwner('/rest/v1/rpc/lookup_probe?p_key=12');
    assert.equal(byQuery.json, 'number', 'GET arguments are read by their text');
    const wrongType = await call('lookup_probe', { p_key: 'not a number or id' });
    assert.equal(wrongType.status, 404);
    assert.equal(wrongType.json.code, 'PGRST202');
    const tie = await call('tie_probe', { p_a: 1 });
    assert.equal(tie.status, 300);
    assert.equal(tie.json.code, 'PGRST203');
    assert.match(tie.json.message, /Could not choose the best candidate function between/);
    assert.deepEqual(Object.keys(tie.json).sort(), restErrorKeys);
  } finally {
    superuserSql("drop function public.lookup_probe(int), public.lookup_probe(uuid), public.lookup_probe(text), "
                 + "public.tie_probe(int), public.tie_probe(bigint); notify pgrst, 'reload schema'");
  }
});

test('views embed through the keys of the tables they show', async () => {
  const fromView = await asOwner('/rest/v1/inventory_view?select=sku,categories(name),product_variants(sku)&sku=eq.COLA-500');
  assert.equal(fromView.status, 200, fromView.text);
  assert.equal(fromView.json.length, 1);
  assert.equal(typeof fromView.json[0].categories.name, 'string');
  assert.ok(fromView.json[0].product_variants.some((variant) => variant.sku === 'COLA-500'));
  const intoView = await asOwner('/rest/v1/categories?select=name,inventory_view(sku)&inventory_view.sku=eq.COLA-500&inventory_view=not.is.null');
  assert.equal(intoView.status, 200, intoView.text);
  assert.deepEqual(intoView.json.map((row) => row.inventory_view), [[{ sku: 'COLA-500' }]]);
  // A view of a view embeds the same way.
  const online = await asOwner('/rest/v1/online_inventory_view?select=sku,categories(name)&limit=1');
  assert.equal(online.status, 200, online.text);
});

test('the apikey must be this platform\'s and the store context is read as a store id', async () => {
  const forgedKey = signToken({ role: 'anon' }, { secret: 'z'.repeat(64) });
  const refused = await api('/rest/v1/products?select=id', { token, store: demoStoreId, headers: { apikey: forgedKey } });
  assert.equal(refused.status, 401);
  assert.equal(refused.json.code, 'PGRST301');
  assert.deepEqual(Object.keys(refused.json).sort(), restErrorKeys);

  const lower = await asOwner('/rest/v1/products?select=id');
  const upper = await api('/rest/v1/products?select=id', { token, store: demoStoreId.toUpperCase() });
  assert.equal(upper.status, 200, upper.text);
  assert.ok(lower.json.length > 0);
  assert.deepEqual(upper.json, lower.json, 'any spelling of the id reaches the store');
  const written = await api('/rest/v1/categories', { method: 'POST', token, store: `{${demoStoreId}}`,
    body: { name: `Spelled ${Date.now()}` }, headers: { prefer: 'return=representation' } });
  assert.equal(written.status, 201, written.text);
  assert.equal(written.json[0].store_id, demoStoreId);
  await asOwner(`/rest/v1/categories?id=eq.${written.json[0].id}`, { method: 'DELETE' });
  // A value that is no store id names no store: nothing is read, nothing written.
  for (const junk of ['not-a-store', `${demoStoreId}x`, "' or 1=1 --"]) {
    const read = await api('/rest/v1/products?select=id', { token, store: junk });
    assert.equal(read.status, 200, junk);
    assert.deepEqual(read.json, [], junk);
    const write = await api('/rest/v1/categories', { method: 'POST', token, store: junk, body: { name: 'Nowhere' } });
    assert.equal(write.status, 403, `${junk}: ${write.text}`);
    assert.match(write.json.message, /not authorized for store/, junk);
  }
});

test('tokens: expired, forged, unsigned and malformed tokens are refused', async () => {
  const now = Math.floor(Date.now() / 1000);
  const claims = claimsOf(token);
  const expired = await api('/rest/v1/products?select=id', {
    token: signToken({ ...claims, iat: now - 7200, exp: now - 3600 }), store: demoStoreId });
  assert.equal(expired.status, 401);
  assert.equal(expired.json.code, 'PGRST303');
  assert.equal(expired.json.message, 'JWT expired');
  assert.match(expired.headers.get('www-authenticate'), /JWT expired/);

  const unsigned = `${Buffer.from('{"alg":"none","typ":"JWT"}').toString('base64url')}.${
    Buffer.from(JSON.stringify({ ...claims, role: 'service_role' })).toString('base64url')}.`;
  const cases = [
    ['other secret', signToken({ ...claims }, { secret: 'x'.repeat(64) })],
    ['alg none', unsigned],
    ['alg HS384 header', signToken({ ...claims }, { header: { alg: 'HS384', typ: 'JWT' } })],
    ['garbage', 'not.a.token'],
    ['two parts', token.split('.').slice(0, 2).join('.')],
    ['unknown role', signToken({ ...claims, role: 'postgres' })],
  ];
  for (const [label, forged] of cases) {
    const response = await api('/rest/v1/products?select=id', { token: forged, store: demoStoreId });
    assert.equal(response.status, 401, label);
    assert.equal(response.json.code, 'PGRST301', label);
    assert.deepEqual(Object.keys(response.json).sort(), restErrorKeys, label);
  }
  const noKey = await fetch(`${baseUrl}/rest/v1/products?select=id`);
  assert.equal(noKey.status, 401);
  const anonymous = await api('/rest/v1/products?select=id');
  assert.equal(anonymous.status, 401);
  assert.equal(anonymous.json.code, '42501');
});

test('bad input gets a platform-shaped 4xx and the service stays up', async () => {
  const cases = [
    ['/rest/v1/nope?select=id', {}, 404, 'PGRST205'],
    ['/rest/v1/products?select=nope', {}, 400, '42703'],
    ['/rest/v1/products?select=id,(', {}, 400, 'PGRST100'],
    ['/rest/v1/products?select=id&name=wat.x', {}, 400, 'PGRST100'],
    ['/rest/v1/products?select=id&limit=-3', {}, 400, 'PGRST100'],
    ['/rest/v1/products?select=id&id=eq.not-a-uuid', {}, 400, '22P02'],
    ['/rest/v1/products?select=id&or=(id.eq.1', {}, 400, 'PGRST100'],
    ['/rest/v1/products?select=id,%28%28%28', {}, 400, 'PGRST100'],
    ['/rest/v1/products?select=id&a=eq.%zz', {}, 400, 'PGRST100'],
    ['/rest/v1/products?select=*,stores!nope(*)', {}, 400, 'PGRST200'],
    ['/rest/v1/products', { method: 'POST', rawBody: '{"name":', headers: { 'content-type': 'application/json' } }, 400, 'PGRST102'],
    ['/rest/v1/products', { method: 'POST', rawBody: '42', headers: { 'content-type': 'application/json' } }, 400, 'PGRST102'],
    ['/rest/v1/products', { method: 'POST', rawBody: 'name=x', headers: { 'content-type': 'text/plain' } }, 415, 'PGRST107'],
    ['/rest/v1/products', { method: 'POST', body: { no_such_column: 1 } }, 400, 'PGRST204'],
    ['/rest/v1/products?select=id', { headers: { 'accept-profile': 'private' } }, 406, 'PGRST106'],
    ['/rest/v1/products?select=id', { headers: { accept: 'application/xml' } }, 406, 'PGRST107'],
    ['/rest/v1/products?select=id', { headers: { range: 'lots' } }, 416, 'PGRST103'],
    ['/rest/v1/products?select=id', { method: 'PUT', body: {} }, 405, 'PGRST105'],
    ['/rest/v1/products?select=id', { method: 'PROPFIND' }, 405, 'PGRST117'],
    ['/rest/v1/products?select=id&order=category(name)', {}, 400, 'PGRST108'],
    ['/rest/v1/products?select=id,product_variants(sku)&order=product_variants(sku)', {}, 400, 'PGRST118'],
    ['/rest/v1/users?select=id,stores(id)', {}, 300, 'PGRST201'],
    ['/rest/v1/rpc/log_system_error', { method: 'POST', rawBody: '[1]', headers: { 'content-type': 'application/json' } }, 400, 'PGRST102'],
    ['/rest/v1/products?select=id,name::regclass', {}, 400, 'PGRST100'],
    [`/rest/v1/products?select=${'a('.repeat(2000)}`, {}, 400, 'PGRST100'],
  ];
  for (const [path, options, status, code] of cases) {
    const response = await asOwner(path, options);
    assert.equal(response.status, status, `${path} ${JSON.stringify(options)}: ${response.text}`);
    assert.equal(response.json.code, code, path);
    assert.deepEqual(Object.keys(response.json).sort(), restErrorKeys, path);
  }
  const huge = await asOwner('/rest/v1/categories', {
    method: 'POST', rawBody: `{"name":"${'x'.repeat(9 * 1024 * 1024)}"}`, headers: { 'content-type': 'application/json' } });
  assert.equal(huge.status, 413);
  const longHeader = await asOwner('/rest/v1/products?select=id', { headers: { 'x-padding': 'y'.repeat(70 * 1024) } });
  assert.equal(longHeader.status, 431);
  const health = await api('/health');
  assert.equal(health.status, 200);
});

test('injection attempts in every part of a request change nothing', async () => {
  const payload = `'; drop table public.products; --`;
  const encoded = encodeURIComponent(payload);
  const productRows = async () => (await asOwner('/rest/v1/products?select=id,name,store_id&order=id')).json;
  const productsBefore = await productRows();
  assert.equal(productsBefore.length, 6);
  // Each read is refused (4xx) or answers exactly the rows its filter means: the payload read
  // as a value matches nothing; read as a name it names nothing.
  const refused = 'refused';
  const attempts = [
    [`/rest/v1/products?select=${encoded}`, refused],
    [`/rest/v1/products?select=id,${encodeURIComponent('name"); drop table products; --')}`, refused],
    [`/rest/v1/products?select=id&name=eq.${encoded}`, []],
    [`/rest/v1/products?select=id&${encoded}=eq.1`, refused],
    [`/rest/v1/products?select=id&order=${encoded}`, refused],
    [`/rest/v1/products?select=id&or=(name.eq.${encodeURIComponent(`"${payload}"`)},id.is.null)`, []],
    [`/rest/v1/products?select=id&name=in.(${encoded})`, []],
    [`/rest/v1/products?select=id&name=ilike(any).{${encoded}}`, []],
    [`/rest/v1/products?select=id&description=wfts(${encodeURIComponent("english'")}).x`, refused],
    [`/rest/v1/products?select=id,data->>${encoded}`, refused],
    [`/rest/v1/${encoded}`, refused],
    [`/rest/v1/rpc/${encoded}`, refused],
    [`/rest/v1/products?select=id&limit=${encoded}`, refused],
    [`/rest/v1/products?select=id&name=eq.x%27%20or%20%271%27=%271`, []],
    [`/rest/v1/products?select=id&id=eq.${encodeURIComponent("00000000-0000-0000-0000-000000000000' or '1'='1")}`, refused],
  ];
  for (const [path, expected] of attempts) {
    const response = await asOwner(path);
    if (expected === refused) {
      assert.ok(response.status >= 400 && response.status < 500, `${path}: ${response.status} ${response.text}`);
      assert.ok(typeof response.json?.code === 'string', `${path}: the platform's error shape`);
    } else {
      assert.equal(response.status, 200, `${path}: ${response.text}`);
      assert.deepEqual(response.json, expected, path);
    }
  }
  const writes = [
    ['/rest/v1/categories', { method: 'POST', body: { [payload]: 1 } }],
    ['/rest/v1/categories?columns=' + encoded, { method: 'POST', body: [{ name: 'x' }] }],
    ['/rest/v1/categories?on_conflict=' + encoded, { method: 'POST', body: { name: 'x', store_id: demoStoreId },
                                                    headers: { prefer: 'resolution=merge-duplicates' } }],
    ['/rest/v1/categories?name=eq.General', { method: 'PATCH', body: { [payload]: 'x' } }],
  ];
  for (const [path, options] of writes) {
    const response = await asOwner(path, options);
    assert.ok(response.status >= 400 && response.status < 500, `${path}: ${response.status} ${response.text}`);
  }
  const archived = await asOwner('/rest/v1/rpc/soft_delete_row', {
    method: 'POST', body: { p_table: payload, p_store_id: demoStoreId, p_id: 'b0000000-0000-4000-8000-000000000001' } });
  assert.deepEqual(archived.json, { ok: false, reason: 'unsupported_table' });
  // A store context that is not a store id reaches no store's rows.
  const forgedContext = await asOwner('/rest/v1/products?select=id', { store: payload });
  assert.ok(forgedContext.status < 500, forgedContext.text);
  if (forgedContext.status === 200) assert.deepEqual(forgedContext.json, []);
  const injectedValue = await asOwner('/rest/v1/categories?select=name', {
    method: 'POST', headers: { prefer: 'return=representation' }, body: { name: payload, store_id: demoStoreId } });
  assert.deepEqual(injectedValue.json, [{ name: payload }]);
  const found = await asOwner(`/rest/v1/categories?select=name&name=eq.${encoded}`);
  assert.deepEqual(found.json, [{ name: payload }], 'the payload is kept and found as plain text');
  await asOwner(`/rest/v1/categories?name=eq.${encoded}`, { method: 'DELETE' });
  assert.deepEqual(await productRows(), productsBefore);
});

test('refresh tokens rotate; a retry inside the window answers the same pair, a later reuse ends the session', async () => {
  const refresh = (refreshToken) => api('/auth/v1/token?grant_type=refresh_token', {
    method: 'POST', body: { refresh_token: refreshToken } });
  const session = await signIn(cashier);
  // Two tabs refreshing with the same token at once both stay signed in, with one pair.
  const [first, second] = await Promise.all([refresh(session.refresh_token), refresh(session.refresh_token)]);
  assert.equal(first.status, 200, first.text);
  assert.equal(second.status, 200, second.text);
  assert.notEqual(first.json.refresh_token, session.refresh_token);
  assert.equal(second.json.refresh_token, first.json.refresh_token);
  assert.equal(second.json.access_token, first.json.access_token);
  assert.equal(claimsOf(first.json.access_token).session_id, claimsOf(session.access_token).session_id);
  const retried = await refresh(session.refresh_token);
  assert.equal(retried.json.refresh_token, first.json.refresh_token);

  // The successor rotates on as usual.
  const next = await refresh(first.json.refresh_token);
  assert.equal(next.status, 200, next.text);

  // A use of the first token after its window: someone copied it, so the session ends.
  superuserSql(`update auth.refresh_tokens set revoked_at = now() - interval '1 minute'
                where session_id = '${claimsOf(session.access_token).session_id}' and revoked_at is not null`);
  const reused = await refresh(session.refresh_token);
  assert.equal(reused.status, 400);
  assert.equal(reused.json.code, 'refresh_token_already_used');
  const afterReuse = await refresh(next.json.refresh_token);
  assert.equal(afterReuse.status, 400, 'the newest token of the session is gone too');
  const user = await api('/auth/v1/user', { token: next.json.access_token });
  assert.equal(user.status, 403);
  assert.equal(user.json.code, 'session_not_found');

  // Refresh tokens expire.
  const later = await signIn(cashier);
  superuserSql(`update auth.refresh_tokens set expires_at = now() - interval '1 second'
                where session_id = '${claimsOf(later.access_token).session_id}'`);
  const expired = await refresh(later.refresh_token);
  assert.equal(expired.status, 400);
  assert.equal(expired.json.code, 'session_expired');

  const unknown = await refresh('nope');
  assert.equal(unknown.json.code, 'refresh_token_not_found');
});

test('sign-up, user read and update, and sign-out', async () => {
  const email = `new${Date.now()}@example.test`;
  const weak = await api('/auth/v1/signup', { method: 'POST', body: { email, password: '123' } });
  assert.equal(weak.status, 422);
  assert.equal(weak.json.code, 'weak_password');
  const bad = await api('/auth/v1/signup', { method: 'POST', body: { email: 'no-at-sign', password: 'long-enough' } });
  assert.equal(bad.status, 400);
  const created = await api('/auth/v1/signup', {
    method: 'POST', body: { email, password: 'first-password', data: { name: 'New Person' } } });
  assert.equal(created.status, 200);
  assert.equal(created.json.user.user_metadata.name, 'New Person');
  const twice = await api('/auth/v1/signup', { method: 'POST', body: { email, password: 'first-password' } });
  assert.equal(twice.status, 422);
  assert.equal(twice.json.code, 'user_already_exists');

  const user = await api('/auth/v1/user', { token: created.json.access_token });
  assert.equal(user.status, 200);
  assert.equal(user.json.email, email);
  const changed = await api('/auth/v1/user', {
    method: 'PUT', token: created.json.access_token, body: { password: 'second-password' } });
  assert.equal(changed.status, 200);
  await assert.rejects(signIn({ email, password: 'first-password' }));
  const again = await signIn({ email, password: 'second-password' });

  const out = await api('/auth/v1/logout?scope=global', { method: 'POST', token: again.access_token });
  assert.equal(out.status, 204);
  for (const stale of [created.json.access_token, again.access_token]) {
    const gone = await api('/auth/v1/user', { token: stale });
    assert.equal(gone.status, 403);
    assert.equal(gone.json.code, 'session_not_found');
  }
  const refreshAfter = await api('/auth/v1/token?grant_type=refresh_token', {
    method: 'POST', body: { refresh_token: again.refresh_token } });
  assert.equal(refreshAfter.status, 400);
});

test('a TOTP factor lifts the session to aal2', async () => {
  const email = `mfa${Date.now()}@example.test`;
  const session = (await api('/auth/v1/signup', { method: 'POST', body: { email, password: 'mfa-password' } })).json;
  const enrolled = await api('/auth/v1/factors', {
    method: 'POST', token: session.access_token,
    body: { factor_type: 'totp', friendly_name: 'Authenticator 2026-12-15', issuer: 'Quillmart' } });
  assert.equal(enrolled.status, 200);
  assert.match(enrolled.json.totp.secret, /^[A-Z2-7]{32}$/);
  assert.match(enrolled.json.totp.uri, /^otpauth:\/\/totp\/Quillmart:/);
  assert.match(enrolled.json.totp.qr_code, /^<svg/);
  const factorId = enrolled.json.id;

  const challenge = await api(`/auth/v1/factors/${factorId}/challenge`, { method: 'POST', token: session.access_token, body: {} });
  assert.equal(challenge.status, 200);
  const wrong = await api(`/auth/v1/factors/${factorId}/verify`, {
    method: 'POST', token: session.access_token,
    body: { challenge_id: challenge.json.id, code: totp(enrolled.json.totp.secret, Date.now() / 1000 - 600) } });
  assert.equal(wrong.status, 422);
  assert.equal(wrong.json.code, 'mfa_verification_failed');

  const verified = await api(`/auth/v1/factors/${factorId}/verify`, {
    method: 'POST', token: session.access_token,
    body: { challenge_id: challenge.json.id, code: totp(enrolled.json.totp.secret) } });
  assert.equal(verified.status, 200);
  const claims = claimsOf(verified.json.access_token);
  assert.equal(claims.aal, 'aal2');
  assert.deepEqual(claims.amr.map((entry) => entry.method), ['password', 'totp']);
  const user = await api('/auth/v1/user', { token: verified.json.access_token });
  assert.deepEqual(user.json.factors.map((factor) => factor.status), ['verified']);

  const otherUser = await signIn(cashier);
  const foreign = await api(`/auth/v1/factors/${factorId}/challenge`, { method: 'POST', token: otherUser.access_token, body: {} });
  assert.equal(foreign.status, 404);
  const removed = await api(`/auth/v1/factors/${factorId}`, { method: 'DELETE', token: verified.json.access_token });
  assert.deepEqual(removed.json, { id: factorId });
});

test('auth calls need a genuine key', async () => {
  const forged = await fetch(`${baseUrl}/auth/v1/token?grant_type=password`, {
    method: 'POST', headers: { apikey: signToken({ role: 'anon' }, { secret: 'y'.repeat(64) }), 'content-type': 'application/json' },
    body: JSON.stringify(owner) });
  assert.equal(forged.status, 401);
  assert.equal(anonKey.length, 169);
  assert.equal(env.QM_TEST_URL, baseUrl);
});
