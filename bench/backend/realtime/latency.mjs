// Commit-to-subscriber latency of the realtime socket: SUBSCRIBERS sockets follow inserts
// into the demo store's inbox threads; qm-realtime-bench inserts COUNT rows whose subject is
// the wall clock at sending. Prints {subscribers, received, p50_us, p95_us} as JSON.
// With "distinct", every socket joins with a token of its own (the owner's claims with a
// token id of its own, signed with the stack's secret), so each change is checked for every
// subscriber as a separate identity, as for that many people at their tills.
// The sockets are spread over child processes, at most SOCKETS_PER_PROCESS each: like tills on
// machines of their own, no one process has to read every frame of every subscriber.
//
//   node latency.mjs STACK_ENV QM_REALTIME_BENCH SUBSCRIBERS COUNT PAUSE_MS [distinct]
import { createHmac } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { execFile, fork } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import WebSocket from 'ws';

const SOCKETS_PER_PROCESS = 25;
const [envFile, writer, subscribersText, countText, pauseText, identities] = process.argv.slice(2);
const env = Object.fromEntries(readFileSync(envFile, 'utf8').split('\n').filter((l) => l.includes('='))
  .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
const subscribers = Number(subscribersText);
const count = Number(countText);
const storeId = '5d000000-0000-4000-8000-000000000001';
const wallMicros = () => Math.round((performance.timeOrigin + performance.now()) * 1000);

// A child: opens sockets FIRST..FIRST+N-1 with the given token, reports "joined", then
// collects latencies until told "done", and answers them.
async function follow({ first, sockets: socketCount, token }) {
  const tokenOf = (subscriber) => {
    if (identities !== 'distinct') return token;
    const claims = { ...JSON.parse(Buffer.from(token.split('.')[1], 'base64url')), jti: `bench-${subscriber}` };
    const input = `${Buffer.from(JSON.stringify({ alg: 'HS256', typ: 'JWT' })).toString('base64url')}.${
      Buffer.from(JSON.stringify(claims)).toString('base64url')}`;
    return `${input}.${createHmac('sha256', env.QM_JWT_SECRET).update(input).digest('base64url')}`;
  };
  const latencies = [];
  const sockets = [];
  const url = `${env.QM_TEST_URL.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${env.QM_TEST_ANON_KEY}&vsn=2.0.0`;
  for (let i = first; i < first + socketCount; i += 1) {
    const socket = new WebSocket(url);
    sockets.push(socket);
    await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
    const joined = new Promise((resolve, reject) => {
      socket.on('message', (data) => {
        const [, ref, , event, payload] = JSON.parse(data.toString());
        if (event === 'phx_reply' && ref === '1') {
          if (payload.status === 'ok') resolve(); else reject(new Error(JSON.stringify(payload)));
        } else if (event === 'postgres_changes') {
          latencies.push(wallMicros() - Number(payload.data.record.subject));
        }
      });
    });
    socket.send(JSON.stringify(['1', '1', 'realtime:bench', 'phx_join', { access_token: tokenOf(i), config: {
      postgres_changes: [{ event: 'INSERT', schema: 'public', table: 'ecommerce_message_threads',
                           filter: `store_id=eq.${storeId}` }] } }]));
    await joined;
  }
  process.send({ joined: true });
  process.on('message', (message) => {
    if (!message.done) return;
    for (const socket of sockets) socket.terminate();
    process.send({ latencies }, () => process.exit(0));
  });
  // Counted here so that the parent knows when every frame is in.
  setInterval(() => process.send({ received: latencies.length }), 50);
}

if (process.env.QM_LATENCY_CHILD) {
  process.once('message', follow);
} else {
  const signIn = await fetch(`${env.QM_TEST_URL}/auth/v1/token?grant_type=password`, {
    method: 'POST', headers: { apikey: env.QM_TEST_ANON_KEY, 'content-type': 'application/json' },
    body: JSON.stringify({ email: env.QM_DEMO_OWNER_EMAIL, password: env.QM_DEMO_OWNER_PASSWORD }) });
  const token = (await signIn.json()).access_token;
  const children = [];
  for (let first = 0; first < subscribers; first += SOCKETS_PER_PROCESS) {
    const child = fork(fileURLToPath(import.meta.url), process.argv.slice(2),
                       { env: { ...process.env, QM_LATENCY_CHILD: '1' } });
    const state = { child, received: 0 };
    state.joined = new Promise((resolve, reject) => {
      child.on('message', (message) => {
        if (message.joined) resolve();
        if (message.received !== undefined) state.received = message.received;
      });
      child.once('exit', (code) => reject(new Error(`a subscriber process ended with ${code}`)));
    });
    child.send({ first, sockets: Math.min(SOCKETS_PER_PROCESS, subscribers - first), token });
    children.push(state);
  }
  await Promise.all(children.map((state) => state.joined));

  await promisify(execFile)(writer, [env.QM_TEST_CLUSTER, 'insert', String(count), pauseText, storeId]);
  const expected = subscribers * count;
  const received = () => children.reduce((sum, state) => sum + state.received, 0);
  for (let wait = 0; wait < 100 && received() < expected; wait += 1) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const latencies = (await Promise.all(children.map((state) => new Promise((resolve) => {
    state.child.on('message', (message) => { if (message.latencies) resolve(message.latencies); });
    state.child.send({ done: true });
  })))).flat();
  latencies.sort((a, b) => a - b);
  const at = (share) => latencies[Math.min(latencies.length - 1, Math.floor(share * latencies.length))];
  console.log(JSON.stringify({ subscribers, received: latencies.length, expected,
                               p50_us: at(0.5), p95_us: at(0.95) }));
}
