// Accounts through the official client: owner registration with its e-mailed code, the
// store's set-up procedures, staff invitations, step-up codes, recovery links and operator
// sessions. Mail is read back from the stack's outbox (a test-only superuser read).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { anonKey, api, baseUrl, cashier, demoStoreId, env, newOwnerWithStore, owner, superuserSql } from './stack.mjs';

function newClient(store) {
  return createClient(baseUrl, anonKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: WebSocket },
    global: { headers: store ? { 'x-store-context': store } : {} },
  });
}

async function signedInClient(credentials, store) {
  const client = newClient(store);
  const { error } = await client.auth.signInWithPassword(credentials);
  assert.equal(error, null, `sign-in of ${credentials.email}`);
  return client;
}

// The error body of a failed functions.invoke ({error: {code, message}}), or null.
async function failureOf({ error }) {
  return error ? (await error.context.json()).error : null;
}

let counter = 0;
function uniqueEmail(label) {
  counter += 1;
  return `${label}${Date.now().toString(36)}${counter}@example.test`;
}

function outbox(recipient) {
  const rows = superuserSql(`select coalesce(json_agg(o order by o.id), '[]') from app.outbox o
                             where o.recipient = '${recipient}'`);
  return JSON.parse(rows);
}
const lastMail = (recipient) => outbox(recipient).at(-1);
const codeIn = (mail) => /code is (\d{6})/.exec(mail.body)[1];
const tokenIn = (link) => new URL(link).searchParams.get('token');
const wrongCode = (code) => String((Number(code) + 1) % 1000000).padStart(6, '0');

const anon = newClient();
const demoOwner = await signedInClient(owner, demoStoreId);
const demoCashier = await signedInClient(cashier, demoStoreId);

test('an owner registers with an e-mailed code, creates a store and provisions it', async () => {
  const email = uniqueEmail('founder');
  const password = 'Founder-pass-1';
  const sent = await anon.functions.invoke('merchant-signup-verify', { body: { action: 'send', email, password } });
  assert.equal(sent.error, null);
  const mail = lastMail(email);
  assert.equal(mail.kind, 'signup_code');
  const code = codeIn(mail);

  const wrong = await anon.functions.invoke('merchant-signup-verify', { body: { action: 'verify', email, code: wrongCode(code) } });
  assert.deepEqual(await failureOf(wrong), { code: 'invalid_code', message: 'invalid_code: 4 attempts left' });
  assert.equal((await newClient().auth.signInWithPassword({ email, password })).error?.message,
               'Invalid login credentials', 'no account before the code is confirmed');

  const verified = await anon.functions.invoke('merchant-signup-verify', { body: { action: 'verify', email, code } });
  assert.equal(verified.error, null);
  assert.equal(verified.data.verified, true);
  assert.equal(verified.data.existing_account, false);
  const reused = await anon.functions.invoke('merchant-signup-verify', { body: { action: 'verify', email, code } });
  assert.equal((await failureOf(reused)).code, 'expired');

  const client = await signedInClient({ email, password });
  const userId = verified.data.user_id;
  const storeCode = `F${Date.now().toString(36).slice(-5).toUpperCase()}`;
  assert.equal((await client.rpc('is_store_code_available', { p_code: storeCode.toLowerCase() })).data, true);
  assert.equal((await client.rpc('is_store_code_available', { p_code: 'DEMO01' })).data, false);
  const created = await client.rpc('create_owner_store', {
    p_user_id: userId, p_name: 'Founder', p_email: 'someone-else@example.test', p_permissions: ['all_stores'],
    p_store_name: 'Founder Goods', p_store_code: storeCode, p_business_type: 'retail', p_b2b_enabled: false,
    p_vendor_type: null, p_full_address: '1 Main St', p_phone: '+1 555', p_description: null, p_avatar: null,
    p_country: 'Kenya', p_currency: 'KES', p_store_email: 'shop@example.test', p_agency_id: null });
  assert.equal(created.error, null);
  const store = created.data;
  assert.equal(store.owner_id, userId);
  const provisioned = await client.rpc('provision_store_defaults', {
    p_store_id: store.id, p_owner_id: userId, p_business_type: 'retail', p_country: 'Kenya' });
  assert.equal(provisioned.error, null);

  const scoped = await signedInClient({ email, password }, store.id);
  const roles = await scoped.from('roles').select('name').eq('store_id', store.id).order('name');
  assert.deepEqual(roles.data.map((role) => role.name),
                   ['admin', 'cashier', 'developer', 'manager', 'marketing', 'owner', 'staff']);
  const person = await scoped.from('users').select('email, role, store_id').eq('id', userId).single();
  assert.deepEqual(person.data, { email, role: 'owner', store_id: store.id }, 'the account e-mail, not the given one');
  const memberships = await scoped.from('user_stores').select('role, is_active, stores(setup_complete)').eq('user_id', userId);
  assert.deepEqual(memberships.data, [{ role: 'owner', is_active: true, stores: { setup_complete: true } }]);
  const currencies = await scoped.from('store_currencies').select('currency_code, is_default');
  assert.deepEqual(currencies.data, [{ currency_code: 'KES', is_default: true }]);
  const formats = await scoped.from('localization_settings').select('thousands_separator, decimal_separator');
  assert.deepEqual(formats.data, [{ thousands_separator: ',', decimal_separator: '.' }]);

  const again = await client.rpc('create_owner_store', {
    p_user_id: userId, p_name: 'Founder', p_email: email, p_store_name: 'Second', p_store_code: storeCode });
  assert.equal(again.error.message, 'store_code_taken');
  const forOther = await client.rpc('create_owner_store', {
    p_user_id: '00000000-0000-4000-8000-000000000000', p_name: 'x', p_email: email,
    p_store_name: 'Other', p_store_code: 'OTHER1' });
  assert.equal(forOther.error.message, 'auth_user_missing');

  // The address now has an account: a new code only proves the mailbox, the password stays.
  await anon.functions.invoke('merchant-signup-verify', { body: { action: 'send', email, password: 'Another-pass-2' } });
  const existing = await anon.functions.invoke('merchant-signup-verify', { body: { action: 'verify', email, code: codeIn(lastMail(email)) } });
  assert.equal(existing.data.existing_account, true);
  assert.equal((await newClient().auth.signInWithPassword({ email, password })).error, null);
});

test('set-up procedures and operator sessions refuse other stores and other people', async () => {
  const outsider = await newOwnerWithStore('setupstranger');
  const outsiderClient = await signedInClient(outsider);
  for (const name of ['provision_store_defaults', 'repair_store_provisioning']) {
    const refused = await outsiderClient.rpc(name, { p_store_id: demoStoreId });
    assert.equal(refused.error.code, '42501', name);
    const own = await outsiderClient.rpc(name, { p_store_id: outsider.store.id });
    assert.equal(own.error, null, name);
  }
  assert.equal((await demoCashier.rpc('repair_store_provisioning', { p_store_id: demoStoreId })).error.code, '42501');

  const cashierId = (await demoCashier.auth.getUser()).data.user.id;
  const ownerId = (await demoOwner.auth.getUser()).data.user.id;
  superuserSql(`insert into public.operator_sessions (store_id, user_id)
                values ('${demoStoreId}', '${cashierId}'), ('${demoStoreId}', '${cashierId}')`);
  const cases = [
    { who: demoCashier, userId: null, closed: 2 },
    { who: demoCashier, userId: null, closed: 0 },
    { who: demoCashier, userId: ownerId, code: '42501' },
    { who: demoOwner, userId: cashierId, closed: 0 },
  ];
  for (const { who, userId, closed, code } of cases) {
    const { data, error } = await who.rpc('close_operator_sessions', { p_user_id: userId });
    if (code) assert.equal(error.code, code);
    else assert.equal(data, closed);
  }
});

// Invitations go to a store of their own, so the demo store's staff stay as they are.
const shop = await newOwnerWithStore('inviter');
const shopOwner = await signedInClient(shop, shop.store.id);
let hire;  // the cashier who accepted an invitation, and their address
let hireEmail;

// Holds a lock on the invitation's row from another connection until released.
async function holdInvitationLock(inviteId) {
  const script = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../scripts/pg-cluster');
  const holder = spawn(script, ['psql', env.QM_TEST_CLUSTER, '-At', '-c',
    `begin; select 1 from app.user_invitations where id = '${inviteId}' for update; select pg_sleep(60); rollback;`],
  { stdio: 'ignore' });
  const exited = new Promise((resolve) => holder.once('exit', resolve));
  for (let i = 0; i < 100; i += 1) {
    const waiting = superuserSql(`select count(*) from pg_stat_activity where query like '%pg_sleep(60)%'
                                  and state = 'active' and pid <> pg_backend_pid()`);
    if (waiting === '1') break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return async () => {
    superuserSql(`select pg_terminate_backend(pid) from pg_stat_activity
                  where query like '%pg_sleep(60)%' and pid <> pg_backend_pid()`);
    await exited;
  };
}

async function invite(email, role = 'cashier') {
  const { data, error } = await shopOwner.functions.invoke('user-invitations',
    { body: { action: 'create', store_id: shop.store.id, email, role } });
  assert.equal(error, null);
  assert.equal(data.emailed, true);
  return { id: data.invite_id, token: tokenIn(lastMail(email).link) };
}

const accept = (token, client = anon) => client.functions.invoke('user-invitations',
  { body: { action: 'accept', token, name: ' New Hire ', password: 'Hire-pass-1' } });

test('an invited person accepts and becomes a member with the chosen role', async () => {
  const email = uniqueEmail('hire');
  const { id, token } = await invite(email);
  const mail = lastMail(email);
  assert.equal(mail.kind, 'invite');
  assert.match(mail.link, /\/join\?token=[A-Za-z0-9_-]{40,}$/);

  const listed = await shopOwner.functions.invoke('user-invitations', { body: { action: 'list', store_id: shop.store.id } });
  assert.equal(listed.data.invitations.find((row) => row.id === id).status, 'pending');

  const release = await holdInvitationLock(id);
  try {
    assert.equal((await failureOf(await accept(token))).code, 'already_in_progress');
  } finally {
    await release();
  }
  const accepted = await accept(token);
  assert.equal(accepted.error, null);
  assert.equal((await failureOf(await accept(token))).code, 'already_accepted');

  hire = await signedInClient({ email, password: 'Hire-pass-1' }, shop.store.id);
  hireEmail = email;
  const person = await hire.from('users').select('name, role, store_id, user_stores(role, is_active, is_primary)')
    .eq('email', email).single();
  assert.deepEqual(person.data, { name: 'New Hire', role: 'cashier', store_id: shop.store.id,
                                  user_stores: [{ role: 'cashier', is_active: true, is_primary: true }] });
  const rows = await shopOwner.rpc('list_user_invitations', { p_store_id: shop.store.id });
  assert.equal(rows.data.find((row) => row.id === id).status, 'accepted');
});

test('revoked, expired, replaced and unknown invitations are refused', async () => {
  const revoked = await invite(uniqueEmail('revoked'));
  const revoke = await shopOwner.functions.invoke('user-invitations',
    { body: { action: 'revoke', store_id: shop.store.id, invite_id: revoked.id } });
  assert.equal(revoke.error, null);

  const expired = await invite(uniqueEmail('late'));
  superuserSql(`update app.user_invitations set expires_at = now() - interval '1 minute' where id = '${expired.id}'`);

  // A new link replaces the e-mailed one.
  const relinked = await invite(uniqueEmail('relinked'));
  const link = await shopOwner.functions.invoke('user-invitations',
    { body: { action: 'link', store_id: shop.store.id, invite_id: relinked.id } });
  assert.match(link.data.link, /\/join\?token=/);

  const cases = [
    { what: 'revoked', token: revoked.token, code: 'revoked' },
    { what: 'expired', token: expired.token, code: 'expired' },
    { what: 'replaced link', token: relinked.token, code: 'invite_not_found' },
    { what: 'unknown token', token: 'no-such-token', code: 'invite_not_found' },
  ];
  for (const { what, token, code } of cases) {
    assert.equal((await failureOf(await accept(token))).code, code, what);
  }
  assert.equal((await accept(tokenIn(link.data.link))).error, null, 'the new link works');

  const resend = await shopOwner.functions.invoke('user-invitations',
    { body: { action: 'resend', store_id: shop.store.id, invite_id: revoked.id } });
  assert.equal((await failureOf(resend)).code, 'revoked');
});

test('invitations for existing accounts and from other stores', async () => {
  const outsider = await newOwnerWithStore('invitee');
  const outsiderClient = await signedInClient(outsider);
  const { token } = await invite(outsider.email, 'staff');
  assert.ok(hire, 'the invitation test ran first and left a cashier');
  assert.equal((await failureOf(await accept(token))).code, 'account_exists_sign_in');
  assert.equal((await failureOf(await accept(token, hire))).code, 'invitation_email_mismatch');
  assert.equal((await accept(token, outsiderClient)).error, null, 'the invited account joins while signed in');
  const stores = await outsiderClient.from('user_stores').select('store_id, role')
    .eq('user_id', outsider.session.user.id).order('role');
  assert.deepEqual(stores.data.map((row) => row.role), ['owner', 'staff']);

  const refusals = [
    { what: 'a cashier', client: hire, body: { action: 'create', store_id: shop.store.id, email: uniqueEmail('x'), role: 'staff' }, code: 'insufficient_permission' },
    { what: 'another store', client: demoCashier, body: { action: 'list', store_id: shop.store.id }, code: 'not_a_member' },
    { what: 'the owner role', client: shopOwner, body: { action: 'create', store_id: shop.store.id, email: uniqueEmail('x'), role: 'owner' }, code: 'invalid_role' },
    { what: 'an unknown role', client: shopOwner, body: { action: 'create', store_id: shop.store.id, email: uniqueEmail('x'), role: 'wizard' }, code: 'invalid_role' },
    { what: 'a bad address', client: shopOwner, body: { action: 'create', store_id: shop.store.id, email: 'nobody', role: 'staff' }, code: 'invalid_email' },
    { what: 'a member already', client: shopOwner, body: { action: 'create', store_id: shop.store.id, email: hireEmail, role: 'staff' }, code: 'already_member' },
    { what: 'anonymous', client: anon, body: { action: 'list', store_id: shop.store.id }, code: 'not_authenticated' },
  ];
  for (const { what, client, body, code } of refusals) {
    assert.equal((await failureOf(await client.functions.invoke('user-invitations', { body }))).code, code, what);
  }
});

test('step-up codes: right once, wrong with a count, expired, locked', async () => {
  const ownerEmail = owner.email.toLowerCase();
  // Scopes of this run only, so a rerun on the same stack starts closed.
  const run = Date.now().toString(36);
  const [payments, marketplace, agency] = ['payments', 'marketplace', 'agency'].map((name) => `${name}_${run}`);
  // The hourly mail ceiling counts this address across reruns on one stack.
  superuserSql(`delete from app.mail_requests where email = '${ownerEmail}'`);
  const send = (scope = payments) => demoOwner.functions.invoke('super-admin-otp',
    { body: { action: `send_${scope}`, email: owner.email, agency_id: null } });
  const verify = async (code, scope = payments) =>
    (await demoOwner.rpc('verify_step_up_code', { p_scope: scope, p_code: code, p_agency_id: null })).data;
  const windowOpen = async (scope) =>
    (await demoOwner.rpc('step_up_window_open', { p_scope: scope, p_agency_id: null })).data;

  assert.equal((await send()).error, null);
  const code = codeIn(lastMail(ownerEmail));
  assert.equal(await windowOpen(payments), false);
  assert.deepEqual(await verify(wrongCode(code)), { ok: false, reason: 'invalid_code', attempts_left: 4 });
  assert.deepEqual(await verify(` ${code} `), { ok: true });
  assert.equal(await windowOpen(payments), true);
  assert.equal(await windowOpen(marketplace), false, 'the window is for its scope only');
  assert.deepEqual(await verify(code), { ok: false, reason: 'expired' }, 'a code works once');

  assert.equal((await send(marketplace)).error, null);
  superuserSql(`update app.email_codes set expires_at = now() - interval '1 second'
                where purpose = 'step_up' and scope = '${marketplace}'`);
  assert.deepEqual(await verify(codeIn(lastMail(ownerEmail)), marketplace), { ok: false, reason: 'expired' });

  assert.equal((await send(agency)).error, null);
  const lockedCode = codeIn(lastMail(ownerEmail));
  const answers = [];
  for (let i = 0; i < 5; i += 1) answers.push(await verify(wrongCode(lockedCode), agency));
  assert.deepEqual(answers.map((answer) => answer.attempts_left), [4, 3, 2, 1, 0]);
  assert.deepEqual(answers.at(-1), { ok: false, reason: 'locked', retry_after_seconds: 900, attempts_left: 0 });
  assert.equal((await verify(lockedCode, agency)).reason, 'locked', 'the right code is too late');
  const resend = await failureOf(await send(agency));
  assert.equal(resend.code, 'rate_limited');
  assert.match(resend.message, /Wait 15 minutes/);

  const refusals = [
    { what: 'another address', client: demoOwner, body: { action: 'send_x', email: cashier.email }, code: 'email_mismatch' },
    { what: 'a bad scope', client: demoOwner, body: { action: 'send_Bad Scope', email: owner.email }, code: 'invalid_scope' },
    { what: 'a foreign agency', client: demoOwner, body: { action: 'send_x', email: owner.email, agency_id: '5d000000-0000-4000-8000-00000000ffff' }, code: 'not_an_agency_store' },
    { what: 'anonymous', client: anon, body: { action: 'send_x', email: owner.email }, code: 'not_authenticated' },
  ];
  for (const { what, client, body, code } of refusals) {
    assert.equal((await failureOf(await client.functions.invoke('super-admin-otp', { body }))).code, code, what);
  }
  assert.equal((await anon.rpc('verify_step_up_code', { p_scope: 'x', p_code: '123456', p_agency_id: null })).error.code, '42501');
});

test('a recovery link opens a session once on the client page that allows a new password', async () => {
  const person = await newOwnerWithStore('forgetful');
  const redirect = 'http://localhost:8080/reset-password';
  const asked = await anon.functions.invoke('auth-email', { body: { type: 'recovery', email: person.email, redirect_to: redirect } });
  assert.deepEqual(asked.data, { sent: true });
  const nobody = uniqueEmail('nobody');
  assert.deepEqual((await anon.functions.invoke('auth-email', { body: { type: 'recovery', email: nobody, redirect_to: redirect } })).data,
                   { sent: true }, 'the same answer for an unknown address');
  assert.equal(outbox(nobody).length, 0);

  const mail = lastMail(person.email);
  assert.equal(mail.kind, 'recovery');
  const opened = await fetch(mail.link, { redirect: 'manual' });
  assert.equal(opened.status, 303);
  const location = new URL(opened.headers.get('location'));
  assert.equal(location.origin + location.pathname, redirect);
  const fragment = new URLSearchParams(location.hash.slice(1));
  assert.equal(fragment.get('type'), 'recovery');
  const changed = await api('/auth/v1/user', { method: 'PUT', token: fragment.get('access_token'), body: { password: 'Recovered-pass-9' } });
  assert.equal(changed.status, 200, changed.text);
  assert.equal((await newClient().auth.signInWithPassword({ email: person.email, password: 'Recovered-pass-9' })).error, null);

  const again = await fetch(mail.link, { redirect: 'manual' });
  assert.match(again.headers.get('location'), /#error=access_denied&error_code=otp_expired/);
  const elsewhere = await fetch(`${baseUrl}/auth/v1/verify?token=x&type=recovery&redirect_to=https://evil.example/`, { redirect: 'manual' });
  assert.equal(elsewhere.status, 403);

  const refusals = [
    { body: { type: 'recovery', email: person.email, redirect_to: 'https://evil.example/reset-password' }, code: 'invalid_redirect' },
    { body: { type: 'recovery', email: 'not-an-address', redirect_to: redirect }, code: 'invalid_email' },
    { body: { type: 'teleport', email: person.email, redirect_to: redirect }, code: 'invalid_type' },
  ];
  for (const { body, code } of refusals) {
    assert.equal((await failureOf(await anon.functions.invoke('auth-email', { body }))).code, code, code);
  }
  const flooded = uniqueEmail('flood');
  const statuses = [];
  for (let i = 0; i < 6; i += 1) {
    const answer = await api('/functions/v1/auth-email', { method: 'POST', body: { type: 'recovery', email: flooded, redirect_to: redirect } });
    statuses.push(answer.status);
  }
  assert.deepEqual(statuses, [200, 200, 200, 200, 200, 429]);
});
