// The second factor holds: with a verified factor, a password-only (aal1) session cannot
// remove it, change the password or change the e-mail; a challenge takes a few wrong codes
// and is then spent; wrong codes count per factor, over any number of challenges.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, signedInClient, superuserSql, totp } from './stack.mjs';

let counter = 0;
// A new person with a verified factor: the password-only session (aal1) and the one that
// passed the factor (aal2).
async function personWithFactor() {
  counter += 1;
  const email = `factor${Date.now().toString(36)}${counter}@example.test`;
  const password = 'factor-password-1';
  const signUp = await api('/auth/v1/signup', { method: 'POST', body: { email, password } });
  assert.equal(signUp.status, 200, signUp.text);
  const enrolled = await api('/auth/v1/factors', {
    method: 'POST', token: signUp.json.access_token, body: { factor_type: 'totp' } });
  const factor = { id: enrolled.json.id, secret: enrolled.json.totp.secret };
  const challenge = await api(`/auth/v1/factors/${factor.id}/challenge`, {
    method: 'POST', token: signUp.json.access_token, body: {} });
  const verified = await api(`/auth/v1/factors/${factor.id}/verify`, {
    method: 'POST', token: signUp.json.access_token,
    body: { challenge_id: challenge.json.id, code: totp(factor.secret) } });
  assert.equal(verified.status, 200, verified.text);
  const signIn = await api('/auth/v1/token?grant_type=password', { method: 'POST', body: { email, password } });
  return { email, password, factor, aal1: signIn.json.access_token, aal2: verified.json.access_token };
}

const wrongCode = (secret) => totp(secret, Date.now() / 1000 - 600);

async function verify(token, factorId, code) {
  const challenge = await api(`/auth/v1/factors/${factorId}/challenge`, { method: 'POST', token, body: {} });
  assert.equal(challenge.status, 200, challenge.text);
  return { challengeId: challenge.json.id,
           answer: await api(`/auth/v1/factors/${factorId}/verify`, { method: 'POST', token, body: { challenge_id: challenge.json.id, code } }) };
}

test('an aal1 session cannot remove the factor, nor change the password or e-mail', async () => {
  const person = await personWithFactor();
  const refused = [
    ['DELETE', `/auth/v1/factors/${person.factor.id}`, undefined],
    ['PUT', '/auth/v1/user', { password: 'a-new-password-2' }],
    ['PUT', '/auth/v1/user', { email: `moved${Date.now()}@example.test` }],
    ['PUT', '/auth/v1/user', { email: `moved${Date.now()}@example.test`, password: 'a-new-password-2' }],
  ];
  for (const [method, path, body] of refused) {
    const response = await api(path, { method, token: person.aal1, body });
    assert.equal(response.status, 403, `${method} ${path} ${JSON.stringify(body)}: ${response.text}`);
    assert.equal(response.json.code, 'insufficient_aal');
  }
  // Nothing changed: the factor, the address and the password are as they were.
  const user = await api('/auth/v1/user', { token: person.aal1 });
  assert.equal(user.json.email, person.email);
  assert.deepEqual(user.json.factors.map((factor) => [factor.id, factor.status]), [[person.factor.id, 'verified']]);
  const again = await api('/auth/v1/token?grant_type=password', {
    method: 'POST', body: { email: person.email, password: person.password } });
  assert.equal(again.status, 200);

  // The official client reads the same refusal.
  const client = await signedInClient({ email: person.email, password: person.password });
  const viaClient = await client.auth.updateUser({ password: 'a-new-password-3' });
  assert.equal(viaClient.error.status, 403);
  assert.equal(viaClient.error.code, 'insufficient_aal');

  // Other changes of one's own stay open at aal1, and an unverified factor can go.
  const metadata = await api('/auth/v1/user', { method: 'PUT', token: person.aal1, body: { data: { shift: 'late' } } });
  assert.equal(metadata.status, 200);
  const spare = await api('/auth/v1/factors', { method: 'POST', token: person.aal1, body: { factor_type: 'totp' } });
  assert.equal((await api(`/auth/v1/factors/${spare.json.id}`, { method: 'DELETE', token: person.aal1 })).status, 200);

  // After the factor (aal2) the same changes go through.
  const changed = await api('/auth/v1/user', { method: 'PUT', token: person.aal2, body: { password: 'a-new-password-2' } });
  assert.equal(changed.status, 200, changed.text);
  const newPassword = await api('/auth/v1/token?grant_type=password', {
    method: 'POST', body: { email: person.email, password: 'a-new-password-2' } });
  assert.equal(newPassword.status, 200);
  const removed = await api(`/auth/v1/factors/${person.factor.id}`, { method: 'DELETE', token: person.aal2 });
  assert.deepEqual(removed.json, { id: person.factor.id });
});

test('a challenge takes three wrong codes and is then spent, even for the right one', async () => {
  const person = await personWithFactor();
  const { challengeId, answer } = await verify(person.aal1, person.factor.id, wrongCode(person.factor.secret));
  assert.equal(answer.status, 422);
  const tryCode = (code) => api(`/auth/v1/factors/${person.factor.id}/verify`, {
    method: 'POST', token: person.aal1, body: { challenge_id: challengeId, code } });
  for (let i = 0; i < 2; i += 1) {
    const wrong = await tryCode(wrongCode(person.factor.secret));
    assert.equal(wrong.status, 422);
    assert.equal(wrong.json.code, 'mfa_verification_failed');
  }
  const spent = await tryCode(totp(person.factor.secret));
  assert.equal(spent.status, 422);
  assert.equal(spent.json.code, 'mfa_challenge_expired');
  // A new challenge with the right code passes and clears the factor's count.
  const fresh = await verify(person.aal1, person.factor.id, totp(person.factor.secret));
  assert.equal(fresh.answer.status, 200, fresh.answer.text);
  assert.equal(superuserSql(`select failed_attempts from auth.mfa_factors where id = '${person.factor.id}'`), '0');
});

test('wrong codes count per factor: new challenges give no new guesses', async () => {
  const person = await personWithFactor();
  // Ten wrong codes spread over four challenges.
  let tries = 0;
  for (let challenge = 0; challenge < 4 && tries < 10; challenge += 1) {
    const first = await verify(person.aal1, person.factor.id, wrongCode(person.factor.secret));
    assert.equal(first.answer.status, 422);
    tries += 1;
    for (let i = 0; i < 2 && tries < 10; i += 1, tries += 1) {
      const wrong = await api(`/auth/v1/factors/${person.factor.id}/verify`, {
        method: 'POST', token: person.aal1, body: { challenge_id: first.challengeId, code: wrongCode(person.factor.secret) } });
      assert.equal(wrong.status, 422);
    }
  }
  assert.equal(tries, 10);
  assert.equal(superuserSql(`select failed_attempts from auth.mfa_factors where id = '${person.factor.id}'`), '10');
  const locked = await verify(person.aal1, person.factor.id, totp(person.factor.secret));
  assert.equal(locked.answer.status, 429);
  assert.equal(locked.answer.json.code, 'too_many_attempts');
  const user = await api('/auth/v1/user', { token: person.aal1 });
  assert.equal(user.status, 200);
  // The session stays at aal1: the lock gave nothing away.
  const refused = await api('/auth/v1/user', { method: 'PUT', token: person.aal1, body: { password: 'a-new-password-9' } });
  assert.equal(refused.json.code, 'insufficient_aal');
});
