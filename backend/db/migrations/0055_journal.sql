-- The store's journal: entry headers and their debit and credit lines. Both are written only
-- by create_journal_entry; reading them needs view_accounting. Each line of a POSTED entry
-- carries its account's balance after it (the running balance: the opening balance plus the
-- account's POSTED lines up to it, in the ledger's order), and the account's balance is the
-- running balance of its last line; the triggers below keep both.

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
  -- An account with lines cannot go (checked once the statement is done, so removing a whole
  -- store, lines and accounts together, still works).
  account_id uuid not null references public.chart_of_accounts,
  description text,
  debit_amount numeric(14, 2) not null default 0 check (debit_amount >= 0),
  credit_amount numeric(14, 2) not null default 0 check (credit_amount >= 0),
  line_number integer not null check (line_number > 0),
  -- Copied from the entry, so the ledger orders and filters lines without reading entries.
  entry_date date not null,
  entry_created_at timestamptz not null,
  posted boolean not null,
  running_balance numeric(14, 2),
  created_at timestamptz not null default now()
);
create index on public.journal_entry_lines (journal_entry_id, line_number);
-- The ledger's order within an account (running balances follow it).
create index journal_entry_lines_ledger_order on public.journal_entry_lines
  (account_id, entry_date, entry_created_at, line_number, id);
-- The ledger's pages, newest first.
create index journal_entry_lines_ledger_pages on public.journal_entry_lines
  (store_id, entry_date desc, entry_created_at desc) where posted;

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

-- Counts the account's running balances again from the line at p_from (date, time of entry,
-- line number, id; null: from its first line) and sets its balance to its last one. The account
-- row is locked first, so postings to one account take turns and each sees the lines before
-- (the lock leaves the lines' key-share locks on the account alone, as the balance update does).
create function app.recount_account(p_account uuid, p_from_date date default null,
                                    p_from_created timestamptz default null,
                                    p_from_line integer default null, p_from_id uuid default null)
returns void
language plpgsql security definer set search_path = pg_catalog as $$
declare
  normal text;
  opening numeric;
  base numeric;
begin
  select t.normal_balance, a.opening_balance into normal, opening
  from public.chart_of_accounts a
  join public.account_types t on t.store_id = a.store_id and t.id = a.account_type_id
  where a.id = p_account
  for no key update of a;
  if not found then
    return;
  end if;
  if p_from_date is null then
    base := opening;
    p_from_date := '-infinity';
    p_from_created := '-infinity';
    p_from_line := 0;
    p_from_id := '00000000-0000-0000-0000-000000000000';
  else
    select running_balance into base from public.journal_entry_lines
    where account_id = p_account and posted
      and (entry_date, entry_created_at, line_number, id)
          < (p_from_date, p_from_created, p_from_line, p_from_id)
    order by entry_date desc, entry_created_at desc, line_number desc, id desc
    limit 1;
    base := coalesce(base, opening);
  end if;
  update public.journal_entry_lines l
  set running_balance = counted.running
  from (
    select id, base + sum(case when normal = 'DEBIT' then debit_amount - credit_amount
                               else credit_amount - debit_amount end)
                        over (order by entry_date, entry_created_at, line_number, id) as running
    from public.journal_entry_lines
    where account_id = p_account and posted
      and (entry_date, entry_created_at, line_number, id)
          >= (p_from_date, p_from_created, p_from_line, p_from_id)
  ) as counted
  where l.id = counted.id and l.running_balance is distinct from counted.running;
  update public.chart_of_accounts
  set balance = coalesce((select running_balance from public.journal_entry_lines
                          where account_id = p_account and posted
                          order by entry_date desc, entry_created_at desc, line_number desc,
                                   id desc
                          limit 1), opening)
  where id = p_account;
end
$$;

-- Counts again each account of the given lines from its earliest one among them, in account
-- order (two statements locking the same accounts lock them in the same order).
create function app.recount_accounts_of(p_lines jsonb) returns void
language sql security definer set search_path = pg_catalog as $$
  select app.recount_account(first.account_id, first.entry_date, first.entry_created_at,
                             first.line_number, first.id)
  from (
    select distinct on (line.account_id) line.*
    from jsonb_to_recordset(p_lines) as line(account_id uuid, entry_date date,
                                             entry_created_at timestamptz, line_number integer,
                                             id uuid)
    order by line.account_id, line.entry_date, line.entry_created_at, line.line_number, line.id
  ) as first
  order by first.account_id
$$;

-- A new line takes its entry's date, time and state.
create function app.copy_entry_to_line() returns trigger
language plpgsql security definer set search_path = pg_catalog as $$
begin
  select e.entry_date, e.created_at, e.status = 'POSTED'
  into new.entry_date, new.entry_created_at, new.posted
  from public.journal_entries e where e.id = new.journal_entry_id;
  new.running_balance := null;
  return new;
end
$$;
create trigger copy_entry before insert on public.journal_entry_lines
  for each row execute function app.copy_entry_to_line();

-- Lines added or removed: their accounts are counted again from them on.
create function app.recount_after_lines() returns trigger
language plpgsql security definer set search_path = pg_catalog as $$
begin
  if tg_op = 'INSERT' then
    perform app.recount_accounts_of(
      (select coalesce(jsonb_agg(to_jsonb(n)), '[]') from changed n where n.posted));
  else
    perform app.recount_accounts_of(
      (select coalesce(jsonb_agg(to_jsonb(o)), '[]') from changed o where o.posted));
  end if;
  return null;
end
$$;
create trigger recount_after_insert after insert on public.journal_entry_lines
  referencing new table as changed
  for each statement execute function app.recount_after_lines();
create trigger recount_after_delete after delete on public.journal_entry_lines
  referencing old table as changed
  for each statement execute function app.recount_after_lines();

-- A line whose amounts or account change (no request can; the superuser might): both
-- accounts are counted again from it.
create function app.recount_after_line_change() returns trigger
language plpgsql security definer set search_path = pg_catalog as $$
begin
  perform app.recount_accounts_of(
    (select coalesce(jsonb_agg(line), '[]')
     from unnest(array[to_jsonb(old), to_jsonb(new)]) as line where (line ->> 'posted')::boolean));
  return null;
end
$$;
create trigger recount_after_change
  after update of debit_amount, credit_amount, account_id, journal_entry_id
  on public.journal_entry_lines
  for each row execute function app.recount_after_line_change();

-- An entry whose state, date or time changes: its lines follow, and their accounts are counted
-- again from the earlier of the old and the new date.
create function app.entry_changed() returns trigger
language plpgsql security definer set search_path = pg_catalog as $$
begin
  update public.journal_entry_lines
  set posted = new.status = 'POSTED', entry_date = new.entry_date,
      entry_created_at = new.created_at,
      running_balance = case when new.status = 'POSTED' then running_balance end
  where journal_entry_id = new.id;
  perform app.recount_account(account.id, least(old.entry_date, new.entry_date), '-infinity', 0,
                              '00000000-0000-0000-0000-000000000000')
  from (select distinct account_id as id from public.journal_entry_lines
        where journal_entry_id = new.id order by 1) as account;
  return null;
end
$$;
create trigger entry_changed after update of status, entry_date, created_at
  on public.journal_entries
  for each row execute function app.entry_changed();

-- The balance is the backend's: a request cannot set it. A new account has no lines yet; a new
-- opening balance or account type (another normal direction) counts the account again.
create function app.keep_account_balance() returns trigger
language plpgsql set search_path = pg_catalog as $$
begin
  if tg_op = 'INSERT' then
    new.balance := new.opening_balance;
  elsif current_user in ('anon', 'authenticated') then
    new.balance := old.balance;
  end if;
  return new;
end
$$;
create trigger keep_balance before insert or update on public.chart_of_accounts
  for each row execute function app.keep_account_balance();

create function app.recount_after_account_change() returns trigger
language plpgsql security definer set search_path = pg_catalog as $$
begin
  perform app.recount_account(new.id);
  return null;
end
$$;
create trigger recount_balance after update of opening_balance, account_type_id
  on public.chart_of_accounts
  for each row
  when (old.opening_balance is distinct from new.opening_balance
        or old.account_type_id is distinct from new.account_type_id)
  execute function app.recount_after_account_change();
