-- The one way into the journal: a header and its lines, checked and stored together.
--
-- Any member of the store may post (the sale worker runs in every member's app); the chart
-- and the journal stay readable over REST only with view_accounting, so a line may name its
-- account by `account_code` instead of `account_id`, resolved here among the store's active
-- accounts.

-- Refuses a posting with the message the client shows; nothing has been written yet.
create function app.refuse_posting(p_what text, p_reason text) returns void
language plpgsql immutable set search_path = pg_catalog as $$
begin
  raise exception 'Cannot post %: %', p_what, p_reason using errcode = '22023';
end
$$;

-- A line amount: a JSON number at or above 0 (absent or null counts as 0), rounded to cents.
create function app.journal_amount(p_line jsonb, p_key text, p_what text, p_line_number integer)
returns numeric
language plpgsql immutable set search_path = pg_catalog as $$
declare
  value jsonb := p_line -> p_key;
  amount numeric;
begin
  if value is null or value = 'null'::jsonb then
    return 0;
  end if;
  if jsonb_typeof(value) <> 'number' then
    perform app.refuse_posting(p_what, format('line %s has a %s that is not a number: %s',
                                              p_line_number, p_key, value::text));
  end if;
  amount := round(value::text::numeric, 2);
  if amount < 0 then
    perform app.refuse_posting(p_what, format('line %s has a negative %s', p_line_number, p_key));
  end if;
  if amount >= 1e12 then
    perform app.refuse_posting(p_what, format('line %s has a %s too large to keep', p_line_number,
                                              p_key));
  end if;
  return amount;
end
$$;

-- Stores the entry and all its lines in one go and answers the new entry's id. Refuses
-- (errcode 22023, "Cannot post …" or "Refusing to post unbalanced …", nothing written) an
-- entry with fewer than two lines, a line without an account of this store, an amount that
-- is not a number or below 0, a line both debiting and crediting, and debits unequal to
-- credits after rounding to cents; a
-- caller who is not a member of the store gets 42501 "not authorized for store …". A second
-- entry for the same store, reference type and reference id fails on
-- idx_journal_entries_reference_unique (23505), which the message names.
create function public.create_journal_entry(p_store_id uuid, p_header jsonb, p_lines jsonb)
returns uuid
language plpgsql security definer set search_path = pg_catalog as $$
declare
  header jsonb := coalesce(p_header, '{}'::jsonb);
  reference_type text;
  reference_id text;
  what text;
  entry_status text;
  entry_date date;
  lines jsonb := '[]'::jsonb;
  line jsonb;
  line_index integer := 0;
  line_number integer;
  account uuid;
  code text;
  missing_codes text[] := '{}';
  debit numeric;
  credit numeric;
  total_debit numeric := 0;
  total_credit numeric := 0;
  entry_id uuid;
begin
  if auth.uid() is null or p_store_id is null
     or not (p_store_id = any (app.caller_stores())) then
    raise exception 'not authorized for store %', coalesce(p_store_id::text, '(none)')
      using errcode = '42501';
  end if;
  if jsonb_typeof(header) <> 'object' then
    raise exception 'Cannot post journal entry: the header must be an object'
      using errcode = '22023';
  end if;
  reference_type := nullif(trim(header ->> 'reference_type'), '');
  -- An empty reference is no reference: two manual entries without one must not collide.
  reference_id := nullif(trim(header ->> 'reference_id'), '');
  what := coalesce(reference_type || coalesce(' ' || reference_id, ''), 'journal entry');

  if nullif(trim(header ->> 'entry_number'), '') is null then
    perform app.refuse_posting(what, 'the entry number is missing');
  end if;
  entry_status := coalesce(nullif(header ->> 'status', ''), 'POSTED');
  if entry_status not in ('POSTED', 'DRAFT', 'REVERSED') then
    perform app.refuse_posting(what, format('unknown status %s', entry_status));
  end if;
  begin
    entry_date := coalesce(nullif(header ->> 'entry_date', '')::date,
                           (now() at time zone 'UTC')::date);
  exception when others then
    perform app.refuse_posting(what, format('%s is not a date', header ->> 'entry_date'));
  end;

  if p_lines is null or jsonb_typeof(p_lines) <> 'array' then
    perform app.refuse_posting(what, 'the lines must be a list');
  end if;
  if jsonb_array_length(p_lines) < 2 then
    perform app.refuse_posting(what, 'an entry needs at least two lines');
  end if;

  for line in select value from jsonb_array_elements(p_lines) loop
    line_index := line_index + 1;
    if jsonb_typeof(line) <> 'object' then
      perform app.refuse_posting(what, format('line %s is not an object', line_index));
    end if;
    line_number := line_index;
    if line ? 'line_number' and line -> 'line_number' <> 'null'::jsonb then
      if jsonb_typeof(line -> 'line_number') <> 'number'
         or (line ->> 'line_number')::numeric <> trunc((line ->> 'line_number')::numeric)
         or (line ->> 'line_number')::numeric not between 1 and 100000 then
        perform app.refuse_posting(what, format('line %s has a line number that is not a '
                                                'whole number from 1', line_index));
      end if;
      line_number := (line ->> 'line_number')::integer;
    end if;
    debit := app.journal_amount(line, 'debit_amount', what, line_index);
    credit := app.journal_amount(line, 'credit_amount', what, line_index);
    if debit > 0 and credit > 0 then
      perform app.refuse_posting(what, format('line %s both debits and credits', line_index));
    end if;

    account := null;
    if nullif(line ->> 'account_id', '') is not null then
      begin
        account := (line ->> 'account_id')::uuid;
      exception when invalid_text_representation then
        perform app.refuse_posting(what, format('line %s names no account: %s', line_index,
                                                line ->> 'account_id'));
      end;
      -- Another store's account reads as unknown: its existence is none of the caller's.
      if not exists (select 1 from public.chart_of_accounts
                     where id = account and store_id = p_store_id) then
        perform app.refuse_posting(what, format('line %s names an unknown account %s', line_index,
                                                account));
      end if;
    else
      code := nullif(trim(line ->> 'account_code'), '');
      if code is null then
        perform app.refuse_posting(what, format('line %s names no account', line_index));
      end if;
      select id into account from public.chart_of_accounts
      where store_id = p_store_id and account_code = code and is_active;
      if account is null then
        missing_codes := missing_codes || code;
      end if;
    end if;

    total_debit := total_debit + debit;
    total_credit := total_credit + credit;
    lines := lines || jsonb_build_object(
      'account_id', account, 'description', line ->> 'description', 'debit_amount', debit,
      'credit_amount', credit, 'line_number', line_number);
  end loop;

  if cardinality(missing_codes) > 0 then
    perform app.refuse_posting(what, format(
      'chart of accounts is missing %s',
      (select string_agg(distinct c, ', ' order by c) from unnest(missing_codes) as c)));
  end if;
  if total_debit <> total_credit then
    raise exception 'Refusing to post unbalanced journal entry for %: debits % <> credits %',
      what, total_debit, total_credit using errcode = '22023';
  end if;

  insert into public.journal_entries (store_id, entry_number, entry_date, description,
                                      reference_type, reference_id, status, created_by)
  values (p_store_id, trim(header ->> 'entry_number'), entry_date, header ->> 'description',
          reference_type, reference_id, entry_status, auth.uid())
  returning id into entry_id;
  insert into public.journal_entry_lines (journal_entry_id, store_id, account_id, description,
                                          debit_amount, credit_amount, line_number)
  select entry_id, p_store_id, l.account_id, l.description, l.debit_amount, l.credit_amount,
         l.line_number
  from jsonb_to_recordset(lines) as l(account_id uuid, description text, debit_amount numeric,
                                      credit_amount numeric, line_number integer);
  return entry_id;
end
$$;
revoke execute on function public.create_journal_entry from public;
grant execute on function public.create_journal_entry to authenticated;
