// Store currencies, the base currency and the settings tables' write path through the official
// client: who may write, what each procedure keeps and changes, and the input each refuses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cashier, demoStoreId, newOwnerWithStore, signedInClient } from './stack.mjs';

// A new owner with a provisioned EUR store, signed in with that store as context.
async function ownerOfNewStore(label) {
  const created = await newOwnerWithStore(label);
  const client = await signedInClient(created, created.store.id);
  const provisioned = await client.rpc('provision_store_defaults', { p_store_id: created.store.id });
  assert.equal(provisioned.error, null);
  return { client, storeId: created.store.id };
}

async function currencies(client, storeId) {
  const { data, error } = await client.from('store_currencies')
    .select('currency_code, currency_name, currency_symbol, exchange_rate, auto_conversion_rate, is_default')
    .eq('store_id', storeId).order('currency_code');
  assert.equal(error, null);
  return Object.fromEntries(data.map((row) => [row.currency_code, row]));
}

const demoCashier = await signedInClient(cashier, demoStoreId);

test('ensure_store_currency adds a currency once and keeps the row it finds', async () => {
  const { client, storeId } = await ownerOfNewStore('ensurecur');
  const added = await client.rpc('ensure_store_currency', {
    p_store_id: storeId, p_currency_code: 'kes', p_currency_name: 'Kenyan Shilling',
    p_currency_symbol: 'KSh', p_exchange_rate: 140 });
  assert.equal(added.error, null);
  assert.equal(added.data.currency_code, 'KES');
  assert.equal(Number(added.data.auto_conversion_rate), 140, 'the automatic rate follows the rate');
  assert.equal(added.data.is_auto_conversion, true);

  const again = await client.rpc('ensure_store_currency', {
    p_store_id: storeId, p_currency_code: 'KES', p_currency_name: 'Other', p_exchange_rate: 1 });
  assert.equal(again.error, null);
  assert.equal(again.data.id, added.data.id);
  const rows = await currencies(client, storeId);
  assert.deepEqual(Object.keys(rows), ['EUR', 'KES']);
  assert.equal(rows.KES.currency_name, 'Kenyan Shilling');
  assert.equal(Number(rows.KES.exchange_rate), 140);

  const refusals = [
    [{ p_currency_code: 'KE' }, '22023'],
    [{ p_currency_code: "USD'; drop table stores; --" }, '22023'],
    [{ p_currency_code: 'GBP', p_exchange_rate: 0 }, '22023'],
    [{ p_currency_code: 'GBP', p_exchange_rate: -2 }, '22023'],
    [{ p_currency_code: 'GBP', p_is_default: true }, '22023'],
  ];
  for (const [args, code] of refusals) {
    const refused = await client.rpc('ensure_store_currency', { p_store_id: storeId, ...args });
    assert.equal(refused.error?.code, code, JSON.stringify(args));
  }
  assert.deepEqual(Object.keys(await currencies(client, storeId)), ['EUR', 'KES']);
});

test('only the owner or a settings manager of the store changes its currencies and settings', async () => {
  const calls = [
    ['ensure_store_currency', { p_store_id: demoStoreId, p_currency_code: 'GBP' }],
    ['set_store_base_currency', { p_store_id: demoStoreId, p_currency_code: 'GBP' }],
    ['upsert_store_settings', { p_table: 'localization_settings', p_store_id: demoStoreId,
                                p_settings: { thousands_separator: '.', decimal_separator: ',' } }],
  ];
  const stranger = await ownerOfNewStore('curstranger');
  for (const [name, args] of calls) {
    assert.equal((await demoCashier.rpc(name, args)).error?.code, '42501', `cashier: ${name}`);
    assert.equal((await stranger.client.rpc(name, args)).error?.code, '42501', `stranger: ${name}`);
  }
  const store = await demoCashier.from('stores').select('currency').eq('id', demoStoreId).single();
  assert.equal(store.data.currency, 'KES');
});

test('set_store_base_currency restates the other rates against the new base', async () => {
  const { client, storeId } = await ownerOfNewStore('basecur');
  // One EUR buys 140 KES and 0.85 GBP.
  for (const [code, rate] of [['KES', 140], ['GBP', 0.85]]) {
    const added = await client.rpc('ensure_store_currency', {
      p_store_id: storeId, p_currency_code: code, p_exchange_rate: rate });
    assert.equal(added.error, null);
  }

  // To USD, not yet a store currency: one EUR buys 1.25 USD.
  const changed = await client.rpc('set_store_base_currency', {
    p_store_id: storeId, p_currency_code: 'USD', p_rate_from_current_base: 1.25,
    p_currency_name: 'US Dollar', p_currency_symbol: '$' });
  assert.equal(changed.error, null);
  assert.equal(changed.data.previous_currency_code, 'EUR');
  let rows = await currencies(client, storeId);
  assert.deepEqual(Object.entries(rows).map(([code, row]) => [code, Number(row.exchange_rate), row.is_default]),
                   [['EUR', 0.8, false], ['GBP', 0.68, false], ['KES', 112, false], ['USD', 1, true]]);
  assert.equal(rows.USD.currency_symbol, '$');
  const store = await client.from('stores').select('currency').eq('id', storeId).single();
  assert.equal(store.data.currency, 'USD');

  // To KES, already a store currency: its own rate (112 per USD) converts the others.
  assert.equal((await client.rpc('set_store_base_currency', {
    p_store_id: storeId, p_currency_code: 'KES', p_rate_from_current_base: null })).error, null);
  rows = await currencies(client, storeId);
  assert.equal(Number(rows.KES.exchange_rate), 1);
  assert.equal(rows.KES.is_default, true);
  assert.ok(Math.abs(Number(rows.USD.exchange_rate) - 1 / 112) < 1e-9);

  // To a new currency without a rate: nothing to restate with, the others stay.
  assert.equal((await client.rpc('set_store_base_currency', {
    p_store_id: storeId, p_currency_code: 'NGN' })).error, null);
  const after = await currencies(client, storeId);
  assert.equal(Number(after.USD.exchange_rate), Number(rows.USD.exchange_rate));
  assert.deepEqual(Object.values(after).filter((row) => row.is_default).map((row) => row.currency_code), ['NGN']);
  assert.equal(after.NGN.currency_name, 'NGN');

  for (const args of [{ p_currency_code: 'US' }, { p_currency_code: 'GBP', p_rate_from_current_base: 0 }]) {
    const refused = await client.rpc('set_store_base_currency', { p_store_id: storeId, ...args });
    assert.equal(refused.error?.code, '22023', JSON.stringify(args));
  }
});

test('upsert_store_settings writes only the listed tables and their own columns', async () => {
  const { client, storeId } = await ownerOfNewStore('settingsw');
  const saved = await client.rpc('upsert_store_settings', {
    p_table: 'localization_settings', p_store_id: storeId,
    p_settings: { thousands_separator: ' ', decimal_separator: ',' } });
  assert.equal(saved.error, null);
  assert.equal(saved.data.thousands_separator, ' ');
  const stored = await client.from('localization_settings').select('thousands_separator, decimal_separator')
    .eq('store_id', storeId);
  assert.deepEqual(stored.data, [{ thousands_separator: ' ', decimal_separator: ',' }]);

  const refusals = [
    ['stores', { currency: 'USD' }, '22023'],
    ['localization_settings; drop table public.stores', {}, '22023'],
    ['Localization_Settings', {}, '22023'],
    ['localization_settings', { 'thousands_separator = \'x\' --': ',' }, '42703'],
    ['localization_settings', { owner_id: 'x' }, '42703'],
    ['localization_settings', ['not', 'an', 'object'], '22023'],
    ['localization_settings', { thousands_separator: ',', decimal_separator: ',' }, '23514'],
  ];
  for (const [table, settings, code] of refusals) {
    const refused = await client.rpc('upsert_store_settings', { p_table: table, p_store_id: storeId, p_settings: settings });
    assert.equal(refused.error?.code, code, `${table} ${JSON.stringify(settings)}`);
  }
  const unchanged = await client.from('localization_settings').select('thousands_separator, decimal_separator')
    .eq('store_id', storeId);
  assert.deepEqual(unchanged.data, stored.data);

  // A store that lost its row gets a new one.
  const removed = await client.from('localization_settings').delete().eq('store_id', storeId);
  assert.equal(removed.error, null);
  const added = await client.rpc('upsert_store_settings', {
    p_table: 'localization_settings', p_store_id: storeId, p_settings: { decimal_separator: ',', thousands_separator: '.' } });
  assert.equal(added.error, null);
  assert.equal(added.data.store_id, storeId);
});
