// File storage with the official client and over raw HTTP: round trips (multipart and raw
// uploads, upsert, download, public and signed addresses, listing, removal), the buckets, and
// the refusals: other stores' paths, the anonymous key, hostile object names, forged or
// expired signed addresses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { createHmac } from 'node:crypto';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { anonKey, api, baseUrl, cashier, demoStoreId, env, newOwnerWithStore, owner, signIn,
         signToken } from './stack.mjs';

function newClient() {
  return createClient(baseUrl, anonKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: WebSocket },
  });
}

const ownerClient = newClient();
assert.equal((await ownerClient.auth.signInWithPassword(owner)).error, null);
const assets = ownerClient.storage.from('store-assets');
const folder = `${demoStoreId}/t${Date.now().toString(36)}`;
const serviceToken = signToken({ role: 'service_role', iss: 'test', iat: Math.floor(Date.now() / 1000),
                                 exp: Math.floor(Date.now() / 1000) + 600 });

// A request exactly as written: fetch would normalise dot segments away before sending.
function rawRequest(method, rawPath, { token = anonKey, body = '' } = {}) {
  return new Promise((resolve, reject) => {
    const url = new URL(baseUrl);
    const request = http.request({ host: url.hostname, port: url.port, method, path: rawPath,
      headers: { apikey: anonKey, authorization: `Bearer ${token}`, 'content-type': 'text/plain' } },
    (response) => {
      let text = '';
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, json: JSON.parse(text || 'null') }));
    });
    request.on('error', reject);
    request.end(body);
  });
}

test('a multipart upload round-trips through download, the public address and a signed address', async () => {
  const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 255, 13, 10]);
  const uploaded = await assets.upload(`${folder}/logo.png`,
    new Blob([bytes], { type: 'image/png' }), { metadata: { purpose: 'logo' } });
  assert.equal(uploaded.error, null);
  assert.equal(uploaded.data.fullPath, `store-assets/${folder}/logo.png`);
  assert.match(uploaded.data.id, /^[0-9a-f-]{36}$/);

  const downloaded = await assets.download(`${folder}/logo.png`);
  assert.equal(downloaded.error, null);
  assert.deepEqual(new Uint8Array(await downloaded.data.arrayBuffer()), bytes);

  const publicUrl = assets.getPublicUrl(`${folder}/logo.png`).data.publicUrl;
  const anonymous = await fetch(publicUrl);
  assert.equal(anonymous.status, 200);
  assert.equal(anonymous.headers.get('content-type'), 'image/png');
  assert.deepEqual(new Uint8Array(await anonymous.arrayBuffer()), bytes);

  const signed = await assets.createSignedUrl(`${folder}/logo.png`, 120);
  assert.equal(signed.error, null);
  const viaSigned = await fetch(signed.data.signedUrl);
  assert.equal(viaSigned.status, 200);
  assert.deepEqual(new Uint8Array(await viaSigned.arrayBuffer()), bytes);

  const info = await assets.info(`${folder}/logo.png`);
  assert.equal(info.error, null);
  assert.equal(info.data.size, bytes.length);
  assert.deepEqual(info.data.metadata, { purpose: 'logo' });
});

test('x-upsert decides between a duplicate refusal and a replacement; PUT replaces only', async () => {
  const path = `${folder}/notes.txt`;
  assert.equal((await assets.upload(path, 'first', { contentType: 'text/plain' })).error, null);
  const duplicate = await assets.upload(path, 'second', { contentType: 'text/plain' });
  assert.equal(duplicate.error.statusCode, '409');
  const replaced = await assets.upload(path, 'second', { contentType: 'text/plain', upsert: true });
  assert.equal(replaced.error, null);
  assert.equal(await (await assets.download(path)).data.text(), 'second');
  assert.equal((await assets.update(path, 'third', { contentType: 'text/plain' })).error, null);
  assert.equal(await (await fetch(assets.getPublicUrl(path).data.publicUrl)).text(), 'third');
  const missing = await assets.update(`${folder}/never-uploaded.txt`, 'x');
  assert.equal(missing.error.statusCode, '404');
});

test('a raw upload keeps its type, cache control and base64 metadata', async () => {
  const path = `${folder}/raw.bin`;
  const metadata = Buffer.from(JSON.stringify({ source: 'raw' })).toString('base64');
  const put = await api(`/storage/v1/object/store-assets/${path}`, {
    method: 'POST', token: (await signIn(owner)).access_token, rawBody: Buffer.from([1, 2, 3]),
    headers: { 'content-type': 'application/octet-stream', 'cache-control': 'max-age=60',
               'x-upsert': 'false', 'x-metadata': metadata } });
  assert.equal(put.status, 200);
  assert.deepEqual(put.json.Key, `store-assets/${path}`);
  const served = await fetch(`${baseUrl}/storage/v1/object/public/store-assets/${path}?download=raw.bin`);
  assert.equal(served.headers.get('cache-control'), 'max-age=60');
  assert.equal(served.headers.get('content-disposition'), 'attachment; filename="raw.bin"');
  assert.deepEqual([...new Uint8Array(await served.arrayBuffer())], [1, 2, 3]);
  assert.deepEqual((await assets.info(path)).data.metadata, { source: 'raw' });
});

test('listing shows the files and folders directly below a prefix', async () => {
  for (const name of ['list/a.txt', 'list/b.txt', 'list/deeper/c.txt']) {
    assert.equal((await assets.upload(`${folder}/${name}`, name, { upsert: true })).error, null);
  }
  const listed = await assets.list(`${folder}/list`, { sortBy: { column: 'name', order: 'desc' } });
  assert.equal(listed.error, null);
  assert.deepEqual(listed.data.map((entry) => [entry.name, entry.id === null]),
    [['deeper', true], ['b.txt', false], ['a.txt', false]]);
  const searched = await assets.list(`${folder}/list`, { search: 'b.t', limit: 5 });
  assert.deepEqual(searched.data.map((entry) => entry.name), ['b.txt']);
});

test('removing many objects answers them and their files are gone', async () => {
  const names = [`${folder}/gone/1.txt`, `${folder}/gone/2.txt`];
  for (const name of names) assert.equal((await assets.upload(name, 'x')).error, null);
  const removed = await assets.remove([...names, `${folder}/gone/not-there.txt`]);
  assert.equal(removed.error, null);
  assert.deepEqual(removed.data.map((entry) => entry.name).sort(), names);
  const after = await fetch(assets.getPublicUrl(names[0]).data.publicUrl);
  assert.equal(after.status, 404);
  assert.equal((await after.json()).error, 'not_found');
});

test('writes and private reads need membership of the store the path names', async () => {
  const outsider = await newOwnerWithStore('storagestranger');
  const cashierToken = (await signIn(cashier)).access_token;
  const path = `${folder}/members-only.txt`;
  assert.equal((await assets.upload(path, 'secret-ish')).error, null);
  const cases = [
    { who: 'a cashier of the store', token: cashierToken, uploadStatus: 200, readStatus: 200 },
    // Another store's members do not see the object at all; the anonymous key may not ask.
    { who: 'an owner of another store', token: outsider.token, uploadStatus: 403, readStatus: 404, removeStatus: 200 },
    { who: 'the anonymous key', token: anonKey, uploadStatus: 403, readStatus: 403, removeStatus: 403 },
  ];
  for (const [index, { who, token, uploadStatus, readStatus, removeStatus }] of cases.entries()) {
    const upload = await api(`/storage/v1/object/store-assets/${folder}/by-${index}.txt`,
      { method: 'POST', token, rawBody: 'x', headers: { 'content-type': 'text/plain' } });
    assert.equal(upload.status, uploadStatus, `${who} uploading: ${upload.text}`);
    const read = await api(`/storage/v1/object/store-assets/${path}`, { token });
    assert.equal(read.status, readStatus, `${who} reading: ${read.text}`);
    if (removeStatus) {
      const remove = await api('/storage/v1/object/store-assets',
        { method: 'DELETE', token, body: { prefixes: [path] } });
      assert.equal(remove.status, removeStatus, `${who} removing`);
      if (removeStatus === 200) assert.deepEqual(remove.json, [], `${who} removed nothing`);
    }
  }
  assert.equal((await assets.download(path)).error, null);
  const notAStore = await api('/storage/v1/object/store-assets/not-a-store/x.txt',
    { method: 'POST', token: outsider.token, rawBody: 'x', headers: { 'content-type': 'text/plain' } });
  assert.equal(notAStore.status, 403);
  assert.equal(notAStore.json.error, 'Unauthorized');
});

test('hostile object names are refused before anything is stored', async () => {
  const token = (await signIn(owner)).access_token;
  for (const name of ['../outside.txt', `${demoStoreId}/../../etc/passwd`, `${demoStoreId}//double.txt`,
                      `${demoStoreId}/%2E%2E/x.txt`, `${demoStoreId}/a%5Cb.txt`, `${demoStoreId}/nul%00.txt`,
                      `${demoStoreId}/./x.txt`, `${demoStoreId}/..%2F..%2Fx.txt`]) {
    const upload = await rawRequest('POST', `/storage/v1/object/store-assets/${name}`, { token, body: 'x' });
    assert.equal(upload.status, 400, `${name}: ${JSON.stringify(upload.json)}`);
    assert.equal(upload.json.error, 'InvalidKey', name);
    const read = await rawRequest('GET', `/storage/v1/object/public/store-assets/${name}`);
    assert.equal(read.status, 400, name);
  }
});

test('bodies with fields of the wrong type answer 400 in the storage error shape', async () => {
  const token = (await signIn(owner)).access_token;
  const cases = [
    { what: 'a numeric prefix', path: '/storage/v1/object/list/store-assets', token, body: { prefix: 5 } },
    { what: 'a text limit', path: '/storage/v1/object/list/store-assets', token, body: { prefix: demoStoreId, limit: '10' } },
    { what: 'a fractional offset', path: '/storage/v1/object/list/store-assets', token, body: { prefix: demoStoreId, offset: 1.5 } },
    { what: 'sortBy as text', path: '/storage/v1/object/list/store-assets', token, body: { prefix: demoStoreId, sortBy: 'name' } },
    { what: 'a numeric sort column', path: '/storage/v1/object/list/store-assets', token, body: { prefix: demoStoreId, sortBy: { column: 1 } } },
    { what: 'a numeric search', path: '/storage/v1/object/list/store-assets', token, body: { prefix: demoStoreId, search: [] } },
    { what: 'a numeric bucket id', path: '/storage/v1/bucket', token: serviceToken, body: { id: 5 } },
    { what: 'public as text', path: '/storage/v1/bucket', token: serviceToken, body: { id: `typed-${Date.now()}`, public: 'yes' } },
    { what: 'one mime type as text', path: '/storage/v1/bucket', token: serviceToken,
      body: { id: `typed-${Date.now()}`, allowed_mime_types: 'text/plain' } },
    { what: 'a size limit as an object', path: '/storage/v1/bucket', token: serviceToken,
      body: { id: `typed-${Date.now()}`, file_size_limit: { bytes: 4 } } },
  ];
  for (const { what, path, token: bearer, body } of cases) {
    const response = await api(path, { method: 'POST', token: bearer, body });
    assert.equal(response.status, 400, `${what}: ${response.text}`);
    assert.deepEqual(Object.keys(response.json).sort(), ['error', 'message', 'statusCode'], what);
    assert.equal(response.json.statusCode, '400', what);
  }
  const buckets = await api('/storage/v1/bucket', { token: serviceToken });
  assert.ok(!buckets.json.some((bucket) => bucket.id.startsWith('typed-')), 'no bucket was half made');
});

test('a signed address serves only its own object, and not once expired or altered', async () => {
  const path = `${folder}/signed.txt`;
  assert.equal((await assets.upload(path, 'signed body', { upsert: true })).error, null);
  assert.equal((await assets.upload(`${folder}/other.txt`, 'other', { upsert: true })).error, null);
  const { signedUrl } = (await assets.createSignedUrl(path, 60)).data;
  const token = new URL(signedUrl).searchParams.get('token');
  const key = createHmac('sha256', env.QM_JWT_SECRET).update('storage signed addresses').digest();
  const now = Math.floor(Date.now() / 1000);
  const expired = signToken({ url: `store-assets/${path}`, iat: now - 120, exp: now - 60 }, { secret: key });
  const cases = [
    { what: 'another object', url: `${baseUrl}/storage/v1/object/sign/store-assets/${folder}/other.txt?token=${token}`, error: 'InvalidSignature' },
    { what: 'an altered token', url: `${baseUrl}/storage/v1/object/sign/store-assets/${path}?token=${token.slice(0, -2)}xx`, error: 'InvalidSignature' },
    { what: 'an access token', url: `${baseUrl}/storage/v1/object/sign/store-assets/${path}?token=${serviceToken}`, error: 'InvalidSignature' },
    { what: 'an expired token', url: `${baseUrl}/storage/v1/object/sign/store-assets/${path}?token=${expired}`, error: 'InvalidJWT' },
  ];
  for (const { what, url, error } of cases) {
    const response = await fetch(url);
    assert.equal(response.status, 400, what);
    assert.equal((await response.json()).error, error, what);
  }
  const outsider = await newOwnerWithStore('signstranger');
  const refused = await api(`/storage/v1/object/sign/store-assets/${path}`,
    { method: 'POST', token: outsider.token, body: { expiresIn: 60 } });
  assert.equal(refused.status, 404);
});

test('buckets: listed and read by anyone, created only with the service role', async () => {
  const listed = await ownerClient.storage.listBuckets();
  assert.equal(listed.error, null);
  assert.ok(listed.data.some((bucket) => bucket.id === 'store-assets' && bucket.public === true));
  const read = await ownerClient.storage.getBucket('store-assets');
  assert.equal(read.data.name, 'store-assets');
  const missing = await ownerClient.storage.getBucket('no-such-bucket');
  assert.equal(missing.error.statusCode, '404');
  const refused = await ownerClient.storage.createBucket('owner-made', { public: false });
  assert.equal(refused.error.statusCode, '403');

  const bucket = `private-${Date.now().toString(36)}`;
  const created = await api('/storage/v1/bucket', { method: 'POST', token: serviceToken,
    body: { id: bucket, name: bucket, public: false, file_size_limit: 4, allowed_mime_types: ['text/plain'] } });
  assert.equal(created.status, 200, created.text);
  assert.deepEqual(created.json, { name: bucket });
  const privateFiles = ownerClient.storage.from(bucket);
  assert.equal((await privateFiles.upload(`${demoStoreId}/a.txt`, 'abc', { contentType: 'text/plain' })).error, null);
  assert.equal((await fetch(privateFiles.getPublicUrl(`${demoStoreId}/a.txt`).data.publicUrl)).status, 404);
  assert.equal(await (await privateFiles.download(`${demoStoreId}/a.txt`)).data.text(), 'abc');
  const tooBig = await privateFiles.upload(`${demoStoreId}/b.txt`, 'abcdef', { contentType: 'text/plain' });
  assert.equal(tooBig.error.statusCode, '413');
  const wrongType = await privateFiles.upload(`${demoStoreId}/c.bin`, 'ab', { contentType: 'image/png' });
  assert.equal(wrongType.error.statusCode, '415');
  const reserved = await api('/storage/v1/bucket', { method: 'POST', token: serviceToken, body: { id: 'public' } });
  assert.equal(reserved.status, 400);
});
