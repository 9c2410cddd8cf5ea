-- The store's journal: entry headers and their debit and credit lines. Both are written only
-- by create_journal_entry; reading them needs view_accounting. An account's balance follows
-- the lines of its POSTED entries, kept by the triggers below.

create table public.journal_entries (
  id uuid primary key default gen_random_uuid(),
  store_id uuid not null references public.stores on delete cascade,
  entry_number text not null,
  entry_date date not null default (now() at time zone 'UTC')::date,
  description text,
  reference_type text,
  reference_id text,
  status text not null default 'POSTED' check (status in ('POSTED', 'DRAFT', 'REVERSED')),
  created_by uuid references auth.users on delete set null,
  created_at timestamptz not null default now()
);
-- One entry per store, reference type and reference id: a sale posted twice (two devices, a
-- retry after a lost answer) meets this index, whose name the client looks for in the error.
create unique index idx_journal_entries_reference_unique
  on public.journal_entries (store_id, reference_type, reference_id)
  where reference_id is not null;
create index on public.journal_entries (store_id, entry_date desc, created_at desc);

create table public.journal_entry_lines (
  id uuid primary key default gen_random_uuid(),
  journal_entry_id uuid not null references public.journal_entries on delete cascade,
  -- The entry's store, kept on the line so the store rule reads the line alone.
  store_id uuid not null references public.stores on delete cascade,
  account_id uuid not null references public.chart_of_accounts on delete restrict,
  description text,
  debit_amount numeric(14, 2) not null default 0 check (debit_amount >= 0),
  credit_amount numeric(14, 2) not null default 0 check (credit_amount >= 0),
  line_number integer not null check (line_number > 0),
  created_at timestamptz not null default now()
);
create index on public.journal_entry_lines (journal_entry_id, line_number);
create index on public.journal_entry_lines (account_id);
create index on public.journal_entry_lines (store_id);

call app.scope_to_store('public.journal_entries', 'view_accounting', 'view_accounting');
call app.scope_to_store('public.journal_entry_lines', 'view_accounting', 'view_accounting');
revoke insert, update, delete on public.journal_entries, public.journal_entry_lines
  from authenticated;
-- The sale worker runs in every member's app, also where the member may not read the books:
-- before posting a sale or an online order it asks whether the entries for it exist, and after
-- a duplicate it reads the existing entry's id. So the headers of those entries are read by
-- every member of the store; their lines and every other entry still need view_accounting.
create policy member_read on public.journal_entries for select to authenticated
  using (reference_type in ('SALE', 'SALE_COGS', 'ONLINE_ORDER', 'ONLINE_ORDER_COGS')
         and store_id = any ((select app.caller_stores())::uuid[]));

-- A line's effect on its account's balance: in the account's normal direction (debits less
-- credits for a DEBIT-normal account, credits less debits otherwise).
create function app.normal_direction_amount(p_account uuid, p_debit numeric, p_credit numeric)
returns numeric
language sql stable security definer set search_path = pg_catalog as $$
  select case when t.normal_balance = 'DEBIT' then p_debit - p_credit else p_credit - p_debit end
  from public.chart_of_accounts a
  join public.account_types t on t.store_id = a.store_id and t.id = a.account_type_id
  where a.id = p_account
$$;

-- The balance an account must show: its opening balance plus its POSTED lines.
create function app.account_balance_from_lines(p_account uuid) returns numeric
language sql stable security definer set search_path = pg_catalog as $$
  select a.opening_balance + coalesce((
    select sum(app.normal_direction_amount(l.account_id, l.debit_amount, l.credit_amount))
    from public.journal_entry_lines l
    join public.journal_entries e on e.id = l.journal_entry_id
    where l.account_id = a.id and e.status = 'POSTED'), 0)
  from public.chart_of_accounts a where a.id = p_account
$$;

-- Adds the given lines' effect (or takes it away, p_sign -1) to their accounts' balances.
create function app.apply_lines_to_balances(p_lines jsonb, p_sign integer) returns void
language sql security definer set search_path = pg_catalog as $$
  update public.chart_of_accounts a
  set balance = a.balance + p_sign * moved.amount
  from (
    select line.account_id,
           app.normal_direction_amount(line.account_id, sum(line.debit_amount),
                                       sum(line.credit_amount)) as amount
    from jsonb_to_recordset(p_lines)
      as line(account_id uuid, debit_amount numeric, credit_amount numeric)
    group by line.account_id
  ) as moved
  where a.id = moved.account_id and moved.amount <> 0
$$;

-- New lines of POSTED entries move their accounts, once per statement.
create function app.balance_after_line_insert() returns trigger
language plpgsql security definer set search_path = pg_catalog as $$
begin
  -- Summed per account first: a statement of many lines hands over one row per account.
  perform app.apply_lines_to_balances(
    (select coalesce(jsonb_agg(to_jsonb(per_account)), '[]')
     from (select n.account_id, sum(n.debit_amount) as debit_amount,
                  sum(n.credit_amount) as credit_amount
           from inserted n
           join public.journal_entries e on e.id = n.journal_entry_id
           where e.status = 'POSTED'
           group by n.account_id) as per_account), 1);
  return null;
end
$$;
create trigger balance_after_insert after insert on public.journal_entry_lines
  referencing new table as inserted
  for each statement execute function app.balance_after_line_insert();

-- A changed or removed line of a POSTED entry: its old effect goes, its new one comes. A line
-- removed with its entry finds no entry any more: the entry's removal took its effect already.
create function app.balance_after_line_change() returns trigger
language plpgsql security definer set search_path = pg_catalog as $$
begin
  if exists (select 1 from public.journal_entries
             where id = old.journal_entry_id and status = 'POSTED') then
    perform app.apply_lines_to_balances(jsonb_build_array(to_jsonb(old)), -1);
  end if;
  if tg_op = 'UPDATE' and exists (select 1 from public.journal_entries
                                  where id = new.journal_entry_id and status = 'POSTED') then
    perform app.apply_lines_to_balances(jsonb_build_array(to_jsonb(new)), 1);
  end if;
  return null;
end
$$;
create trigger balance_after_change after update or delete on public.journal_entry_lines
  for each row execute function app.balance_after_line_change();

-- An entry entering or leaving POSTED (or removed while POSTED) moves its lines' accounts.
create function app.balance_after_entry_change() returns trigger
language plpgsql security definer set search_path = pg_catalog as $$
declare
  was_posted boolean := old.status = 'POSTED';
  is_posted boolean := tg_op = 'UPDATE' and new.status = 'POSTED';
begin
  if was_posted <> is_posted then
    perform app.apply_lines_to_balances(
      (select coalesce(jsonb_agg(to_jsonb(l)), '[]') from public.journal_entry_lines l
       where l.journal_entry_id = old.id),
      case when is_posted then 1 else -1 end);
  end if;
  return coalesce(new, old);
end
$$;
create trigger balance_after_status after update of status on public.journal_entries
  for each row execute function app.balance_after_entry_change();
create trigger balance_before_delete before delete on public.journal_entries
  for each row execute function app.balance_after_entry_change();

-- The balance is the backend's: a request cannot set it; a new opening balance moves it by
-- the difference, and a new account type (another normal direction) counts it again.
create function app.keep_account_balance() returns trigger
language plpgsql set search_path = pg_catalog as $$
begin
  if tg_op = 'INSERT' then
    new.balance := new.opening_balance;
    return new;
  end if;
  if current_user in ('anon', 'authenticated') then
    new.balance := old.balance;
  end if;
  new.balance := new.balance + (new.opening_balance - old.opening_balance);
  return new;
end
$$;
create trigger keep_balance before insert or update on public.chart_of_accounts
  for each row execute function app.keep_account_balance();

create function app.recount_balance_after_type_change() returns trigger
language plpgsql security definer set search_path = pg_catalog as $$
begin
  update public.chart_of_accounts set balance = app.account_balance_from_lines(new.id)
  where id = new.id;
  return null;
end
$$;
create trigger recount_balance after update of account_type_id on public.chart_of_accounts
  for each row when (old.account_type_id is distinct from new.account_type_id)
  execute function app.recount_balance_after_type_change();
