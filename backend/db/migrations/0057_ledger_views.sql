-- The ledger's read views, over POSTED entries only. They run with the reader's rights
-- (security_invoker), so the store rule and view_accounting of the tables below decide what
-- a reader sees.

-- One row per line with the account's balance after it: the opening balance plus the lines
-- before it in the account's normal direction, in date order (then time of entry, line). The
-- window is per account, so a filter on the store or the account is applied before it and a
-- filter on dates after it (a page of a period keeps the balances carried in from before).
create view public.general_ledger with (security_invoker = true) as
select l.account_id,
       a.account_code,
       a.account_name,
       e.entry_date,
       e.reference_type,
       l.description as line_description,
       l.debit_amount,
       l.credit_amount,
       a.opening_balance + sum(case when t.normal_balance = 'DEBIT'
                                    then l.debit_amount - l.credit_amount
                                    else l.credit_amount - l.debit_amount end)
         over (partition by l.store_id, l.account_id
               order by e.entry_date, e.created_at, l.line_number, l.id) as running_balance,
       l.store_id,
       e.created_at
from public.journal_entry_lines l
join public.journal_entries e on e.id = l.journal_entry_id
join public.chart_of_accounts a on a.id = l.account_id
join public.account_types t on t.store_id = a.store_id and t.id = a.account_type_id
where e.status = 'POSTED';

-- Every account's net position on the debit or the credit side (opening balance included),
-- listed while it is active or not at zero.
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
  select case when t.normal_balance = 'DEBIT' then a.opening_balance else -a.opening_balance end
         + coalesce(sum(l.debit_amount - l.credit_amount), 0) as amount
  from public.journal_entry_lines l
  join public.journal_entries e on e.id = l.journal_entry_id and e.status = 'POSTED'
  where l.account_id = a.id
) as net
where a.is_active or net.amount <> 0;

-- Each account's current balance in its normal direction, as the chart keeps it.
create view public.account_balances with (security_invoker = true) as
select a.account_code, a.balance as current_balance, a.store_id
from public.chart_of_accounts a;

grant select on public.general_ledger, public.trial_balance, public.account_balances
  to authenticated;
