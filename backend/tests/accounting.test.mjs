// The books through the official client: create_journal_entry's refusals and duplicates,
// balances and the ledger views against an independent count of the posted lines, who may
// post, read and move a sale's accounting state, store_profit_summary, and the script that
// seeds pending sales. Each test works in stores of its own (the script's sales in the demo
// store go when its test ends); sales are written as the sale procedure will write them
// (superuser).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { demoStoreId, env, newMember, newOwnerWithStore, signedInClient, superuserSql } from './stack.mjs';

// A new owner's store (standard chart provisioned) with the owner and a cashier signed in.
async function newBooks(label) {
  const created = await newOwnerWithStore(label);
  const storeId = created.store.id;
  const owner = await signedInClient(created, storeId);
  const cashierAccount = await newMember(`${label}cash`, storeId, 'cashier');
  const cashier = await signedInClient(cashierAccount, storeId);
  const accounts = JSON.parse(superuserSql(
    `select json_object_agg(a.account_code, json_build_object('id', a.id, 'normal', t.normal_balance))
     from chart_of_accounts a join account_types t on t.store_id = a.store_id and t.id = a.account_type_id
     where a.store_id = '${storeId}'`));
  return { storeId, owner, cashier, accounts };
}

const rowCounts = (storeId) => superuserSql(
  `select (select count(*) from journal_entries where store_id = '${storeId}') || '/' ||
          (select count(*) from journal_entry_lines where store_id = '${storeId}')`);

let serial = 0;
function header(fields = {}) {
  serial += 1;
  return { entry_number: `JE-TEST-${serial}`, entry_date: '2026-12-15', description: 'Test entry',
           reference_type: 'MANUAL', reference_id: null, status: 'POSTED', ...fields };
}
const pair = (debitCode, creditCode, amount) => [
  { account_code: debitCode, description: 'debit', debit_amount: amount, credit_amount: 0, line_number: 1 },
  { account_code: creditCode, description: 'credit', debit_amount: 0, credit_amount: amount, line_number: 2 },
];

// A sale as the sale procedure records it: pending, no retries.
function recordSale(storeId, fields = 'total, subtotal_before_tax, tax_amount, payment_method',
                    values = "116, 100, 16, 'cash'") {
  return superuserSql(`insert into sales (store_id, ${fields}) values ('${storeId}', ${values}) returning id`);
}
const saleState = (id) => JSON.parse(superuserSql(
  `select row_to_json(s) from (select accounting_status, accounting_retry_count, last_accounting_error
   from sales where id = '${id}') s`));

test('create_journal_entry refuses bad postings with a clear 4xx and writes nothing', async () => {
  const books = await newBooks('refusals');
  const other = await newBooks('refusalsother');
  const lines = pair('1001', '4001', 10);
  const cases = [
    ['unbalanced', header(), pair('1001', '4001', 10).map((l, i) => (i ? { ...l, credit_amount: 9.99 } : l)),
     'Refusing to post unbalanced journal entry for MANUAL: debits 10.00 <> credits 9.99'],
    ['unbalanced once rounded to cents', header({ reference_type: 'SALE', reference_id: 's-round' }),
     [{ ...lines[0], debit_amount: 10.005 }, lines[1]],
     'Refusing to post unbalanced journal entry for SALE s-round: debits 10.01 <> credits 10.00'],
    ['one line', header(), [lines[0]], 'an entry needs at least two lines'],
    ['no lines', header(), [], 'an entry needs at least two lines'],
    ['lines not a list', header(), { 0: lines[0], 1: lines[1] }, 'the lines must be a list'],
    ['a line not an object', header(), [lines[0], 'credit 4001'], 'line 2 is not an object'],
    ['amount as text', header(), [{ ...lines[0], debit_amount: '10' }, lines[1]],
     'line 1 has a debit_amount that is not a number: "10"'],
    ['negative amount', header(), [{ ...lines[0], debit_amount: -10 }, { ...lines[1], credit_amount: -10 }],
     'line 1 has a negative debit_amount'],
    ['amount too large', header(), pair('1001', '4001', 1e15), 'too large to keep'],
    ['debit and credit on one line', header(), [{ ...lines[0], credit_amount: 10 }, lines[1], lines[1]],
     'line 1 both debits and credits'],
    ['missing codes', header({ reference_type: 'SALE', reference_id: 's-missing' }),
     [...pair('9999', '4001', 5), { account_code: '9998', debit_amount: 0, line_number: 3 }],
     'Cannot post SALE s-missing: chart of accounts is missing 9998, 9999'],
    ['no account at all', header(), [{ ...lines[0], account_code: undefined }, lines[1]], 'line 1 names no account'],
    ['account id not an id', header(), [{ ...lines[0], account_code: undefined, account_id: "1'; --" }, lines[1]],
     'line 1 names no account'],
    ['unknown account id', header(), [{ ...lines[0], account_code: undefined, account_id: '00000000-0000-4000-8000-000000000000' }, lines[1]],
     'line 1 names an unknown account'],
    ["another store's account", header(), [{ ...lines[0], account_code: undefined, account_id: other.accounts['1001'].id }, lines[1]],
     'line 1 names an unknown account'],
    ['no entry number', header({ entry_number: ' ' }), lines, 'the entry number is missing'],
    ['unknown status', header({ status: 'SETTLED' }), lines, 'unknown status SETTLED'],
    ['impossible date', header({ entry_date: '2026-02-30' }), lines, '2026-02-30 is not a date'],
    ['fractional line number', header(), [{ ...lines[0], line_number: 1.5 }, lines[1]],
     'line 1 has a line number that is not a whole number from 1'],
  ];
  for (const [what, entryHeader, entryLines, message] of cases) {
    const { data, error } = await books.owner.rpc('create_journal_entry', {
      p_store_id: books.storeId, p_header: entryHeader, p_lines: entryLines });
    assert.equal(data, null, what);
    assert.equal(error?.code, '22023', `${what}: ${JSON.stringify(error)}`);
    assert.ok(error.message.includes(message), `${what}: ${error.message}`);
  }
  assert.equal(rowCounts(books.storeId), '0/0');

  // Strangers: the other store's owner, in either context, and with a header naming store A.
  for (const client of [other.owner, await signedInClient(await newMember('refusalsb', other.storeId, 'admin'), books.storeId)]) {
    const { error } = await client.rpc('create_journal_entry', {
      p_store_id: books.storeId, p_header: header(), p_lines: lines });
    assert.equal(error?.code, '42501');
    assert.match(error.message, /not authorized for store/);
  }
  assert.equal(rowCounts(books.storeId), '0/0');
  assert.equal(rowCounts(other.storeId), '0/0');

  // Text is data: quotes and SQL in the header and lines are kept as given.
  const hostile = "x'); delete from journal_entries; --";
  const { data: id, error } = await books.owner.rpc('create_journal_entry', {
    p_store_id: books.storeId, p_header: header({ description: hostile, reference_id: hostile }),
    p_lines: pair('1001', '4001', 10.004).map((l) => ({ ...l, description: hostile })) });
  assert.equal(error, null);
  const stored = await books.owner.from('journal_entries')
    .select('description, reference_id, journal_entry_lines(description, debit_amount, credit_amount)')
    .eq('id', id).single();
  assert.equal(stored.data.description, hostile);
  assert.equal(stored.data.reference_id, hostile);
  assert.deepEqual(stored.data.journal_entry_lines.map((l) => [l.description, l.debit_amount + l.credit_amount]),
                   [[hostile, 10], [hostile, 10]]);
  assert.equal(rowCounts(books.storeId), '1/2');
});

test('a second entry for the same reference fails naming the unique index; one of racing posts wins', async () => {
  const books = await newBooks('duplicates');
  const post = (client, reference, entryNumber) => client.rpc('create_journal_entry', {
    p_store_id: books.storeId,
    p_header: header({ entry_number: entryNumber, reference_type: 'SALE', reference_id: reference }),
    p_lines: pair('1001', '4001', 20) });
  const first = await post(books.cashier, 'sale-1', 'JE-1');
  assert.equal(first.error, null);
  const again = await post(books.owner, 'sale-1', 'JE-2');
  assert.equal(again.error?.code, '23505');
  assert.match(again.error.message, /idx_journal_entries_reference_unique/);

  const racing = await Promise.all(Array.from({ length: 6 }, (_, i) => post(books.cashier, 'sale-2', `JE-R${i}`)));
  assert.equal(racing.filter((r) => r.error === null).length, 1);
  for (const loser of racing.filter((r) => r.error)) assert.match(loser.error.message, /idx_journal_entries_reference_unique/);

  // An empty reference is none: manual entries without one never collide.
  for (const reference of ['', '', null]) {
    const manual = await books.owner.rpc('create_journal_entry', {
      p_store_id: books.storeId, p_header: header({ reference_id: reference }), p_lines: pair('6001', '1002', 5) });
    assert.equal(manual.error, null);
  }
  // The same reference in another store, or of another type, is another entry.
  const cogs = await books.owner.rpc('create_journal_entry', {
    p_store_id: books.storeId, p_header: header({ reference_type: 'SALE_COGS', reference_id: 'sale-1' }),
    p_lines: pair('5001', '1201', 7) });
  assert.equal(cogs.error, null);
  const elsewhere = await newBooks('duplicateselsewhere');
  const there = await elsewhere.owner.rpc('create_journal_entry', {
    p_store_id: elsewhere.storeId, p_header: header({ reference_type: 'SALE', reference_id: 'sale-1' }),
    p_lines: pair('1001', '4001', 20) });
  assert.equal(there.error, null);
  assert.equal(rowCounts(books.storeId), '6/12');
});

test('balances, the ledger, the trial balance and account balances follow the POSTED lines', async () => {
  const books = await newBooks('ledger');
  const codes = Object.keys(books.accounts);
  // Deterministic pseudo-random entries: 2 to 5 lines, a mix of codes and ids, some drafts.
  let seed = 17;
  const random = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  const cents = () => Math.round(random() * 100000) / 100;
  const expected = Object.fromEntries(codes.map((code) => [code, 0]));
  const effect = (code, debit, credit) => (books.accounts[code].normal === 'DEBIT' ? debit - credit : credit - debit);
  let postedLines = 0;
  for (let entry = 0; entry < 40; entry += 1) {
    // Distinct accounts within an entry, so each account's last ledger row is its balance.
    const picked = [...codes].sort(() => random() - 0.5).slice(0, 2 + Math.floor(random() * 4));
    const lines = [];
    let debits = 0;
    for (const code of picked.slice(0, -1)) {
      const amount = cents();
      debits += amount;
      lines.push({ code, debit: amount, credit: 0 });
    }
    lines.push({ code: picked.at(-1), debit: 0, credit: Math.round(debits * 100) / 100 });
    const status = entry % 7 === 3 ? 'DRAFT' : 'POSTED';
    const { error } = await books.owner.rpc('create_journal_entry', {
      p_store_id: books.storeId,
      p_header: header({ status, entry_date: `2026-${String(1 + (entry % 12)).padStart(2, '0')}-15` }),
      p_lines: lines.map((line, i) => ({
        ...(i % 2 ? { account_id: books.accounts[line.code].id } : { account_code: line.code }),
        description: `line ${i + 1}`, debit_amount: line.debit, credit_amount: line.credit, line_number: i + 1 })) });
    assert.equal(error, null, JSON.stringify(error));
    if (status === 'POSTED') {
      for (const line of lines) expected[line.code] += effect(line.code, line.debit, line.credit);
      postedLines += lines.length;
    }
  }
  const round = (x) => Math.round(x * 100) / 100 || 0;  // no -0
  const openings = {};
  const check = async (what) => {
    const chart = await books.owner.from('chart_of_accounts').select('account_code, balance').limit(10000);
    assert.equal(chart.data.length, 43, what);
    for (const row of chart.data) assert.equal(row.balance, round(expected[row.account_code]), `${what}: ${row.account_code}`);
    const balances = await books.owner.from('account_balances').select('account_code, current_balance');
    for (const row of balances.data) assert.equal(row.current_balance, round(expected[row.account_code]), what);
    const trial = await books.owner.from('trial_balance').select('account_code, debit_balance, credit_balance');
    const totals = trial.data.reduce((sum, row) => [sum[0] + row.debit_balance, sum[1] + row.credit_balance], [0, 0]);
    assert.ok(Math.abs(totals[0] - totals[1]) < 0.005, `${what}: trial balance ${totals}`);
    for (const row of trial.data) {
      const debitSide = books.accounts[row.account_code].normal === 'DEBIT' ? expected[row.account_code] : -expected[row.account_code];
      assert.equal(round(row.debit_balance - row.credit_balance), round(debitSide), `${what}: ${row.account_code}`);
    }
    // The ledger: every posted line once; each account's latest running balance is its balance.
    const ledger = await books.owner.from('general_ledger').select('*', { count: 'exact' })
      .eq('store_id', books.storeId).not('entry_date', 'is', null)
      .order('entry_date', { ascending: false }).order('created_at', { ascending: false }).range(0, 49);
    assert.equal(ledger.count, postedLines, what);
    assert.equal(ledger.data.length, Math.min(50, postedLines), what);
    // Each row's running balance is the one before it (the opening balance first) moved by it.
    const all = await books.owner.from('general_ledger')
      .select('account_code, running_balance, debit_amount, credit_amount, entry_date, created_at')
      .order('entry_date').order('created_at').limit(10000);
    const running = { ...openings };
    for (const row of all.data) {
      running[row.account_code] = round((running[row.account_code] ?? 0) + effect(row.account_code, row.debit_amount, row.credit_amount));
      assert.equal(row.running_balance, running[row.account_code], `${what}: ledger ${row.account_code} ${row.entry_date}`);
    }
    for (const [code, balance] of Object.entries(running)) assert.equal(balance, round(expected[code]), `${what}: ledger ${code}`);
  };
  await check('after posting');

  // The balance is the backend's: a written balance is ignored, an opening balance counts.
  const cash = books.accounts['1001'].id;
  const edited = await books.owner.from('chart_of_accounts').update({ balance: 999999, opening_balance: 250 }).eq('id', cash);
  assert.equal(edited.error, null);
  expected['1001'] += 250;
  openings['1001'] = 250;
  const opening = await books.owner.from('trial_balance').select('debit_balance, credit_balance').eq('account_code', '1001').single();
  assert.equal(round(opening.data.debit_balance - opening.data.credit_balance), round(expected['1001']));
  // The opening amount against equity, so the trial balance still balances.
  superuserSql(`update chart_of_accounts set opening_balance = 250 where id = '${books.accounts['3001'].id}'`);
  expected['3001'] += 250;
  openings['3001'] = 250;
  await check('after opening balances');

  // An entry leaving POSTED, or removed, takes its lines' effect away.
  const victim = JSON.parse(superuserSql(`select json_agg(json_build_object('code', a.account_code,
      'debit', l.debit_amount, 'credit', l.credit_amount, 'entry', e.id))
    from journal_entries e join journal_entry_lines l on l.journal_entry_id = e.id
    join chart_of_accounts a on a.id = l.account_id
    where e.id = (select id from journal_entries where store_id = '${books.storeId}' and status = 'POSTED'
                  order by entry_number limit 1)`));
  superuserSql(`update journal_entries set status = 'REVERSED' where id = '${victim[0].entry}'`);
  for (const line of victim) expected[line.code] -= effect(line.code, Number(line.debit), Number(line.credit));
  postedLines -= victim.length;
  await check('after a reversal');
  superuserSql(`update journal_entries set status = 'POSTED' where id = '${victim[0].entry}';
                delete from journal_entries where id = '${victim[0].entry}'`);
  await check('after a removal');
  // An entry moved to another date moves in every running balance after the earlier date.
  superuserSql(`update journal_entries set entry_date = '2026-01-02'
                where id = (select id from journal_entries where store_id = '${books.storeId}' and status = 'POSTED'
                            order by entry_date desc, created_at desc limit 1)`);
  await check('after a change of date');

  // Postings to the same accounts at once take turns: every running balance still adds up.
  const racing = await Promise.all(Array.from({ length: 8 }, (_, i) => books.cashier.rpc('create_journal_entry', {
    p_store_id: books.storeId, p_header: header({ entry_date: '2026-12-31' }), p_lines: pair('1001', '4001', 10 + i) })));
  assert.deepEqual(racing.map((r) => r.error), Array(8).fill(null));
  for (let i = 0; i < 8; i += 1) {
    expected['1001'] += 10 + i;
    expected['4001'] += 10 + i;
  }
  postedLines += 16;
  await check('after concurrent postings');
});

test('a cashier posts and moves sales along the worker\'s steps but reads no books', async () => {
  const books = await newBooks('worker');
  // Posting by account code needs no read of the chart.
  const sale = recordSale(books.storeId);
  const posted = await books.cashier.rpc('create_journal_entry', {
    p_store_id: books.storeId, p_header: header({ reference_type: 'SALE', reference_id: sale }),
    p_lines: [{ account_code: '1001', debit_amount: 116, line_number: 1 },
              { account_code: '4001', credit_amount: 100, line_number: 2 },
              { account_code: '2101', credit_amount: 16, line_number: 3 }] });
  assert.equal(posted.error, null);
  for (const [table, filter] of [['chart_of_accounts', 'id'], ['account_types', 'id'], ['journal_entry_lines', 'id'],
                                 ['general_ledger', 'account_id'], ['trial_balance', 'account_code'],
                                 ['account_balances', 'account_code']]) {
    const read = await books.cashier.from(table).select(filter);
    assert.equal(read.error, null, table);
    assert.deepEqual(read.data, [], `${table} is read with view_accounting only`);
  }
  const refused = await books.cashier.from('chart_of_accounts').insert({ account_code: '6099', account_name: 'Mine', account_type_id: 'OPERATING_EXPENSES' });
  assert.equal(refused.error?.code, '42501');
  // The worker's existence check and duplicate lookup: sale postings' headers only.
  await books.owner.rpc('create_journal_entry', { p_store_id: books.storeId, p_header: header(), p_lines: pair('6001', '1002', 3) });
  const headers = await books.cashier.from('journal_entries').select('id, reference_type, reference_id');
  assert.deepEqual(headers.data.map((row) => [row.id, row.reference_type, row.reference_id]), [[posted.data, 'SALE', sale]]);

  // The accounting state, step by step: [who, state before (sql), change, accepted].
  const now = new Date().toISOString();
  const steps = [
    ['claim', books.cashier, "'pending', 0", { accounting_status: 'processing', updated_at: now }, true],
    ['claim a failed one', books.cashier, "'failed', 10", { accounting_status: 'processing', updated_at: now }, true],
    ['complete with the entry posted', books.cashier, "'processing', 0",
     { accounting_status: 'complete', accounting_completed_at: now, last_accounting_error: null }, true],
    ['fail a processing one', books.cashier, "'processing', 2",
     { accounting_status: 'pending', accounting_retry_count: 3, last_accounting_error: 'Cannot post', last_retry_at: now }, true],
    ['tenth failure', books.cashier, "'processing', 9",
     { accounting_status: 'failed', accounting_retry_count: 10, last_accounting_error: 'x', last_retry_at: now }, true],
    ['complete without claiming', books.cashier, "'pending', 0",
     { accounting_status: 'complete', accounting_completed_at: now }, false],
    ['claim a complete one', books.cashier, "'complete', 0", { accounting_status: 'processing' }, false],
    ['tenth failure left pending', books.cashier, "'processing', 9",
     { accounting_status: 'pending', accounting_retry_count: 10, last_retry_at: now }, false],
    ['failure without counting', books.cashier, "'processing', 4",
     { accounting_status: 'pending', last_accounting_error: 'x', last_retry_at: now }, false],
    ['cashier retry', books.cashier, "'failed', 10",
     { accounting_status: 'pending', accounting_retry_count: 0, last_accounting_error: null }, false],
    ['owner retry', books.owner, "'failed', 10",
     { accounting_status: 'pending', accounting_retry_count: 0, last_accounting_error: null }, true],
    ['owner retry of a complete one', books.owner, "'complete', 0",
     { accounting_status: 'pending', accounting_retry_count: 0, last_accounting_error: null }, true],
    ['cashier changes the total', books.cashier, "'pending', 0", { total: 1 }, false],
    ['owner changes the total', books.owner, "'pending', 0", { total: 1 }, false],
  ];
  for (const [what, client, state, change, accepted] of steps) {
    superuserSql(`update sales set (accounting_status, accounting_retry_count) = (${state}) where id = '${sale}'`);
    const before = saleState(sale);
    const { data, error } = await client.from('sales').update(change).eq('id', sale).select('accounting_status');
    if (accepted) {
      assert.equal(error, null, `${what}: ${JSON.stringify(error)}`);
      assert.equal(data.length, 1, what);
      assert.equal(data[0].accounting_status, change.accounting_status, what);
    } else {
      assert.ok(error, `${what} was accepted`);
      assert.ok(['P0001', '42501'].includes(error.code), `${what}: ${JSON.stringify(error)}`);
      assert.deepEqual(saleState(sale), before, what);
    }
  }

  // Completion needs the revenue entry: a sale never posted cannot be marked complete.
  const unposted = recordSale(books.storeId);
  await books.cashier.from('sales').update({ accounting_status: 'processing' }).eq('id', unposted);
  const faked = await books.cashier.from('sales').update({ accounting_status: 'complete', accounting_completed_at: now }).eq('id', unposted).select();
  assert.equal(faked.error?.code, 'P0001');
  assert.match(faked.error.details, /revenue entry/);

  // The claim is conditional: of racing claims exactly one gets the row.
  const contested = recordSale(books.storeId);
  const claims = await Promise.all([books.cashier, books.owner, books.cashier, books.owner].map((client) =>
    client.from('sales').update({ accounting_status: 'processing', updated_at: new Date().toISOString() })
      .eq('id', contested).in('accounting_status', ['pending', 'failed']).select('id')));
  assert.deepEqual(claims.map((c) => c.error), [null, null, null, null]);
  assert.equal(claims.reduce((sum, c) => sum + c.data.length, 0), 1);
  // A new sale always starts pending, whatever it was written with.
  const fresh = recordSale(books.storeId, 'total, accounting_status, accounting_retry_count', "5, 'complete', 7");
  assert.deepEqual(saleState(fresh), { accounting_status: 'pending', accounting_retry_count: 0, last_accounting_error: null });
});

test('another store\'s people neither read nor post to nor claim in the books', async () => {
  const books = await newBooks('isolated');
  const sale = recordSale(books.storeId);
  const posted = await books.owner.rpc('create_journal_entry', {
    p_store_id: books.storeId, p_header: header({ reference_type: 'SALE', reference_id: sale }), p_lines: pair('1001', '4001', 116) });
  assert.equal(posted.error, null);
  const stranger = await newBooks('stranger');
  const before = rowCounts(books.storeId);
  for (const client of [stranger.owner, stranger.cashier]) {
    for (const table of ['journal_entries', 'journal_entry_lines', 'general_ledger', 'trial_balance', 'account_balances',
                         'chart_of_accounts', 'sales']) {
      const read = await client.from(table).select('store_id').eq('store_id', books.storeId);
      assert.deepEqual(read.data, [], `${table} of another store`);
    }
    const post = await client.rpc('create_journal_entry', { p_store_id: books.storeId, p_header: header(), p_lines: pair('1001', '4001', 1) });
    assert.equal(post.error?.code, '42501');
    const claim = await client.from('sales').update({ accounting_status: 'processing' }).eq('id', sale)
      .in('accounting_status', ['pending', 'failed']).select('id');
    assert.deepEqual(claim.data ?? [], []);
    const summary = await client.rpc('store_profit_summary', { p_store_id: books.storeId });
    assert.equal(summary.error?.code, '42501');
  }
  assert.equal(rowCounts(books.storeId), before);
  assert.equal(saleState(sale).accounting_status, 'pending');
});

test('store_profit_summary reads the period\'s books; every figure is there', async () => {
  const books = await newBooks('profit');
  const entries = [
    ['2026-03-10', [['1001', 580, 0], ['4003', 20, 0], ['4001', 0, 500], ['4002', 0, 100]]],
    ['2026-03-11', [['4004', 30, 0], ['1001', 0, 30]]],
    ['2026-03-12', [['5001', 210, 0], ['1201', 0, 210]]],
    ['2026-03-13', [['6001', 50, 0], ['6004', 15, 0], ['6017', 5, 0], ['6009', 2.5, 0], ['1002', 0, 72.5]]],
    ['2026-04-01', [['1001', 1000, 0], ['4001', 0, 1000]]],
  ];
  for (const [date, lines] of entries) {
    const { error } = await books.owner.rpc('create_journal_entry', {
      p_store_id: books.storeId, p_header: header({ entry_date: date }),
      p_lines: lines.map(([code, debit, credit], i) => ({ account_code: code, debit_amount: debit, credit_amount: credit, line_number: i + 1 })) });
    assert.equal(error, null);
  }
  const { data, error } = await books.owner.rpc('store_profit_summary', { p_store_id: books.storeId, p_from: '2026-03-01', p_to: '2026-03-31' });
  assert.equal(error, null);
  assert.equal(data.length, 1);
  assert.deepEqual(data[0], {
    period_start: '2026-03-01', period_end: '2026-03-31', revenue: 550, gross_revenue: 600, discounts: 20,
    refunds: 30, cogs: 210, gross_profit: 340, gross_margin_pct: 61.82, operating_expenses: 50, marketing_spend: 15,
    commission: 5, carrier_cost: 0, processor_fees: 2.5, net_profit: 267.5, net_margin_pct: 48.64, cost_confidence: 0,
    currency: 'EUR' });
  // Open bounds reach from the first day of the books to today; an empty period is all zeros.
  const open = await books.owner.rpc('store_profit_summary', { p_store_id: books.storeId });
  assert.equal(open.data[0].period_start, '2026-03-10');
  assert.equal(open.data[0].gross_revenue, 1600);
  const empty = await books.owner.rpc('store_profit_summary', { p_store_id: books.storeId, p_from: '2025-01-01', p_to: '2025-01-31' });
  for (const [key, value] of Object.entries(empty.data[0])) {
    if (!['period_start', 'period_end', 'currency'].includes(key)) assert.equal(value, 0, key);
  }
  const cashierSummary = await books.cashier.rpc('store_profit_summary', { p_store_id: books.storeId });
  assert.equal(cashierSummary.error?.code, '42501');
});

test('every new store starts with the standard chart: 17 account types, 43 accounts', async () => {
  const books = await newBooks('chart');
  const types = await books.owner.from('account_types').select('id');
  assert.equal(types.data.length, 17);
  const chart = await books.owner.from('chart_of_accounts').select('account_code, is_system_account, balance, account_types(category)')
    .order('account_code');
  assert.equal(chart.data.length, 43);
  assert.deepEqual(chart.data.filter((a) => a.is_system_account).map((a) => a.account_code),
                   ['1001', '1002', '1101', '1105', '1201', '1250', '2001', '2003', '2101', '2300', '3002',
                    '4001', '4002', '4003', '4004', '4005', '4006', '5001', '5002', '6017']);
  // An account sent without a store takes the store of the context; codes are unique per store.
  const added = await books.owner.from('chart_of_accounts')
    .insert({ account_code: '6099', account_name: 'Cleaning', account_type_id: 'OPERATING_EXPENSES' }).select('store_id').single();
  assert.equal(added.data.store_id, books.storeId);
  const twice = await books.owner.from('chart_of_accounts')
    .insert({ account_code: '6099', account_name: 'Cleaning again', account_type_id: 'OPERATING_EXPENSES' });
  assert.equal(twice.error?.code, '23505');
});

test('seed-pending-sales records pending sales with items in the demo store', () => {
  const script = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../scripts/seed-pending-sales');
  const ids = execFileSync(script, [env.QM_TEST_CLUSTER, '3'], { encoding: 'utf8' }).trim().split('\n');
  try {
    assert.equal(new Set(ids).size, 3);
    const sales = JSON.parse(superuserSql(`select json_agg(json_build_object('store', s.store_id, 'state', s.accounting_status,
        'retries', s.accounting_retry_count, 'balanced', s.total = s.subtotal_before_tax + s.tax_amount,
        'items', (select count(*) from sale_items i where i.sale_id = s.id),
        'itemsTotal', (select sum(i.subtotal) = s.subtotal_before_tax from sale_items i where i.sale_id = s.id)))
      from sales s where s.id in (${ids.map((id) => `'${id}'`).join(', ')})`));
    assert.equal(sales.length, 3);
    for (const sale of sales) {
      assert.deepEqual({ ...sale, items: sale.items > 0 }, {
        store: demoStoreId, state: 'pending', retries: 0, balanced: true, items: true, itemsTotal: true });
    }
  } finally {
    superuserSql(`delete from sales where id in (${ids.map((id) => `'${id}'`).join(', ')})`);
  }
  for (const count of ['0', '1001', 'x']) {
    assert.throws(() => execFileSync(script, [env.QM_TEST_CLUSTER, count], { stdio: 'pipe' }), /N must be a whole number/);
  }
});
