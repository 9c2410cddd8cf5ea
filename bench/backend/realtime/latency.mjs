// Commit-to-subscriber latency of the realtime socket: SUBSCRIBERS sockets follow inserts
// into the demo store's inbox threads; qm-realtime-bench inserts COUNT rows whose subject is
// the wall clock at sending. Prints {subscribers, received, p50_us, p95_us} as JSON.
// With "distinct", every socket joins with a token of its own (the owner's claims with a
// token id of its own, signed with the stack's secret), so each change is checked for every
// subscriber as a separate identity, as for that many people at their tills.
//
//   node latency.mjs STACK_ENV QM_REALTIME_BENCH SUBSCRIBERS COUNT PAUSE_MS [distinct]
import { createHmac } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import WebSocket from 'ws';

const [envFile, writer, subscribersText, countText, pauseText, identities] = process.argv.slice(2);
const env = Object.fromEntries(readFileSync(envFile, 'utf8').split('\n').filter((l) => l.includes('='))
  .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
const subscribers = Number(subscribersText);
const count = Number(countText);
const storeId = '5d000000-0000-4000-8000-000000000001';

const signIn = await fetch(`${env.QM_TEST_URL}/auth/v1/token?grant_type=password`, {
  method: 'POST', headers: { apikey: env.QM_TEST_ANON_KEY, 'content-type': 'application/json' },
  body: JSON.stringify({ email: env.QM_DEMO_OWNER_EMAIL, password: env.QM_DEMO_OWNER_PASSWORD }) });
const token = (await signIn.json()).access_token;
const tokenOf = (subscriber) => {
  if (identities !== 'distinct') return token;
  const claims = { ...JSON.parse(Buffer.from(token.split('.')[1], 'base64url')), jti: `bench-${subscriber}` };
  const input = `${Buffer.from(JSON.stringify({ alg: 'HS256', typ: 'JWT' })).toString('base64url')}.${
    Buffer.from(JSON.stringify(claims)).toString('base64url')}`;
  return `${input}.${createHmac('sha256', env.QM_JWT_SECRET).update(input).digest('base64url')}`;
};

const wallMicros = () => Math.round((performance.timeOrigin + performance.now()) * 1000);
const latencies = [];
const sockets = [];
const url = `${env.QM_TEST_URL.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${env.QM_TEST_ANON_KEY}&vsn=2.0.0`;
for (let i = 0; i < subscribers; i += 1) {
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

await promisify(execFile)(writer, [env.QM_TEST_CLUSTER, 'insert', String(count), pauseText, storeId]);
const expected = subscribers * count;
for (let wait = 0; wait < 100 && latencies.length < expected; wait += 1) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
for (const socket of sockets) socket.terminate();
latencies.sort((a, b) => a - b);
const at = (share) => latencies[Math.min(latencies.length - 1, Math.floor(share * latencies.length))];
console.log(JSON.stringify({ subscribers, received: latencies.length, expected,
                             p50_us: at(0.5), p95_us: at(0.95) }));
