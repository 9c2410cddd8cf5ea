// The realtime socket: the official JS client (both protocol versions) and a raw WebSocket
// client for what the library never sends (bad frames, unknown topics, bad tokens, bursts).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { anonKey, api, baseUrl, demoStoreId, owner, newMember, newOwnerWithStore, signIn, signToken,
         superuserSql } from './stack.mjs';

const socketUrl = `${baseUrl.replace(/^http/, 'ws')}/realtime/v1/websocket`;
const ownerSession = await signIn(owner);
const storeB = await newOwnerWithStore('realtimeb');
const openClients = [];
const openSockets = [];

after(async () => {
  for (const client of openClients) await client.removeAllChannels();
  for (const socket of openSockets) socket.terminate();
});

// Waits (bounded) until `check` answers something other than undefined.
async function eventually(check, what, attempts = 200) {
  for (let attempt = 0; attempt < attempts; attempt += 1) {
    const value = check();
    if (value !== undefined) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`gave up waiting for ${what}`);
}

// A raw socket that keeps every frame it receives, decoded for its protocol version.
async function rawSocket({ vsn = '1.0.0', apikey = anonKey } = {}) {
  const socket = new WebSocket(`${socketUrl}?apikey=${encodeURIComponent(apikey)}&vsn=${vsn}`);
  openSockets.push(socket);
  const received = [];
  let closed;
  socket.on('message', (data, binary) => {
    if (binary) { received.push({ binary: data }); return; }
    const frame = JSON.parse(data.toString());
    received.push(Array.isArray(frame)
      ? { join_ref: frame[0], ref: frame[1], topic: frame[2], event: frame[3], payload: frame[4] }
      : frame);
  });
  socket.on('close', (code, reason) => { closed = { code, reason: reason.toString() }; });
  await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
  let ref = 0;
  const raw = {
    socket,
    received,
    closed: () => closed,
    push(topic, event, payload, joinRef = null) {
      ref += 1;
      const id = String(ref);
      socket.send(JSON.stringify(vsn === '2.0.0' ? [joinRef, id, topic, event, payload]
        : { topic, event, payload, ref: id, join_ref: joinRef }));
      return id;
    },
    reply(id) {
      return eventually(() => received.find((m) => m.event === 'phx_reply' && m.ref === id), `reply ${id}`);
    },
    async join(topic, config, accessToken = ownerSession.access_token) {
      const id = raw.push(topic, 'phx_join', { config, access_token: accessToken }, String(ref + 1));
      return (await raw.reply(id)).payload;
    },
    waitClose: () => eventually(() => closed, 'the socket to close'),
  };
  return raw;
}

function newClient(options = {}) {
  const client = createClient(baseUrl, anonKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: WebSocket, ...options },
  });
  openClients.push(client);
  return client;
}

function subscribed(channel) {
  return new Promise((resolve, reject) => channel.subscribe((status, error) => {
    if (status === 'SUBSCRIBED') resolve();
    else if (status !== 'CLOSED') reject(error ?? new Error(status));
  }));
}

async function insertRow(table, row, { token = ownerSession.access_token, store = demoStoreId } = {}) {
  const { status, json, text } = await api(`/rest/v1/${table}`, {
    method: 'POST', token, store, body: row, headers: { prefer: 'return=representation' } });
  assert.equal(status, 201, text);
  return json[0];
}

for (const vsn of ['1.0.0', '2.0.0']) {
  test(`the client library receives inserts, updates and deletes (vsn ${vsn})`, async () => {
    const client = newClient({ vsn });
    await client.realtime.setAuth(ownerSession.access_token);
    const events = [];
    const channel = client.channel(`messaging:${demoStoreId}:${vsn}`)
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'ecommerce_messages',
                                filter: `store_id=eq.${demoStoreId}` }, (event) => events.push(event))
      .on('postgres_changes', { event: '*', schema: 'public', table: 'ecommerce_message_threads',
                                filter: `store_id=eq.${demoStoreId}` }, (event) => events.push(event));
    await subscribed(channel);

    const thread = await insertRow('ecommerce_message_threads',
      { store_id: demoStoreId, subject: `Order ${vsn}`, customer_name: 'Ann' });
    await insertRow('ecommerce_messages', { thread_id: thread.id, store_id: demoStoreId,
      message_content: 'Is it ready?', sender_type: 'customer' });
    const threadEvents = () => events.filter((e) => e.table === 'ecommerce_message_threads');
    await eventually(() => (threadEvents().length >= 2 && events.length >= 3) || undefined, 'three events');

    const inserted = threadEvents()[0];
    assert.equal(inserted.eventType, 'INSERT');
    assert.equal(inserted.new.subject, `Order ${vsn}`);
    assert.deepEqual(inserted.old, {});
    const message = events.find((e) => e.table === 'ecommerce_messages');
    assert.equal(message.new.message_content, 'Is it ready?');
    // The message trigger's counter update reaches the thread's subscribers as an UPDATE
    // with a number converted by the column type and the key only as the old record.
    const counted = threadEvents()[1];
    assert.equal(counted.eventType, 'UPDATE');
    assert.equal(counted.new.unread_count_store, 1);
    assert.deepEqual(counted.old, { id: thread.id });

    const removed = await api(`/rest/v1/ecommerce_message_threads?id=eq.${thread.id}`, {
      method: 'DELETE', token: ownerSession.access_token, store: demoStoreId });
    assert.equal(removed.status, 204);
    const deleted = await eventually(() => threadEvents().find((e) => e.eventType === 'DELETE'), 'the delete');
    assert.deepEqual(deleted.old, { id: thread.id });
    await client.removeChannel(channel);
  });
}

test('a confirmed till payment reaches the subscriber of its row only', async () => {
  const client = newClient();
  await client.realtime.setAuth(ownerSession.access_token);
  const [first, second] = superuserSql(
    `insert into public.pending_c2b_payments (store_id, amount) values ('${demoStoreId}', 12.5), ` +
    `('${demoStoreId}', 7) returning id`).split('\n');
  const updates = [];
  const channel = client.channel(`pending_c2b_payment:${first}`)
    .on('postgres_changes', { event: 'UPDATE', schema: 'public', table: 'pending_c2b_payments',
                              filter: `id=eq.${first}` }, (event) => updates.push(event));
  await subscribed(channel);
  superuserSql(`update public.pending_c2b_payments set status = 'confirmed', transaction_id = 'TX2' where id = '${second}'`);
  superuserSql(`update public.pending_c2b_payments set status = 'confirmed', transaction_id = 'TX1', ` +
               `phone_number = '254700000001' where id = '${first}'`);
  await eventually(() => updates[0], 'the confirmation');
  assert.equal(updates.length, 1);
  assert.deepEqual({ ...updates[0].new, created_at: undefined, updated_at: undefined, expires_at: undefined },
    { id: first, store_id: demoStoreId, amount: 12.5, phone_number: '254700000001', transaction_id: 'TX1',
      reference_code: null, status: 'confirmed', confirmed_at: null, environment: 'production',
      created_at: undefined, updated_at: undefined, expires_at: undefined });
  await client.removeChannel(channel);
});

test('a member of another store never receives this store\'s rows', async () => {
  const outsider = await rawSocket({ vsn: '2.0.0' });
  // No filter at all: only the access check stands between the outsider and the rows.
  const joined = await outsider.join('realtime:spy', { postgres_changes: [
    { event: '*', schema: 'public', table: 'ecommerce_message_threads' }] }, storeB.token);
  assert.equal(joined.status, 'ok');
  const insider = await rawSocket();
  await insider.join('realtime:own', { postgres_changes: [
    { event: '*', schema: 'public', table: 'ecommerce_message_threads' }] });
  const anonymous = await rawSocket();
  await anonymous.join('realtime:anon', { postgres_changes: [
    { event: '*', schema: 'public', table: 'ecommerce_message_threads' }] }, anonKey);
  // A token whose subject no policy can read: its check fails, and costs nobody else theirs.
  const unreadable = await rawSocket();
  const unreadableToken = signToken({ role: 'authenticated', sub: 'not-a-uuid',
                                      exp: Math.floor(Date.now() / 1000) + 600 });
  assert.equal((await unreadable.join('realtime:unreadable', { postgres_changes: [
    { event: '*', schema: 'public', table: 'ecommerce_message_threads' }] }, unreadableToken)).status, 'ok');
  // A member of store B whose membership has ended hears nothing of B either.
  const formerMember = await newMember('realtimeformer', storeB.store.id, 'cashier');
  superuserSql(`update public.user_stores set is_active = false where user_id = '${formerMember.id}'`);
  const former = await rawSocket();
  assert.equal((await former.join('realtime:former', { postgres_changes: [
    { event: '*', schema: 'public', table: 'ecommerce_message_threads' }] }, formerMember.token)).status, 'ok');

  const secret = await insertRow('ecommerce_message_threads', { store_id: demoStoreId, subject: 'store A only' });
  await eventually(() => insider.received.find((m) => m.payload?.data?.record?.id === secret.id), 'the insider');
  // The outsider's own row comes after store A's: once it is in, store A's would have been too.
  const own = await insertRow('ecommerce_message_threads', { store_id: storeB.store.id, subject: 'store B' },
    { token: storeB.token, store: storeB.store.id });
  await eventually(() => outsider.received.find((m) => m.payload?.data?.record?.id === own.id), 'the outsider\'s row');
  const changes = (socket) => socket.received.filter((m) => m.event === 'postgres_changes');
  assert.deepEqual(changes(outsider).map((m) => m.payload.data.record.store_id), [storeB.store.id]);
  assert.equal(changes(insider).some((m) => m.payload.data.record.id === own.id), false);
  assert.deepEqual(changes(anonymous), []);
  assert.deepEqual(changes(unreadable), []);
  assert.deepEqual(changes(former), []);
});

test('the changes of one commit in several stores reach each store\'s members only', async () => {
  const table = { event: 'INSERT', schema: 'public', table: 'ecommerce_message_threads' };
  const storeA = await rawSocket();
  await storeA.join('realtime:batch-a', { postgres_changes: [table] });
  const storeBSocket = await rawSocket({ vsn: '2.0.0' });
  await storeBSocket.join('realtime:batch-b', { postgres_changes: [table] }, storeB.token);
  // One statement: both changes are sent at the same commit and checked together.
  const ids = superuserSql(
    'insert into public.ecommerce_message_threads (store_id, subject) values ' +
    `('${storeB.store.id}', 'batch B1'), ('${demoStoreId}', 'batch A'), ` +
    `('${storeB.store.id}', 'batch B2') returning id`).split('\n');
  const subjects = (socket) => socket.received.filter((m) => m.event === 'postgres_changes')
    .map((m) => m.payload.data.record).filter((r) => ids.includes(r.id)).map((r) => r.subject);
  await eventually(() => (subjects(storeBSocket).length >= 2 ? true : undefined), 'store B\'s rows');
  await eventually(() => (subjects(storeA).length >= 1 ? true : undefined), 'store A\'s row');
  assert.deepEqual(subjects(storeBSocket).sort(), ['batch B1', 'batch B2']);
  assert.deepEqual(subjects(storeA), ['batch A']);
});

test('filters select the bindings a change is delivered for, in the order asked', async () => {
  const raw = await rawSocket();
  const filters = [
    ['first_response_time_minutes=eq.5', true],
    ['first_response_time_minutes=neq.5', false],
    ['first_response_time_minutes=lt.6', true],
    ['first_response_time_minutes=lte.5', true],
    ['first_response_time_minutes=gt.5', false],
    ['first_response_time_minutes=gte.6', false],
    ['priority=in.(low,high)', true],
    ['priority=in.(low,normal)', false],
    ['subject=eq."a, (b)"', true],
    ['subject=eq.a', false],
    [`store_id=eq.${demoStoreId},priority=eq.high`, true],
    [undefined, true],
  ];
  const requested = filters.map(([filter]) => ({ event: 'INSERT', schema: 'public',
    table: 'ecommerce_message_threads', ...(filter ? { filter } : {}) }));
  requested.push({ event: 'UPDATE', schema: 'public', table: 'ecommerce_message_threads' });
  const joined = await raw.join('realtime:filters', { postgres_changes: requested });
  assert.equal(joined.status, 'ok');
  const bindings = joined.response.postgres_changes;
  assert.deepEqual(bindings.map(({ id, ...asked }) => asked), requested);
  assert.equal(new Set(bindings.map((b) => b.id)).size, bindings.length);

  const row = await insertRow('ecommerce_message_threads', { store_id: demoStoreId, subject: 'a, (b)',
    priority: 'high', first_response_time_minutes: 5 });
  const delivered = await eventually(() => raw.received.find((m) => m.event === 'postgres_changes'), 'the insert');
  assert.equal(delivered.payload.data.record.id, row.id);
  assert.deepEqual(delivered.payload.ids, bindings.filter((b, i) => filters[i]?.[1]).map((b) => b.id));
  assert.equal(raw.received.filter((m) => m.event === 'postgres_changes').length, 1);
});

test('joins refuse bad tokens, unknown tables and bad filters', async () => {
  const raw = await rawSocket({ vsn: '2.0.0' });
  const expired = signToken({ role: 'authenticated', sub: ownerSession.user.id,
                              exp: Math.floor(Date.now() / 1000) - 300 });
  const cases = [
    [{}, 'not-a-token', /^Invalid JWT/],
    [{}, signToken({ role: 'authenticated' }, { secret: 'another-secret' }), /^Invalid JWT/],
    [{}, expired, /^InvalidJWTExpiration: Token has expired \d+ seconds ago$/],
    [{ postgres_changes: [{ event: '*', schema: 'public', table: 'products' }] }, undefined, /does not publish/],
    [{ postgres_changes: [{ event: 'TRUNCATE', schema: 'public', table: 'ecommerce_messages' }] }, undefined, /event must be/],
    [{ postgres_changes: [{ event: '*', schema: 'public', table: 'ecommerce_messages', filter: 'store_id=like.x' }] },
      undefined, /unsupported filter operator/],
    [{ postgres_changes: [{ event: '*', schema: 'public', table: 'ecommerce_messages', filter: 'store_id' }] },
      undefined, /column=operator.value/],
    [{ private: true }, undefined, /private channels/],
  ];
  for (const [config, token, reason] of cases) {
    const reply = await raw.join('realtime:refused', config, token);
    assert.equal(reply.status, 'error', JSON.stringify(config));
    assert.match(reply.response.reason, reason);
  }
  // The socket stays usable after refusals.
  assert.equal((await raw.join('realtime:fine', {})).status, 'ok');
});

test('a store\'s messaging topic and its conversations\' topics are for its members only', async () => {
  const thread = await insertRow('ecommerce_message_threads', { store_id: demoStoreId, subject: 'Private' });
  const raw = await rawSocket();
  const cases = [
    [`realtime:messaging:${demoStoreId}`, ownerSession.access_token, 'ok'],
    [`realtime:messaging:${demoStoreId}:inbox`, ownerSession.access_token, 'ok'],
    [`realtime:thread:${thread.id}`, ownerSession.access_token, 'ok'],
    [`realtime:messaging:${demoStoreId}`, storeB.token, 'error'],
    [`realtime:thread:${thread.id}`, storeB.token, 'error'],
    [`realtime:thread:${thread.id}`, anonKey, 'error'],
    [`realtime:messaging:${storeB.store.id}`, ownerSession.access_token, 'error'],
    ['realtime:thread:not-an-id', ownerSession.access_token, 'error'],
  ];
  for (const [topic, token, status] of cases) {
    const reply = await raw.join(topic, { broadcast: { self: false } }, token);
    assert.equal(reply.status, status, `${topic} as ${token === anonKey ? 'anon' : token === storeB.token ? 'store B' : 'owner'}`);
    if (status === 'error') assert.match(reply.response.reason, /^Unauthorized/);
  }
  // Joined as the owner, a new token of another person is refused on the private topic.
  const topic = `realtime:thread:${thread.id}`;
  const swapped = await raw.reply(raw.push(topic, 'access_token', { access_token: storeB.token }, '1'));
  assert.equal(swapped.payload.status, 'error');
});

test('an expiring token ends broadcast and presence channels too', async () => {
  const member = await rawSocket();
  const soon = signToken({ ...JSON.parse(Buffer.from(ownerSession.access_token.split('.')[1], 'base64url')),
                           exp: Math.floor(Date.now() / 1000) + 2 });
  const watcher = await rawSocket();
  assert.equal((await watcher.join('realtime:expiry', { presence: { key: 'watcher' } })).status, 'ok');
  assert.equal((await member.join('realtime:expiry', { presence: { key: 'member' } }, soon)).status, 'ok');
  await member.reply(member.push('realtime:expiry', 'presence', { type: 'presence', event: 'track', payload: { till: 9 } }, '1'));
  const expired = await eventually(() => member.received.find((m) => m.event === 'system'
    && m.payload.message === 'Token has expired'), 'the expiry notice', 120);
  assert.equal(expired.topic, 'realtime:expiry');
  await eventually(() => member.received.find((m) => m.event === 'phx_close'), 'the close');
  await eventually(() => watcher.received.find((m) => m.event === 'presence_diff' && m.payload.leaves.member),
                   'the presence leave');
  // Its broadcasts reach no one any more.
  member.push('realtime:expiry', 'broadcast', { type: 'broadcast', event: 'late', payload: {} }, '1');
  const unmatched = await eventually(() => member.received.find((m) => m.event === 'phx_reply'
    && m.payload.response?.reason === 'unmatched topic'), 'the refusal');
  assert.ok(unmatched);
  assert.ok(!watcher.received.some((m) => m.event === 'broadcast'));
});

test('a table published later is joinable after the reload notice it sends', async () => {
  superuserSql(`create table public.realtime_probe (id serial primary key, note text);
    grant select on public.realtime_probe to authenticated`);
  try {
    const raw = await rawSocket();
    const config = { postgres_changes: [{ event: '*', schema: 'public', table: 'realtime_probe' }] };
    const before = await raw.join('realtime:probe', config);
    assert.equal(before.status, 'error');
    assert.match(before.response.reason, /does not publish/);
    superuserSql("call qm_realtime.publish('public.realtime_probe')");
    let joined;
    for (let attempt = 0; attempt < 100; attempt += 1) {
      joined = await raw.join('realtime:probe', config);
      if (joined.status === 'ok') break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.equal(joined.status, 'ok', JSON.stringify(joined));
  } finally {
    superuserSql('drop table public.realtime_probe');
  }
});

test('the socket answers heartbeats, unknown topics and leaves, and refuses bad keys', async () => {
  const raw = await rawSocket({ vsn: '2.0.0' });
  assert.deepEqual((await raw.reply(raw.push('phoenix', 'heartbeat', {}))).payload, { status: 'ok', response: {} });
  const unknown = await raw.reply(raw.push('realtime:never-joined', 'broadcast', { type: 'broadcast', event: 'x' }));
  assert.deepEqual(unknown.payload, { status: 'error', response: { reason: 'unmatched topic' } });
  assert.equal((await raw.reply(raw.push('lobby', 'phx_join', {}))).payload.response.reason, 'unmatched topic');
  assert.equal((await raw.join('realtime:room', {})).status, 'ok');
  const strange = await raw.reply(raw.push('realtime:room', 'shout', {}));
  assert.match(strange.payload.response.reason, /unknown event/);
  assert.equal((await raw.reply(raw.push('realtime:room', 'phx_leave', {}))).payload.status, 'ok');
  await eventually(() => raw.received.find((m) => m.event === 'phx_close'), 'phx_close');

  for (const [query, status] of [[`apikey=bad&vsn=1.0.0`, 403], [`vsn=1.0.0`, 401], [`apikey=${anonKey}&vsn=3.0.0`, 400]]) {
    const refused = new WebSocket(`${socketUrl}?${query}`);
    refused.on('error', () => {});
    const response = await new Promise((resolve) => {
      refused.once('unexpected-response', (request, res) => resolve(res.statusCode));
      refused.once('open', () => resolve('open'));
    });
    refused.terminate();
    assert.equal(response, status, query);
  }
});

test('malformed frames close the socket with a reason', async () => {
  const frames = [
    ['1.0.0', 'not json'],
    ['1.0.0', JSON.stringify(['1', '1', 'phoenix', 'heartbeat', {}])],
    ['1.0.0', JSON.stringify({ topic: 'phoenix', event: 'heartbeat', payload: [] })],
    ['1.0.0', JSON.stringify({ topic: '', event: 'heartbeat', payload: {} })],
    ['2.0.0', JSON.stringify(['1', '1', 'phoenix', 'heartbeat'])],
    ['2.0.0', JSON.stringify([{}, '1', 'phoenix', 'heartbeat', {}])],
    ['2.0.0', Buffer.from([3, 1, 1, 200, 1, 0, 1])],
    ['2.0.0', Buffer.from([9, 0, 0, 0, 0, 0, 0])],
    ['1.0.0', Buffer.from([3, 0, 0, 1, 1, 0, 1, 0x61, 0x62])],
  ];
  for (const [vsn, frame] of frames) {
    const raw = await rawSocket({ vsn });
    raw.socket.send(frame);
    const closed = await raw.waitClose();
    assert.equal(closed.code, 1007, String(frame));
    assert.match(closed.reason, /^malformed message: /);
  }
});

test('broadcast reaches the other members, with an ack and without echo unless asked', async () => {
  const threads = [];
  for (const subject of ['Broadcast one', 'Broadcast two']) {
    threads.push(await insertRow('ecommerce_message_threads', { store_id: demoStoreId, subject }));
  }
  const topic = `realtime:thread:${threads[0].id}`;
  const sender = await rawSocket({ vsn: '2.0.0' });
  const echoing = await rawSocket();
  const listener = await rawSocket();
  const other = await rawSocket();
  assert.equal((await sender.join(topic, { broadcast: { ack: true, self: false } })).status, 'ok');
  assert.equal((await echoing.join(topic, { broadcast: { ack: false, self: true } })).status, 'ok');
  assert.equal((await listener.join(topic, { broadcast: { self: false } })).status, 'ok');
  assert.equal((await other.join(`realtime:thread:${threads[1].id}`, {})).status, 'ok');

  const typing = { pid: 'u1', role: 'store', is_typing: true };
  const acked = sender.push(topic, 'broadcast', { type: 'broadcast', event: 'typing', payload: typing }, '1');
  assert.equal((await sender.reply(acked)).payload.status, 'ok');
  // The binary form of the 2.0.0 protocol carries the same broadcast.
  const head = Buffer.from([3, 1, 1, topic.length, 'read'.length, 0, 1]);
  sender.socket.send(Buffer.concat([head, Buffer.from(`19${topic}read`), Buffer.from('{"at":"now"}')]));
  assert.equal((await sender.reply('9')).payload.status, 'ok');
  echoing.push(topic, 'broadcast', { type: 'broadcast', event: 'online', payload: { online: true } });

  const broadcasts = (raw) => raw.received.filter((m) => m.event === 'broadcast')
    .map((m) => [m.payload.event, m.payload.payload]);
  await eventually(() => (broadcasts(listener).length === 3 || undefined), 'three broadcasts');
  assert.deepEqual(broadcasts(listener), [['typing', typing], ['read', { at: 'now' }], ['online', { online: true }]]);
  await eventually(() => (broadcasts(echoing).length === 3 || undefined), 'the echo');
  assert.deepEqual(broadcasts(sender), [['online', { online: true }]]);
  assert.deepEqual(broadcasts(other), []);
});

test('presence sends the state on join and diffs on track, untrack and leave', async () => {
  const first = await rawSocket();
  const second = await rawSocket({ vsn: '2.0.0' });
  assert.equal((await first.join('realtime:staff', { presence: { key: 'ann' } })).status, 'ok');
  await first.reply(first.push('realtime:staff', 'presence', { type: 'presence', event: 'track', payload: { till: 1 } }, '1'));
  const joined = await second.join('realtime:staff', { presence: { key: 'bob', enabled: true } });
  assert.equal(joined.status, 'ok');
  const state = await eventually(() => second.received.find((m) => m.event === 'presence_state'), 'the state');
  assert.deepEqual(Object.keys(state.payload), ['ann']);
  assert.equal(state.payload.ann.metas[0].till, 1);
  assert.equal(typeof state.payload.ann.metas[0].phx_ref, 'string');

  await second.reply(second.push('realtime:staff', 'presence', { type: 'presence', event: 'track', payload: { till: 2 } }, '2'));
  const diffs = (raw) => raw.received.filter((m) => m.event === 'presence_diff').map((m) => m.payload);
  await eventually(() => diffs(first).find((d) => d.joins.bob), 'bob joining');
  first.push('realtime:staff', 'presence', { type: 'presence', event: 'untrack' }, '1');
  await eventually(() => diffs(second).find((d) => d.leaves.ann), 'ann leaving');
  second.socket.close();
  const left = await eventually(() => diffs(first).find((d) => d.leaves.bob), 'bob leaving');
  assert.equal(left.leaves.bob.metas[0].till, 2);
});

test('the client library tracks presence and sends acknowledged broadcasts', async () => {
  const alice = newClient();
  const bob = newClient({ vsn: '1.0.0' });
  const heard = [];
  const aliceChannel = alice.channel('counter:lib', { config: { broadcast: { ack: true }, presence: { key: 'alice' } } });
  const bobChannel = bob.channel('counter:lib', { config: { presence: { key: 'bob' } } })
    .on('broadcast', { event: 'typing' }, (message) => heard.push(message.payload))
    .on('presence', { event: 'sync' }, () => {});
  aliceChannel.on('presence', { event: 'sync' }, () => {});
  await subscribed(aliceChannel);
  await subscribed(bobChannel);
  assert.equal(await aliceChannel.track({ cashier: 'alice' }), 'ok');
  await eventually(() => bobChannel.presenceState().alice, 'alice in bob\'s presence');
  assert.equal(bobChannel.presenceState().alice[0].cashier, 'alice');
  assert.equal(await aliceChannel.send({ type: 'broadcast', event: 'typing', payload: { is_typing: true } }), 'ok');
  await eventually(() => heard[0], 'the broadcast');
  assert.deepEqual(heard, [{ is_typing: true }]);
  await alice.removeChannel(aliceChannel);
  await eventually(() => (bobChannel.presenceState().alice ? undefined : true), 'alice leaving');
});

test('a burst above the per-socket ceiling is refused and the socket closed', async () => {
  const raw = await rawSocket();
  // The ceiling is 100 messages a second with a burst of 100: 300 at once are too many
  // however they are timed.
  for (let i = 0; i < 300; i += 1) raw.push('phoenix', 'heartbeat', {});
  const closed = await raw.waitClose();
  assert.equal(closed.code, 1008);
  assert.equal(closed.reason, 'too many messages per second');
  assert.ok(raw.received.some((m) => m.payload?.response?.reason === 'Too many messages per second'));
});
