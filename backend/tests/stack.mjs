// Shared by the backend's node tests: the running stack (backend/scripts/test-stack writes
// stack.env; QM_TEST_STACK names it), plain HTTP calls and sign-in.
import { readFileSync } from 'node:fs';
import { createHmac } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

const envFile = process.env.QM_TEST_STACK;
if (!envFile) throw new Error('QM_TEST_STACK must name the stack.env of a running test stack');
export const env = Object.fromEntries(
  readFileSync(envFile, 'utf8').split('\n').filter((line) => line.includes('='))
    .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]));

export const baseUrl = env.QM_TEST_URL;
export const anonKey = env.QM_TEST_ANON_KEY;
export const demoStoreId = '5d000000-0000-4000-8000-000000000001';
export const owner = { email: env.QM_DEMO_OWNER_EMAIL, password: env.QM_DEMO_OWNER_PASSWORD };
export const cashier = { email: env.QM_DEMO_CASHIER_EMAIL, password: env.QM_DEMO_CASHIER_PASSWORD };

// One HTTP call. `token` replaces the anonymous key as bearer; `store` sets x-store-context.
export async function api(pathAndQuery, { method = 'GET', headers = {}, body, token, store,
                                          rawBody } = {}) {
  const allHeaders = { apikey: anonKey, authorization: `Bearer ${token ?? anonKey}`, ...headers };
  if (store !== undefined) allHeaders['x-store-context'] = store;
  let payload = rawBody;
  if (body !== undefined) {
    payload = JSON.stringify(body);
    allHeaders['content-type'] ??= 'application/json';
  }
  const response = await fetch(baseUrl + pathAndQuery, { method, headers: allHeaders, body: payload });
  const text = await response.text();
  let json;
  try { json = text ? JSON.parse(text) : undefined; } catch { json = undefined; }
  return { status: response.status, headers: response.headers, text, json };
}

export async function signIn({ email, password }) {
  const { status, json } = await api('/auth/v1/token?grant_type=password', {
    method: 'POST', body: { email, password, gotrue_meta_security: {} } });
  if (status !== 200) throw new Error(`sign-in of ${email} failed: ${status} ${JSON.stringify(json)}`);
  return json;
}

// The official client signed in as `credentials`, with `store` (when given) as its store context.
export async function signedInClient(credentials, store) {
  const client = createClient(baseUrl, anonKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: WebSocket },
    global: { headers: store ? { 'x-store-context': store } : {} },
  });
  const { error } = await client.auth.signInWithPassword(credentials);
  if (error) throw new Error(`sign-in of ${credentials.email} failed: ${error.message}`);
  return client;
}

export function claimsOf(token) {
  return JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString());
}

// A token signed with the stack's secret (or another), for forged and expired cases.
export function signToken(claims, { secret = env.QM_JWT_SECRET, header = { alg: 'HS256', typ: 'JWT' } } = {}) {
  const input = `${Buffer.from(JSON.stringify(header)).toString('base64url')}.${
    Buffer.from(JSON.stringify(claims)).toString('base64url')}`;
  return `${input}.${createHmac('sha256', secret).update(input).digest('base64url')}`;
}

// The six-digit time-based code for a base32 secret, computed independently of the server.
export function totp(base32Secret, seconds = Date.now() / 1000) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const c of base32Secret) bits += alphabet.indexOf(c).toString(2).padStart(5, '0');
  const bytes = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) bytes.push(parseInt(bits.slice(i, i + 8), 2));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(seconds / 30)));
  const mac = createHmac('sha1', Buffer.from(bytes)).update(counter).digest();
  const offset = mac[19] & 0x0f;
  const value = (mac.readUInt32BE(offset) & 0x7fffffff) % 1000000;
  return String(value).padStart(6, '0');
}

// SQL as the cluster's superuser (test set-up only: platform administrators and the like).
export function superuserSql(sql) {
  const script = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../scripts/pg-cluster');
  return execFileSync(script, ['psql', env.QM_TEST_CLUSTER, '-At', '-c', sql], { encoding: 'utf8' }).trim();
}

let counter = 0;
// A fresh signed-up person: a unique label-based address and password, and the session.
async function signUpFresh(label) {
  counter += 1;
  const unique = `${label}${Date.now().toString(36)}${counter}`.toLowerCase();
  const email = `${unique}@example.test`;
  const password = `pw-${unique}-long`;
  const signUp = await api('/auth/v1/signup', { method: 'POST', body: { email, password, data: {} } });
  if (signUp.status !== 200) throw new Error(`sign-up failed: ${signUp.text}`);
  return { unique, email, password, session: signUp.json };
}

// A fresh person with a store of their own (sign-up, then create_owner_store).
export async function newOwnerWithStore(label) {
  const { unique, email, password, session } = await signUpFresh(label);
  const code = unique.replace(/[^a-z0-9]/g, '').slice(-6).toUpperCase().padStart(6, 'X');
  const store = await api('/rest/v1/rpc/create_owner_store', {
    method: 'POST', token: session.access_token,
    body: { p_user_id: session.user.id, p_name: label, p_email: email, p_permissions: ['all_stores'],
            p_store_name: `${label} store`, p_store_code: code, p_currency: 'EUR' } });
  if (store.status !== 200) throw new Error(`create_owner_store failed: ${store.text}`);
  return { email, password, session, token: session.access_token, store: store.json };
}

// A fresh signed-up person made a member of `storeId` with `role` (set up as the superuser,
// past the rules under test): id, email, password and token.
export async function newMember(label, storeId, role) {
  const { email, password, session } = await signUpFresh(label);
  const id = session.user.id;
  superuserSql(`insert into public.users (id, name, email, role, store_id) values ('${id}', '${label}', '${email}', '${role}', '${storeId}');
                insert into public.user_stores (user_id, store_id, role) values ('${id}', '${storeId}', '${role}')`);
  return { id, email, password, token: session.access_token };
}

// A second gateway on the test stack's cluster with its own options (request ceilings, test
// controls), for the tests that need settings the shared gateway does not have. Call stop()
// when done; it waits (bounded) for the process to end.
export async function startGateway(args = []) {
  const { spawn } = await import('node:child_process');
  const { mkdtempSync, existsSync, rmSync } = await import('node:fs');
  const os = await import('node:os');
  const folder = mkdtempSync(path.join(os.tmpdir(), 'qm-gateway-'));
  const portFile = path.join(folder, 'port');
  const child = spawn(env.QM_TEST_BACKEND, ['--cluster', env.QM_TEST_CLUSTER, '--port', '0',
    '--threads', '2', '--port-file', portFile, ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  for (let i = 0; i < 100 && !existsSync(portFile) && child.exitCode === null; i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  if (!existsSync(portFile)) {
    child.kill('SIGKILL');
    rmSync(folder, { recursive: true, force: true });
    throw new Error(`the extra gateway did not start: ${log}`);
  }
  const url = `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}`;
  return {
    url,
    async stop() {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
      rmSync(folder, { recursive: true, force: true });
      if (/AddressSanitizer|LeakSanitizer|runtime error:/.test(log)) throw new Error(log);
    },
  };
}
