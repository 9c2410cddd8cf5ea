// Store isolation: two stores, members of each, every business table and shared procedure
// tried across the boundary, with and without a forged "x-store-context".
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { api, cashier, demoStoreId, newOwnerWithStore, owner, signIn, superuserSql } from './stack.mjs';

// Each table with the column that names its store.
const tables = [
  ['stores', 'id'], ['roles', 'store_id'], ['user_stores', 'store_id'], ['categories', 'store_id'],
  ['products', 'store_id'], ['product_variants', 'store_id'], ['inventory_tracking', 'store_id'],
  ['account_types', 'store_id'], ['chart_of_accounts', 'store_id'], ['payment_settings', 'store_id'],
  ['audit_log', 'store_id'],
];

let storeA;  // the demo store: owner and cashier
let bravo;   // another owner with a store of their own
let storeB;
let bravoProduct;
let ownerA;
let cashierA;
const countsOfB = {};

async function countRows(table, column, token, store) {
  const response = await api(`/rest/v1/${table}?select=${column}&${column}=eq.${storeB}`, {
    token, store, headers: { prefer: 'count=exact' } });
  assert.equal(response.status, 200, `${table}: ${response.text}`);
  return Number(response.headers.get('content-range').split('/')[1]);
}

before(async () => {
  storeA = demoStoreId;
  ownerA = (await signIn(owner)).access_token;
  cashierA = (await signIn(cashier)).access_token;
  bravo = await newOwnerWithStore('Bravo');
  storeB = bravo.store.id;
  const asBravo = (path, options) => api(path, { token: bravo.token, store: storeB, ...options });
  const category = await asBravo('/rest/v1/categories?select=id', {
    method: 'POST', headers: { prefer: 'return=representation' }, body: { name: 'Bravo goods', store_id: storeB } });
  const product = await asBravo('/rest/v1/products?select=id', {
    method: 'POST', headers: { prefer: 'return=representation' },
    body: { name: 'Bravo widget', store_id: storeB, category_id: category.json[0].id } });
  bravoProduct = product.json[0].id;
  const variant = await asBravo('/rest/v1/product_variants?select=id', {
    method: 'POST', headers: { prefer: 'return=representation' },
    body: { product_id: bravoProduct, store_id: storeB, sku: `BRAVO-${Date.now()}`, price: 10 } });
  await asBravo('/rest/v1/inventory_tracking', {
    method: 'POST', body: { variant_id: variant.json[0].id, store_id: storeB, stock: 5 } });
  await asBravo('/rest/v1/rpc/log_audit_event', {
    method: 'POST', body: { p_store_id: storeB, p_action: 'product.created' } });
  for (const [table, column] of tables) countsOfB[table] = await countRows(table, column, bravo.token, storeB);
});

test('a new store starts with its defaults, visible to its owner', async () => {
  for (const table of ['stores', 'roles', 'user_stores', 'categories', 'products', 'product_variants',
                       'inventory_tracking', 'account_types', 'chart_of_accounts', 'payment_settings',
                       'audit_log']) {
    assert.ok(countsOfB[table] > 0, table);
  }
  assert.equal(countsOfB.roles, 7);
  assert.equal(countsOfB.account_types, 17);
  const roles = await api(`/rest/v1/roles?select=name,hierarchy_level,permissions&store_id=eq.${storeB}&order=hierarchy_level.desc,name`, {
    token: bravo.token, store: storeB });
  assert.deepEqual(roles.json.slice(0, 2).map((role) => [role.name, role.hierarchy_level]), [['owner', 5], ['admin', 4]]);
  assert.equal(roles.json[0].permissions, 'all');
  const payments = await api(`/rest/v1/payment_settings?select=cash,default_payment_method,mpesa_environment`, {
    token: bravo.token, store: storeB, headers: { accept: 'application/vnd.pgrst.object+json' } });
  assert.deepEqual(payments.json, { cash: false, default_payment_method: 'cash', mpesa_environment: 'sandbox' });
});

test('members of another store read nothing of it, whatever context they send', async () => {
  for (const [label, token] of [['owner', () => ownerA], ['cashier', () => cashierA]]) {
    for (const store of [undefined, storeA, storeB, '*', 'garbage']) {
      for (const [table, column] of tables) {
        assert.equal(await countRows(table, column, token(), store), 0, `${label} ${store} ${table}`);
      }
    }
  }
});

test('a member sees only the store named by the context', async () => {
  // Bravo's own rows vanish when Bravo names the demo store (of which Bravo is no member).
  for (const [table, column] of tables.filter(([name]) => name !== 'stores' && name !== 'user_stores')) {
    assert.equal(await countRows(table, column, bravo.token, storeA), 0, table);
  }
  const own = await api('/rest/v1/products?select=name&order=name', { token: cashierA, store: storeA });
  assert.equal(own.json.length, 6);
});

test('writes naming another store fail with "not authorized for store"', async () => {
  const rows = {
    categories: { name: 'Intruder', store_id: storeB },
    products: { name: 'Intruder', store_id: storeB },
    product_variants: { product_id: bravoProduct, store_id: storeB, sku: 'INTRUDER-1' },
    account_types: { id: 'INTRUDER', name: 'x', category: 'ASSET', normal_balance: 'DEBIT', store_id: storeB },
    chart_of_accounts: { account_code: '9998', account_name: 'x', account_type_id: 'CASH_BANK', store_id: storeB },
    roles: { name: 'intruder', store_id: storeB, permissions: [] },
    payment_settings: { store_id: storeB, cash: true },
  };
  for (const store of [undefined, storeA, storeB]) {
    for (const [table, row] of Object.entries(rows)) {
      const response = await api(`/rest/v1/${table}`, { method: 'POST', token: ownerA, store, body: row });
      assert.equal(response.status, 403, `${table} ${store}: ${response.text}`);
      assert.match(response.json.message, new RegExp(`not authorized for store ${storeB}`), table);
    }
    const audit = await api('/rest/v1/audit_log', {
      method: 'POST', token: ownerA, store, body: { store_id: storeA, action: 'forged' } });
    assert.equal(audit.status, 403, 'audit_log is written only through its procedure');
  }
  // Moving one's own row into the other store is refused the same way.
  const moved = await api('/rest/v1/categories?name=eq.General', {
    method: 'PATCH', token: ownerA, store: storeA, body: { store_id: storeB } });
  assert.equal(moved.status, 403);
  assert.match(moved.json.message, /not authorized for store/);
});

test('updates and deletes across the boundary reach no row', async () => {
  for (const store of [undefined, storeA, storeB]) {
    for (const [table, column] of tables) {
      const patch = await api(`/rest/v1/${table}?${column}=eq.${storeB}`, {
        method: 'PATCH', token: ownerA, store, headers: { prefer: 'return=representation' },
        body: table === 'stores' ? { store_name: 'taken' } : { [column]: storeB } });
      assert.ok([200, 403].includes(patch.status), `${table}: ${patch.text}`);
      if (patch.status === 200) assert.deepEqual(patch.json, [], table);
      const removal = await api(`/rest/v1/${table}?${column}=eq.${storeB}`, {
        method: 'DELETE', token: ownerA, store, headers: { prefer: 'return=representation' } });
      assert.ok([200, 403].includes(removal.status), `${table}: ${removal.text}`);
      if (removal.status === 200) assert.deepEqual(removal.json, [], table);
    }
  }
  for (const [table, column] of tables) {
    assert.equal(await countRows(table, column, bravo.token, storeB), countsOfB[table], table);
  }
});

test('shared procedures refuse another store', async () => {
  const calls = [
    ['log_audit_event', { p_store_id: storeB, p_action: 'forged' }],
    ['soft_delete_row', { p_table: 'products', p_store_id: storeB, p_id: bravoProduct }],
    ['restore_row', { p_table: 'products', p_store_id: storeB, p_id: bravoProduct }],
    ['provision_store_defaults', { p_store_id: storeB }],
  ];
  for (const store of [undefined, storeA, storeB]) {
    for (const [name, body] of calls) {
      const response = await api(`/rest/v1/rpc/${name}`, { method: 'POST', token: ownerA, store, body });
      assert.equal(response.status, 403, `${name} ${store}: ${response.text}`);
      assert.match(response.json.message, /not authorized for store/, name);
    }
    // Naming one's own store in the arguments while the context names another fails too.
    const mismatch = await api('/rest/v1/rpc/soft_delete_row', {
      method: 'POST', token: bravo.token, store: storeA,
      body: { p_table: 'products', p_store_id: storeB, p_id: bravoProduct } });
    assert.equal(mismatch.status, 403);
  }
  const someoneElse = await api('/rest/v1/rpc/create_owner_store', {
    method: 'POST', token: ownerA,
    body: { p_user_id: bravo.session.user.id, p_name: 'x', p_email: 'x@example.test',
            p_store_name: 'Hijack', p_store_code: 'HIJACK' } });
  assert.equal(someoneElse.status, 400);
  assert.equal(someoneElse.json.message, 'auth_user_missing');
  const anonymous = await api('/rest/v1/rpc/log_audit_event', { method: 'POST', body: { p_store_id: storeA, p_action: 'x' } });
  assert.equal(anonymous.status, 401);
});

test('a row written without store_id takes the store from the context', async () => {
  const created = await api('/rest/v1/chart_of_accounts?select=store_id,account_code', {
    method: 'POST', token: ownerA, store: storeA, headers: { prefer: 'return=representation' },
    body: { account_code: '9001', account_name: 'Petty cash', account_type_id: 'CASH_BANK' } });
  assert.equal(created.status, 201, created.text);
  assert.deepEqual(created.json, [{ store_id: storeA, account_code: '9001' }]);
  await api('/rest/v1/chart_of_accounts?account_code=eq.9001', { method: 'DELETE', token: ownerA, store: storeA });
  const withoutContext = await api('/rest/v1/chart_of_accounts', {
    method: 'POST', token: ownerA,
    body: { account_code: '9002', account_name: 'x', account_type_id: 'CASH_BANK' } });
  assert.equal(withoutContext.status, 403);
  assert.match(withoutContext.json.message, /not authorized for store/);
});

test('the all-stores context works only for a platform administrator who turned it on', async () => {
  const admin = await newOwnerWithStore('Admin');
  superuserSql(`insert into public.platform_admins (user_id) values ('${admin.session.user.id}')`);
  const storesSeen = async (token) => {
    const response = await api(`/rest/v1/stores?select=id&id=in.(${storeA},${storeB})`, { token, store: '*' });
    assert.equal(response.status, 200, response.text);
    return response.json.length;
  };
  assert.equal(await storesSeen(admin.token), 0);
  const turnedOn = await api('/rest/v1/rpc/set_super_admin_context', { method: 'POST', token: admin.token, body: {} });
  assert.equal(turnedOn.status, 200, turnedOn.text);
  assert.equal(await storesSeen(admin.token), 2);
  const products = await api(`/rest/v1/products?select=id&store_id=in.(${storeA},${storeB})`, { token: admin.token, store: '*' });
  assert.equal(products.json.length, 7);
  // Another session of the same person has not turned it on.
  const otherSession = await signIn({ email: admin.email, password: admin.password });
  assert.equal(await storesSeen(otherSession.access_token), 0);
  // Nobody else gains it: a member still sees only their own store.
  const member = await api(`/rest/v1/stores?select=id&id=in.(${storeA},${storeB})`, { token: ownerA, store: '*' });
  assert.deepEqual(member.json, [{ id: storeA }]);
  const memberProducts = await api(`/rest/v1/products?select=id&store_id=eq.${storeB}`, { token: ownerA, store: '*' });
  assert.deepEqual(memberProducts.json, []);
  const refused = await api('/rest/v1/rpc/set_super_admin_context', { method: 'POST', token: ownerA, body: {} });
  assert.equal(refused.status, 403);
});

test('within a store, writes need the permission of the member\'s role', async () => {
  const asCashier = (path, options = {}) => api(path, { token: cashierA, store: storeA, ...options });
  const representation = { prefer: 'return=representation' };
  const refused = [
    ['products', { name: 'Not mine to add', store_id: storeA }],
    ['categories', { name: 'Not mine to add', store_id: storeA }],
    ['roles', { name: 'self-made', store_id: storeA, permissions: ['all'] }],
  ];
  for (const [table, row] of refused) {
    const response = await asCashier(`/rest/v1/${table}`, { method: 'POST', body: row });
    assert.equal(response.status, 403, `${table}: ${response.text}`);
    assert.match(response.json.message, new RegExp(`row-level security policy for table "${table}"`));
  }
  const untouched = [
    ['/rest/v1/product_variants?sku=eq.COLA-500', { price: 1 }],
    ['/rest/v1/user_stores?role=eq.cashier', { role: 'owner' }],
    [`/rest/v1/stores?id=eq.${storeA}`, { store_name: 'Renamed by the cashier' }],
    ['/rest/v1/payment_settings', { cash: false }],
    ['/rest/v1/users?role=eq.owner', { name: 'Renamed by the cashier' }],
  ];
  for (const [path, body] of untouched) {
    const response = await asCashier(path, { method: 'PATCH', headers: representation, body });
    assert.equal(response.status, 200, `${path}: ${response.text}`);
    assert.deepEqual(response.json, [], path);
  }
  const archived = await asCashier('/rest/v1/rpc/soft_delete_row', {
    method: 'POST', body: { p_table: 'products', p_store_id: storeA, p_id: 'b0000000-0000-4000-8000-000000000001' } });
  assert.deepEqual(archived.json, { ok: false, reason: 'not_found' });
  const ownRow = await asCashier('/rest/v1/users?select=id&role=eq.cashier', {
    method: 'PATCH', headers: representation, body: { last_login_at: new Date().toISOString() } });
  assert.equal(ownRow.json.length, 1, 'one\'s own row stays writable');
  const reads = await asCashier('/rest/v1/products?select=id');
  assert.equal(reads.json.length, 6);

  // The owner promotes the cashier; the manager role grants catalog changes.
  const promote = (role) => api('/rest/v1/user_stores?role=in.(cashier,manager)', {
    method: 'PATCH', token: ownerA, store: storeA, headers: representation, body: { role } });
  assert.equal((await promote('manager')).json.length, 1);
  try {
    const priced = await asCashier('/rest/v1/product_variants?sku=eq.COLA-500&select=price', {
      method: 'PATCH', headers: representation, body: { price: 81 } });
    assert.deepEqual(priced.json, [{ price: 81 }]);
    const roles = await asCashier('/rest/v1/roles', { method: 'POST', body: { name: 'x', store_id: storeA } });
    assert.equal(roles.status, 403, 'a manager does not manage roles');
  } finally {
    await asCashier('/rest/v1/product_variants?sku=eq.COLA-500', { method: 'PATCH', body: { price: 80 } });
    assert.equal((await promote('cashier')).json.length, 1);
  }
});
