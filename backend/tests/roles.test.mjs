// Roles inside one store: ownership, the owner's protection, one's own people row, the
// permission every store table needs for writing (and the ones some need for reading), and
// functions closed unless granted.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { api, newMember, newOwnerWithStore, superuserSql } from './stack.mjs';

let owner;    // owns the store
let admin;    // role "admin": manage_users, manage_settings, view_accounting
let cashier;  // role "cashier"
let storeId;
let otherStore;

const asPerson = (person, path, options = {}) => api(path, {
  token: person.token, store: storeId, headers: { prefer: 'return=representation' }, ...options });
const sql = (text) => superuserSql(text);

before(async () => {
  const created = await newOwnerWithStore('Roles');
  owner = { id: created.session.user.id, token: created.token };
  storeId = created.store.id;
  admin = await newMember('admin', storeId, 'admin');
  cashier = await newMember('cashier', storeId, 'cashier');
  otherStore = (await newOwnerWithStore('RolesOther')).store.id;
});

test('ownership moves only through the owner\'s own transfer', async () => {
  const seized = await asPerson(admin, `/rest/v1/stores?id=eq.${storeId}`, {
    method: 'PATCH', body: { owner_id: admin.id } });
  assert.equal(seized.status, 403, seized.text);
  assert.equal(seized.json.message, 'insufficient_permission');
  const transfer = (person, newOwner) => asPerson(person, '/rest/v1/rpc/transfer_store_ownership', {
    method: 'POST', body: { p_store_id: storeId, p_new_owner_id: newOwner } });
  const byAdmin = await transfer(admin, admin.id);
  assert.equal(byAdmin.status, 403);
  assert.equal(byAdmin.json.message, 'not_authorized');
  assert.equal(sql(`select owner_id from stores where id = '${storeId}'`), owner.id);

  const stranger = await transfer(owner, sql(`select id from auth.users where id <> '${owner.id}' and id not in (select user_id from user_stores where store_id = '${storeId}') limit 1`));
  assert.equal(stranger.status, 400);
  assert.equal(stranger.json.message, 'not_a_member');
  assert.equal((await transfer(owner, owner.id)).json.message, 'invalid_owner');

  const handed = await transfer(owner, admin.id);
  assert.equal(handed.status, 200, handed.text);
  const roles = () => sql(`select string_agg(role, ',' order by role) from user_stores where store_id = '${storeId}' and user_id in ('${owner.id}', '${admin.id}')`);
  assert.equal(sql(`select owner_id from stores where id = '${storeId}'`), admin.id);
  assert.equal(roles(), 'admin,owner');
  assert.equal(sql(`select role from user_stores where store_id = '${storeId}' and user_id = '${admin.id}'`), 'owner');
  const back = await transfer(admin, owner.id);
  assert.equal(back.status, 200, back.text);
  assert.equal(sql(`select owner_id from stores where id = '${storeId}'`), owner.id);
  assert.equal(sql(`select role from user_stores where store_id = '${storeId}' and user_id = '${owner.id}'`), 'owner');
});

test('nobody removes, deactivates or demotes the owner, nor makes an owner by editing rows', async () => {
  const cases = [
    ['admin', () => admin, 'PATCH', () => `/rest/v1/user_stores?user_id=eq.${owner.id}`, { is_active: false }, 'last_owner'],
    ['admin', () => admin, 'PATCH', () => `/rest/v1/user_stores?user_id=eq.${owner.id}`, { role: 'cashier' }, 'last_owner'],
    ['admin', () => admin, 'DELETE', () => `/rest/v1/user_stores?user_id=eq.${owner.id}`, undefined, 'last_owner'],
    ['admin', () => admin, 'PATCH', () => `/rest/v1/users?id=eq.${owner.id}`, { status: 'inactive' }, 'last_owner'],
    ['admin', () => admin, 'DELETE', () => `/rest/v1/users?id=eq.${owner.id}`, undefined, 'last_owner'],
    ['admin', () => admin, 'PATCH', () => `/rest/v1/user_stores?user_id=eq.${cashier.id}`, { role: 'owner' }, 'insufficient_permission'],
    ['admin', () => admin, 'PATCH', () => `/rest/v1/users?id=eq.${cashier.id}`, { role: 'owner' }, 'insufficient_permission'],
    ['owner', () => owner, 'PATCH', () => `/rest/v1/user_stores?user_id=eq.${owner.id}`, { is_active: false }, 'last_owner'],
    // Renaming roles would carry memberships into or out of ownership.
    ['admin', () => admin, 'PATCH', () => `/rest/v1/roles?store_id=eq.${storeId}&name=eq.owner`, { name: 'boss' }, 'insufficient_permission'],
    ['admin', () => admin, 'PATCH', () => `/rest/v1/roles?store_id=eq.${storeId}&name=eq.owner`, { permissions: [] }, 'insufficient_permission'],
    ['admin', () => admin, 'DELETE', () => `/rest/v1/roles?store_id=eq.${storeId}&name=eq.owner`, undefined, 'insufficient_permission'],
  ];
  for (const [label, person, method, path, body, message] of cases) {
    const response = await asPerson(person(), path(), { method, body });
    assert.equal(response.status, 403, `${label} ${method} ${path()}: ${response.text}`);
    assert.equal(response.json.message, message, `${label} ${method} ${path()}`);
  }
  const ownerRow = sql(`select m.role || ',' || m.is_active || ',' || u.status from user_stores m join users u on u.id = m.user_id where m.store_id = '${storeId}' and m.user_id = '${owner.id}'`);
  assert.equal(ownerRow, 'owner,true,active');
  assert.equal(sql(`select role from user_stores where user_id = '${cashier.id}'`), 'cashier');
  // Managing other staff goes on as before.
  const renamed = await asPerson(admin, `/rest/v1/users?id=eq.${cashier.id}&select=name`, {
    method: 'PATCH', body: { name: 'Renamed cashier' } });
  assert.deepEqual(renamed.json, [{ name: 'Renamed cashier' }]);
});

test('a person\'s own row reaches only their profile fields', async () => {
  const refused = [{ role: 'owner' }, { permissions: ['all'] }, { store_id: otherStore }, { status: 'inactive' },
                   { email: 'someone.else@example.test' }];
  for (const body of refused) {
    const response = await asPerson(cashier, `/rest/v1/users?id=eq.${cashier.id}`, { method: 'PATCH', body });
    assert.equal(response.status, 403, `${JSON.stringify(body)}: ${response.text}`);
    assert.equal(response.json.message, 'insufficient_permission');
  }
  assert.equal(sql(`select role || ',' || permissions::text || ',' || store_id || ',' || status from users where id = '${cashier.id}'`),
               `cashier,{},${storeId},active`);
  const profile = await asPerson(cashier, `/rest/v1/users?id=eq.${cashier.id}&select=name,avatar`, {
    method: 'PATCH', body: { name: 'Casey', avatar: 'https://example.test/casey.png' } });
  assert.deepEqual(profile.json, [{ name: 'Casey', avatar: 'https://example.test/casey.png' }]);

  // A new account makes only a bare row of its own.
  const email = `selfmade${Date.now()}@example.test`;
  const fresh = (await api('/auth/v1/signup', { method: 'POST', body: { email, password: 'selfmade-password' } })).json;
  const insert = (body) => api('/rest/v1/users', { method: 'POST', token: fresh.access_token, body: { id: fresh.user.id, email, ...body } });
  for (const body of [{ role: 'owner' }, { permissions: ['all'] }, { store_id: storeId }, { status: 'inactive' }]) {
    const response = await insert(body);
    assert.equal(response.status, 403, `${JSON.stringify(body)}: ${response.text}`);
    assert.match(response.json.message, /row-level security policy for table "users"/);
  }
  assert.equal((await insert({ name: 'Self made' })).status, 201);
});

test('every store table needs its write permission: a cashier changes no account, message or session', async () => {
  const inserts = [
    ['account_types', { id: 'CASHIER_MADE', name: 'x', category: 'ASSET', normal_balance: 'DEBIT' }],
    ['chart_of_accounts', { account_code: '9990', account_name: 'x', account_type_id: 'CASH_BANK' }],
    ['ecommerce_message_threads', { customer_name: 'x' }],
    ['operator_sessions', { user_id: cashier.id }],
  ];
  for (const [table, row] of inserts) {
    const response = await asPerson(cashier, `/rest/v1/${table}`, { method: 'POST', body: row });
    assert.equal(response.status, 403, `${table}: ${response.text}`);
    assert.match(response.json.message, new RegExp(`row-level security policy for table "${table}"`));
  }
  const thread = sql(`insert into ecommerce_message_threads (store_id, customer_name) values ('${storeId}', 'Shopper') returning id`);
  const message = await asPerson(cashier, '/rest/v1/ecommerce_messages', {
    method: 'POST', body: { thread_id: thread, message_content: 'x', sender_type: 'store' } });
  assert.equal(message.status, 403, message.text);
  const balanceOf1001 = `select balance from chart_of_accounts where store_id = '${storeId}' and account_code = '1001'`;
  const before = sql(balanceOf1001);
  for (const [path, body] of [['/rest/v1/chart_of_accounts?account_code=eq.1001', { balance: 1000000 }],
                              [`/rest/v1/ecommerce_message_threads?id=eq.${thread}`, { customer_name: 'changed' }]]) {
    const response = await asPerson(cashier, path, { method: 'PATCH', body });
    assert.equal(response.status, 200, response.text);
    assert.deepEqual(response.json, [], path);
  }
  assert.equal(sql(balanceOf1001), before);
  assert.equal(sql(`select customer_name from ecommerce_message_threads where id = '${thread}'`), 'Shopper');
  // The administrator holds view_accounting and view_ecommerce.
  const described = await asPerson(admin, '/rest/v1/chart_of_accounts?account_code=eq.1003&select=description', {
    method: 'PATCH', body: { description: 'Savings (renamed)' } });
  assert.deepEqual(described.json, [{ description: 'Savings (renamed)' }]);
});

test('reading accounts, the activity log and other people needs the permission', async () => {
  const rows = async (person, path) => {
    const response = await asPerson(person, path, { headers: {} });
    assert.equal(response.status, 200, response.text);
    return response.json;
  };
  await asPerson(owner, '/rest/v1/rpc/log_audit_event', { method: 'POST', body: { p_store_id: storeId, p_action: 'roles.test' } });
  for (const table of ['account_types', 'chart_of_accounts', 'audit_log']) {
    assert.deepEqual(await rows(cashier, `/rest/v1/${table}?select=store_id`), [], table);
    assert.ok((await rows(owner, `/rest/v1/${table}?select=store_id`)).length > 0, table);
  }
  assert.ok((await rows(admin, '/rest/v1/chart_of_accounts?select=id')).length > 0);
  assert.deepEqual((await rows(cashier, '/rest/v1/users?select=id')).map((row) => row.id), [cashier.id]);
  assert.deepEqual((await rows(cashier, '/rest/v1/user_stores?select=user_id')).map((row) => row.user_id), [cashier.id]);
  assert.equal((await rows(admin, '/rest/v1/users?select=id')).length, 3);
  assert.equal((await rows(admin, `/rest/v1/user_stores?select=user_id&store_id=eq.${storeId}`)).length, 3);
  // Reading stays open where every member needs it: the catalog and the roles.
  assert.ok((await rows(cashier, '/rest/v1/roles?select=name')).length >= 7);
});

test('no table forgets its write permission and no function is open by accident', async () => {
  assert.throws(() => sql("call app.scope_to_store('public.categories')"), /does not exist/);
  assert.throws(() => sql("call app.scope_to_store('public.categories', null)"), /needs a write permission/);
  // Every table of the exposed schema is under row-level security.
  assert.equal(sql(`select coalesce(string_agg(relname, ','), '') from pg_class
                    where relnamespace = 'public'::regnamespace and relkind = 'r' and not relrowsecurity`), '');
  const openToEveryone = `select coalesce(string_agg(p.oid::regprocedure::text, ','), '') from pg_proc p
    where p.pronamespace::regnamespace::text in ('public', 'app', 'auth', 'storage', 'qm_realtime')
      and (p.proacl is null or exists (select 1 from aclexplode(p.proacl) a where a.grantee = 0))`;
  assert.equal(sql(openToEveryone), '');
  // A function added later is closed until granted.
  assert.equal(sql(`create function public.qm_probe() returns int language sql security definer as 'select 1';
                    select has_function_privilege('anon', 'public.qm_probe()', 'execute')
                        or has_function_privilege('authenticated', 'public.qm_probe()', 'execute');
                    drop function public.qm_probe();`), 'f');
  // Procedures the request roles may not run still work where a trusted trigger runs them:
  // a store its owner inserts directly gets its defaults.
  const direct = await newOwnerWithStore('RolesDirect');
  const code = `D${Date.now().toString(36).slice(-5).toUpperCase()}`;
  sql(`begin; set local role authenticated;
       select set_config('request.jwt.claims', '{"sub": "${direct.session.user.id}", "role": "authenticated"}', true);
       insert into public.stores (store_name, store_code, owner_id) values ('Direct', '${code}', '${direct.session.user.id}');
       commit;`);
  assert.equal(sql(`select count(*) from roles join stores s on s.id = roles.store_id where s.store_code = '${code}'`), '7');
});

test('store policies read the caller\'s stores once per statement, on tables scoped later too', () => {
  // app.can_access_store looks the store up again for every row; a policy compares the row's
  // store with app.caller_stores() instead.
  const perRowPolicies = () => sql(`select coalesce(string_agg(tablename || ' ' || policyname, ', '), '')
    from pg_policies where concat(qual, ' ', with_check) ~ 'can_access_store'`);
  assert.equal(perRowPolicies(), '');
  const asPersonSql = (person, statement) => sql(`begin; set local role authenticated;
    set local request.jwt.claims = '{"sub": "${person.id}", "role": "authenticated"}';
    ${statement}; rollback;`);
  sql('create table public.qm_scope_probe (id uuid primary key default gen_random_uuid(), store_id uuid not null, note text)');
  try {
    sql("call app.scope_to_store('public.qm_scope_probe', 'manage_settings')");
    sql(`insert into public.qm_scope_probe (store_id, note) values ('${storeId}', 'ours'), ('${otherStore}', 'theirs')`);
    assert.equal(perRowPolicies(), '');
    assert.match(sql("select qual from pg_policies where tablename = 'qm_scope_probe' and policyname = 'store_read'"),
      /caller_stores/);
    // A read that needs a permission checks it once per statement as well.
    sql("call app.scope_to_store('public.qm_scope_probe', 'manage_settings', 'view_accounting')");
    assert.equal(sql(`select coalesce(string_agg(tablename || ' ' || policyname, ', '), '') from pg_policies
      where cmd = 'SELECT' and qual ~ 'has_permission'`), '');
    assert.equal(asPersonSql(cashier, 'select count(*) from public.qm_scope_probe'), '0');
    assert.equal(asPersonSql(owner, 'select string_agg(note, \',\') from public.qm_scope_probe'), 'ours');
    sql("call app.scope_to_store('public.qm_scope_probe', 'manage_settings')");
    // The rule still keeps to the person's stores, and writing still needs the permission.
    assert.equal(asPersonSql(cashier, 'select string_agg(note, \',\') from public.qm_scope_probe'), 'ours');
    assert.equal(asPersonSql(owner, 'select string_agg(note, \',\') from public.qm_scope_probe'), 'ours');
    assert.throws(() => asPersonSql(cashier, `insert into public.qm_scope_probe (store_id, note) values ('${storeId}', 'x')`),
      /row-level security/);
    assert.equal(asPersonSql(owner, `insert into public.qm_scope_probe (store_id, note) values ('${storeId}', 'x') returning note`), 'x');
  } finally {
    sql('drop table public.qm_scope_probe');
  }
});
