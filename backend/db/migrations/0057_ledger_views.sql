-- The ledger's read views, over POSTED entries only. They run with the reader's rights
-- (security_invoker), so the store rule and view_accounting of the tables below decide what
-- a reader sees.

-- One row per line with its account's balance after it (kept on the line: the opening balance
-- plus the account's lines up to it in date order, then time of entry, then line number).
-- `created_at` is the entry's.
create view public.general_ledger with (security_invoker = true) as
select l.account_id,
       a.account_code,
       a.account_name,
       l.entry_date,
       e.reference_type,
       l.description as line_description,
       l.debit_amount,
       l.credit_amount,
       l.running_balance,
       l.store_id,
       l.entry_created_at as created_at
from public.journal_entry_lines l
join public.journal_entries e on e.id = l.journal_entry_id
join public.chart_of_accounts a on a.id = l.account_id
where l.posted;

-- Every account's balance on the debit or the credit side, listed while the account is active
-- or its balance is not zero.
create view public.trial_balance with (security_invoker = true) as
select a.account_code,
       a.account_name,
       t.category,
       greatest(net.amount, 0)::numeric(14, 2) as debit_balance,
       greatest(-net.amount, 0)::numeric(14, 2) as credit_balance,
       a.store_id
from public.chart_of_accounts a
join public.account_types t on t.store_id = a.store_id and t.id = a.account_type_id
cross join lateral (
  select case when t.normal_balance = 'DEBIT' then a.balance else -a.balance end as amount
) as net
where a.is_active or a.balance <> 0;

-- Each account's current balance in its normal direction, as the chart keeps it.
create view public.account_balances with (security_invoker = true) as
select a.account_code, a.balance as current_balance, a.store_id
from public.chart_of_accounts a;

grant select on public.general_ledger, public.trial_balance, public.account_balances
  to authenticated;
