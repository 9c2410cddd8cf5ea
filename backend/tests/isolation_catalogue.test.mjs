// Store isolation for everything the catalogue holds: every table and view of the exposed
// schema, every procedure, every published table. The lists come from the database itself,
// so a table, view or procedure added later is covered without a change here.
//
// Store B (a fresh owner, a cashier, a unique marker in its name) gets a row in every table
// that lacks one. Then the demo store's owner and cashier and the anonymous caller, with no
// store context, their own, B's, "*" and garbage, read, insert, update and delete B's rows
// over REST, call every procedure with B's ids, and listen to every published table while B's
// rows change. B's rows must stay as they were, no answer may carry them, none may be a 500;
// B's own cashier reads only what the cashier role's permissions open.
import { before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { anonKey, api, baseUrl, cashier, demoStoreId, newMember, newOwnerWithStore, owner, signIn,
         superuserSql } from './stack.mjs';

const sqlJson = (query) => JSON.parse(superuserSql(`select coalesce((${query})::json, 'null'::json)`));
const literal = (value) => `'${String(value).replaceAll("'", "''")}'`;
const ident = (name) => `"${name.replaceAll('"', '""')}"`;

let storeA;
let storeB;
let ownerB;
let cashierB;
let marker;
let relations;   // the catalogue's tables and views, with how a row names its store or person
const actors = {};
const openClients = [];

after(async () => {
  for (const client of openClients) await client.removeAllChannels();
});

// Tables and views of "public": columns, primary key, the column that ties a row to a store
// (store_id; id for stores) or else to a person (a key to the people), realtime publication,
// the permission its read policy asks for and the rules of its other read policies that open
// rows to every member of the store (whatever their permissions). References list every
// column of a foreign key but the store column of a key between store rows (that one is the
// row's own store).
function readCatalogue() {
  return sqlJson(`
    select json_agg(json_build_object(
      'name', c.relname,
      'view', c.relkind in ('v', 'm'),
      'columns', (select json_agg(json_build_object(
                    'name', a.attname, 'type', format_type(a.atttypid, null),
                    'required', a.attnotnull and not a.atthasdef and a.attidentity = ''
                                and a.attgenerated = '',
                    'generated', a.attidentity <> '' or a.attgenerated <> '',
                    'defaulted', a.atthasdef or a.attidentity <> '',
                    'unique', exists (select 1 from pg_index i where i.indrelid = c.oid
                                        and i.indisunique and not i.indisprimary
                                        and i.indnatts = 1 and i.indkey[0] = a.attnum),
                    'allowed', (select substring(pg_get_constraintdef(k.oid) from '''([^'']*)''')
                                from pg_constraint k where k.conrelid = c.oid and k.contype = 'c'
                                  and k.conkey = array[a.attnum] limit 1)) order by a.attnum)
                  from pg_attribute a where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped),
      'primary', (select json_agg(a.attname) from pg_index i
                  join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey)
                  where i.indrelid = c.oid and i.indisprimary),
      'personColumn', (select a.attname from pg_constraint k
                       join pg_attribute a on a.attrelid = k.conrelid and a.attnum = k.conkey[1]
                       where k.conrelid = c.oid and k.contype = 'f' and cardinality(k.conkey) = 1
                         and k.confrelid in ('auth.users'::regclass, 'public.users'::regclass)
                       order by a.attnum limit 1),
      'references', (select json_object_agg(a.attname, json_build_object(
                       'table', k.confrelid::regclass::text, 'column', r.attname))
                     from pg_constraint k
                     cross join lateral unnest(k.conkey, k.confkey) as pair(own, referenced)
                     join pg_attribute a on a.attrelid = k.conrelid and a.attnum = pair.own
                     join pg_attribute r on r.attrelid = k.confrelid and r.attnum = pair.referenced
                     where k.conrelid = c.oid and k.contype = 'f'
                       and (cardinality(k.conkey) = 1 or a.attname <> 'store_id')),
      'published', exists (select 1 from pg_trigger t where t.tgrelid = c.oid
                           and t.tgname = 'realtime_capture'),
      'readPermission', (select substring(p.qual from '(?:has_permission\\(store_id, |caller_stores_with_permission\\()''([a-z_]+)''::text')
                         from pg_policies p where p.schemaname = 'public' and p.tablename = c.relname
                           and p.cmd = 'SELECT' order by p.policyname <> 'store_read' limit 1),
      'memberReads', (select string_agg('(' || p.qual || ')', ' or ')
                      from pg_policies p where p.schemaname = 'public' and p.tablename = c.relname
                        and p.cmd = 'SELECT' and p.policyname <> 'store_read'
                        and p.qual !~ 'has_permission|caller_stores_with_permission'))
      order by c.relname)
    from pg_class c where c.relnamespace = 'public'::regnamespace and c.relkind in ('r', 'v', 'm', 'p')`);
}

// How a relation's rows name their owner: a column and store B's value for it. A store id
// kept as text (an error report's) only mentions the store: anyone may mention it.
function ownerKey(relation) {
  const storeColumn = relation.columns.find((column) => column.name === 'store_id');
  if (relation.name === 'stores') return { column: 'id', value: storeB, owned: true };
  if (storeColumn) return { column: 'store_id', value: storeB, owned: storeColumn.type === 'uuid' };
  if (relation.personColumn) return { column: relation.personColumn, value: ownerB.id, owned: true };
  return undefined;
}

function ownRows(relation, alias = 't') {
  const key = ownerKey(relation);
  return `from public.${ident(relation.name)} ${alias} where ${alias}.${ident(key.column)}::text = ${literal(key.value)}`;
}

// A fingerprint of every row of store B (tables only; views show the same rows).
function fingerprintOfB() {
  const parts = relations.filter((r) => !r.view && ownerKey(r)?.owned).map((r) =>
    `select ${literal(r.name)} as name, md5(coalesce(string_agg(t::text, '|' order by t::text), '')) as rows ${ownRows(r)}`);
  return sqlJson(`select json_object_agg(name, rows) from (${parts.join(' union all ')}) f`);
}

// A value of the column's type for a made-up row (used when no row exists to copy from).
function placeholder(column) {
  if (column.type.endsWith('[]')) return "'{}'";
  switch (column.type) {
    case 'uuid': return 'gen_random_uuid()';
    case 'boolean': return 'false';
    case 'jsonb': case 'json': return "'{}'";
    case 'timestamp with time zone': case 'timestamp without time zone': case 'date': return 'now()';
    case 'integer': case 'bigint': case 'smallint': case 'numeric': case 'double precision': case 'real': return '1';
    default: return literal(column.allowed ?? 'isolation');
  }
}

// Gives store B a row of the table when it has none: a copy of any other row (or a made-up
// one) with B's store or person, and references pointing at B's own rows. Answers whether B
// has a row afterwards.
function seedRowOfB(relation) {
  const key = ownerKey(relation);
  if (Number(superuserSql(`select count(*) ${ownRows(relation)}`)) > 0) return true;
  const source = Number(superuserSql(`select count(*) from public.${ident(relation.name)}`)) > 0;
  // Copy every column of a source row; make up only what has no default.
  const columns = relation.columns.filter((column) => !column.generated
    && !(relation.primary?.includes(column.name) && column.defaulted && column.name !== key.column)
    && (source || column.required || column.name === key.column || relation.references?.[column.name]));
  const expression = (column) => {
    if (column.name === key.column) return `${literal(key.value)}::${column.type}`;
    const reference = relation.references?.[column.name];
    if (reference && ['auth.users', 'users'].includes(reference.table)) return `${literal(ownerB.id)}::uuid`;
    if (reference) {
      const target = relations.find((r) => r.name === reference.table);
      if (target && ownerKey(target)) return `(select x.${ident(reference.column)} ${ownRows(target, 'x')} limit 1)`;
    }
    if (relation.primary?.includes(column.name)) return placeholder(column);
    if (column.unique && column.type === 'text') return `'isolation-' || gen_random_uuid()`;
    if (column.unique) return placeholder(column);
    if (source) return `src.${ident(column.name)}`;
    return column.required ? placeholder(column) : 'null';
  };
  const names = columns.map((column) => ident(column.name)).join(', ');
  const values = columns.map(expression).join(', ');
  try {
    superuserSql(`insert into public.${ident(relation.name)} (${names}) select ${values} ` +
                 (source ? `from public.${ident(relation.name)} src limit 1` : ''));
  } catch {
    // A row the made-up values do not satisfy: the check after the passes names the table.
    return false;
  }
  return Number(superuserSql(`select count(*) ${ownRows(relation)}`)) > 0;
}

before(async () => {
  storeA = demoStoreId;
  const bravo = await newOwnerWithStore('IsoBravo');
  storeB = bravo.store.id;
  marker = `isomarker${Date.now().toString(36)}`;
  ownerB = { id: bravo.session.user.id, token: bravo.token };
  cashierB = await newMember('isocashier', storeB, 'cashier');
  const asB = (path, options) => api(path, { token: ownerB.token, store: storeB, ...options });
  await asB(`/rest/v1/stores?id=eq.${storeB}`, { method: 'PATCH', body: { store_name: marker } });
  // B in ordinary use: its set-up finished, a product with a variant and stock, a
  // barcode-tracked one with a unit, a device subscribed to its alerts. The tables nothing
  // here fills get copies below.
  await asB('/rest/v1/rpc/repair_store_provisioning', { method: 'POST', body: { p_store_id: storeB } });
  const representation = { prefer: 'return=representation' };
  const category = await asB('/rest/v1/categories?select=id', { method: 'POST', headers: representation, body: { name: `${marker} goods` } });
  const product = await asB('/rest/v1/products?select=id', {
    method: 'POST', headers: representation, body: { name: `${marker} widget`, category_id: category.json[0].id } });
  const variant = await asB('/rest/v1/product_variants?select=id', {
    method: 'POST', headers: representation, body: { product_id: product.json[0].id, sku: `${marker}-1`, price: 10 } });
  await asB('/rest/v1/inventory_tracking', { method: 'POST', body: { variant_id: variant.json[0].id, stock: 5 } });
  const tracked = await asB('/rest/v1/rpc/create_product_with_variants', { method: 'POST', body: {
    p_store_id: storeB, p_product: { name: `${marker} phone`, category_id: category.json[0].id },
    p_variants: [{ sku: `${marker}-2`, price: 10, tracking_mode: 'barcode', scanned_barcodes: [`${marker}-unit`] }] } });
  assert.equal(tracked.status, 200, tracked.text);
  const pushed = await asB('/functions/v1/push-notifications', { method: 'POST', body: {
    action: 'subscribe', userId: ownerB.id, storeId: storeB, subscription: { deviceToken: `${marker}-device`, platform: 'android' } } });
  assert.equal(pushed.status, 200, pushed.text);
  await asB('/rest/v1/rpc/log_audit_event', { method: 'POST', body: { p_store_id: storeB, p_action: 'isolation.seed' } });
  actors.anon = { label: 'anon', token: anonKey };
  actors.ownerA = { label: 'owner of A', token: (await signIn(owner)).access_token };
  actors.cashierA = { label: 'cashier of A', token: (await signIn(cashier)).access_token };

  relations = readCatalogue();
  const unowned = relations.filter((relation) => !ownerKey(relation)).map((relation) => relation.name);
  assert.deepEqual(unowned, [], 'every table and view names a store or a person');
  // Rows hang under others: a few passes let parents come before their children.
  const seeded = new Set();
  for (let pass = 0; pass < 4; pass += 1) {
    for (const relation of relations.filter((r) => !r.view && !seeded.has(r.name))) {
      if (seedRowOfB(relation)) seeded.add(relation.name);
    }
  }
  const bare = relations.filter((r) => !r.view && !seeded.has(r.name)).map((r) => r.name);
  assert.deepEqual(bare, [], 'store B has a row in every table');
  // The seeding blocked the event loop for longer than the gateway keeps an idle connection:
  // let the client see those closes before it sends again.
  await new Promise((resolve) => setTimeout(resolve, 200));
});

const contexts = () => [undefined, storeA, storeB, '*', 'not-a-store', ` ${storeB}`];
const outsiders = () => [actors.anon, actors.ownerA, actors.cashierA];

function assertCarriesNothingOfB(response, what) {
  assert.ok(response.status < 500, `${what}: ${response.status} ${response.text}`);
  if (response.status >= 200 && response.status < 300) {
    for (const secret of [marker, ownerB.id, cashierB.id]) {
      assert.ok(!response.text.includes(secret), `${what} answered a row of store B: ${response.text.slice(0, 300)}`);
    }
  }
}

test('nobody outside store B reads its rows in any table or view, whatever context they send', async () => {
  for (const relation of relations) {
    const key = ownerKey(relation);
    for (const actor of outsiders()) {
      for (const store of contexts()) {
        const what = `${actor.label} reading ${relation.name} in context ${store}`;
        const response = await api(`/rest/v1/${relation.name}?select=*&${key.column}=eq.${key.value}`, { token: actor.token, store });
        assertCarriesNothingOfB(response, what);
        if (response.status === 200) assert.deepEqual(response.json, [], what);
        const all = await api(`/rest/v1/${relation.name}?select=*`, { token: actor.token, store });
        assertCarriesNothingOfB(all, `${what} (unfiltered)`);
      }
    }
  }
});

test('store B\'s cashier reads only what the cashier role\'s permissions open', async () => {
  const cashierPermissions = JSON.parse(superuserSql(
    `select permissions::text from roles where store_id = '${storeB}' and name = 'cashier'`));
  for (const relation of relations.filter((r) => r.readPermission)) {
    const key = ownerKey(relation);
    const response = await api(`/rest/v1/${relation.name}?select=*&${key.column}=eq.${key.value}`, { token: cashierB.token, store: storeB });
    assert.equal(response.status, 200, `${relation.name}: ${response.text}`);
    const allowed = cashierPermissions.includes(relation.readPermission);
    if (allowed) {
      assert.ok(response.json.length > 0, `${relation.name} is open to ${relation.readPermission}`);
      continue;
    }
    // Without the permission the cashier reads only B's rows a member-wide rule opens.
    const opened = relation.memberReads
      ? Number(superuserSql(`select count(*) ${ownRows(relation)} and (${relation.memberReads.replace(
        /\(\s*SELECT app\.caller_stores\(\) AS caller_stores\)/g, `array[${literal(storeB)}::uuid]`)})`))
      : 0;
    assert.equal(response.json.length, opened, `${relation.name} needs ${relation.readPermission}`);
  }
  // The people of the store are staff reading: the cashier sees only their own rows.
  const people = await api('/rest/v1/users?select=id', { token: cashierB.token, store: storeB });
  assert.deepEqual(people.json.map((row) => row.id), [cashierB.id]);
});

test('inserts, updates and deletes from outside change no row of store B', async () => {
  const before = fingerprintOfB();
  for (const relation of relations) {
    const key = ownerKey(relation);
    const sample = sqlJson(`select to_jsonb(t) ${ownRows(relation)} limit 1`) ?? { [key.column]: key.value };
    for (const column of relation.primary ?? []) if (column !== key.column) delete sample[column];
    for (const column of relation.columns.filter((c) => c.generated)) delete sample[column.name];
    for (const actor of outsiders()) {
      for (const store of [undefined, storeA, storeB]) {
        const what = `${actor.label} writing ${relation.name} in context ${store}`;
        const options = { token: actor.token, store, headers: { prefer: 'return=representation' } };
        const inserted = await api(`/rest/v1/${relation.name}`, { ...options, method: 'POST', body: sample });
        assertCarriesNothingOfB(inserted, `${what} (insert)`);
        assert.ok(inserted.status >= 400, `${what} (insert) was accepted: ${inserted.text}`);
        const filter = `${key.column}=eq.${key.value}`;
        const updated = await api(`/rest/v1/${relation.name}?${filter}`, { ...options, method: 'PATCH', body: { [key.column]: key.value } });
        assertCarriesNothingOfB(updated, `${what} (update)`);
        if (updated.status === 200) assert.deepEqual(updated.json, [], `${what} (update)`);
        const removed = await api(`/rest/v1/${relation.name}?${filter}`, { ...options, method: 'DELETE' });
        assertCarriesNothingOfB(removed, `${what} (delete)`);
        if (removed.status === 200) assert.deepEqual(removed.json, [], `${what} (delete)`);
      }
    }
  }
  assert.deepEqual(fingerprintOfB(), before);
});

// Arguments naming store B's things, by the argument's type and name.
function argumentsAimedAtB(procedure, anyRowOfB) {
  const body = {};
  for (const { name, type } of procedure.arguments) {
    if (!name) continue;
    if (type === 'uuid') body[name] = /store/.test(name) ? storeB : /user|owner|person/.test(name) ? ownerB.id : anyRowOfB;
    else if (type === 'text' || type === 'character varying') {
      body[name] = /table/.test(name) ? 'categories' : /email/.test(name) ? `${marker}@example.test` : /store/.test(name) ? storeB : 'isolation';
    } else if (type.endsWith('[]')) body[name] = [];
    else if (type === 'jsonb' || type === 'json') body[name] = {};
    else if (type === 'boolean') body[name] = false;
    else if (/int|numeric|double|real/.test(type)) body[name] = 1;
    else body[name] = null;
  }
  return body;
}

test('every procedure, called from outside with store B\'s ids, changes and answers nothing of B', async () => {
  const procedures = sqlJson(`
    select json_agg(json_build_object('name', p.proname, 'arguments', (
      select coalesce(json_agg(json_build_object('name', n.name, 'type', format_type(t.type, null)) order by n.ord), '[]')
      from unnest(coalesce(p.proargnames, '{}')) with ordinality n(name, ord)
      join unnest(p.proargtypes::oid[]) with ordinality t(type, ord) using (ord))) order by p.proname)
    from pg_proc p where p.pronamespace = 'public'::regnamespace and p.prokind = 'f'`);
  assert.ok(procedures.length > 10);
  const anyRowOfB = superuserSql(`select id from categories where store_id = '${storeB}' limit 1`);
  const before = fingerprintOfB();
  for (const procedure of procedures) {
    const body = argumentsAimedAtB(procedure, anyRowOfB);
    for (const actor of outsiders()) {
      for (const store of [undefined, storeA, storeB]) {
        const what = `${actor.label} calling ${procedure.name} in context ${store}`;
        const response = await api(`/rest/v1/rpc/${procedure.name}`, { method: 'POST', token: actor.token, store, body });
        assertCarriesNothingOfB(response, what);
      }
    }
  }
  assert.deepEqual(fingerprintOfB(), before);
});

test('published tables send store B\'s changes to B\'s people only', async () => {
  const published = relations.filter((relation) => relation.published);
  assert.ok(published.length > 0);
  const listen = async (token) => {
    const client = createClient(baseUrl, anonKey, {
      auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: WebSocket } });
    openClients.push(client);
    await client.realtime.setAuth(token);
    const events = [];
    let channel = client.channel(`isolation:${Math.random()}`);
    for (const relation of published) {
      channel = channel.on('postgres_changes', { event: '*', schema: 'public', table: relation.name }, (event) => events.push(event));
    }
    // A refused join is as good as an empty one: both must hear nothing of B.
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the channel did not answer its join')), 10000);
      channel.subscribe((status) => {
        if (status === 'SUBSCRIBED' || status === 'CHANNEL_ERROR') { clearTimeout(timer); resolve(); }
      });
    });
    return events;
  };
  const insider = await listen(ownerB.token);
  const listeners = [];
  for (const actor of outsiders()) listeners.push([actor.label, await listen(actor.token)]);

  // Each published table: one of B's rows inserted (a copy), updated and deleted.
  const changedIds = new Set();
  for (const relation of published) {
    const key = ownerKey(relation);
    const columns = relation.columns.filter((column) => !column.generated && !relation.primary.includes(column.name));
    const id = superuserSql(`insert into public.${ident(relation.name)} (${columns.map((c) => ident(c.name)).join(', ')})
      select ${columns.map((c) => ident(c.name)).join(', ')} from public.${ident(relation.name)} t
      where t.${ident(key.column)}::text = ${literal(key.value)} limit 1 returning id`);
    changedIds.add(id);
    superuserSql(`update public.${ident(relation.name)} set ${ident(key.column)} = ${ident(key.column)} where id = '${id}'`);
    superuserSql(`delete from public.${ident(relation.name)} where id = '${id}'`);
  }
  const wanted = published.length * 3;
  for (let attempt = 0; attempt < 200 && insider.filter((e) => changedIds.has(e.new?.id ?? e.old?.id)).length < wanted; attempt += 1) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.equal(insider.filter((e) => changedIds.has(e.new?.id ?? e.old?.id)).length, wanted, 'B\'s owner hears every change');
  for (const [label, events] of listeners) {
    const leaked = events.filter((e) => changedIds.has(e.new?.id) || changedIds.has(e.old?.id) || e.new?.store_id === storeB);
    assert.deepEqual(leaked, [], `${label} heard store B's changes`);
  }
});
