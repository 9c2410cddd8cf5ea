-- A store's further currencies and its base currency, and the one write path of the
-- per-store settings tables. Each change needs the owner or a member allowed to change
-- the store's settings.

-- A currency code as the tables keep it (upper case); refuses anything but three letters.
create function app.checked_currency_code(p_code text) returns text
language plpgsql immutable set search_path = pg_catalog as $$
declare
  code text := upper(trim(coalesce(p_code, '')));
begin
  if code !~ '^[A-Z]{3}$' then
    raise exception 'invalid currency code "%"', coalesce(p_code, '')
      using errcode = '22023';
  end if;
  return code;
end
$$;

-- Refuses a rate that is given but not a number above 0.
create function app.check_rate(p_rate numeric, p_name text) returns void
language plpgsql immutable set search_path = pg_catalog as $$
begin
  if p_rate is not null and not (p_rate > 0) then
    raise exception '% must be above 0', p_name using errcode = '22023';
  end if;
end
$$;

-- Adds the store currency when the store has none for the code; a row already there is kept
-- as it is. Answers the store's row for the code. Only the store's base currency may be
-- added as the default.
create function public.ensure_store_currency(
  p_store_id uuid,
  p_currency_code text,
  p_currency_name text default null,
  p_currency_symbol text default '',
  p_exchange_rate numeric default 1,
  p_is_auto_conversion boolean default true,
  p_auto_conversion_rate numeric default null,
  p_is_default boolean default false,
  p_is_active boolean default true
) returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
declare
  code text := app.checked_currency_code(p_currency_code);
  base text;
  found_row public.store_currencies;
begin
  perform app.require_store_settings_right(p_store_id);
  perform app.check_rate(p_exchange_rate, 'exchange_rate');
  perform app.check_rate(p_auto_conversion_rate, 'auto_conversion_rate');
  -- One writer per store at a time, so two calls cannot both add the default.
  select currency into base from public.stores where id = p_store_id for update;
  select * into found_row from public.store_currencies
  where store_id = p_store_id and currency_code = code;
  if found then
    return to_jsonb(found_row);
  end if;
  if coalesce(p_is_default, false) then
    if code <> base then
      raise exception 'only the base currency % can be the default', base using errcode = '22023';
    end if;
    update public.store_currencies set is_default = false
    where store_id = p_store_id and is_default;
  end if;
  insert into public.store_currencies (store_id, currency_code, currency_name, currency_symbol,
                                       exchange_rate, is_auto_conversion, auto_conversion_rate,
                                       is_default, is_active)
  values (p_store_id, code, coalesce(nullif(trim(p_currency_name), ''), code),
          coalesce(p_currency_symbol, ''), coalesce(p_exchange_rate, 1),
          coalesce(p_is_auto_conversion, true),
          coalesce(p_auto_conversion_rate, p_exchange_rate, 1), coalesce(p_is_default, false),
          coalesce(p_is_active, true))
  returning * into found_row;
  return to_jsonb(found_row);
end
$$;
revoke execute on function public.ensure_store_currency from public;
grant execute on function public.ensure_store_currency to authenticated;

-- Makes `p_currency_code` the store's base currency: the store row's currency and the one
-- default store currency (rate 1). With the rate of the new currency against the current base
-- (units of the new one per unit of the old), every other store currency's rates are
-- restated against the new base; without it they are left as they were. Answers the codes
-- before and after and the rate used.
create function public.set_store_base_currency(
  p_store_id uuid,
  p_currency_code text,
  p_rate_from_current_base numeric default null,
  p_currency_name text default null,
  p_currency_symbol text default null
) returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
declare
  code text := app.checked_currency_code(p_currency_code);
  previous text;
  rate numeric := p_rate_from_current_base;
begin
  perform app.require_store_settings_right(p_store_id);
  perform app.check_rate(rate, 'rate_from_current_base');
  select currency into previous from public.stores where id = p_store_id for update;
  if previous is null then
    raise exception 'not_found' using errcode = 'P0001';
  end if;
  if code = previous then
    rate := 1;
  elsif rate is null then
    -- A row kept for the new currency already says how many of it one old unit buys.
    select exchange_rate into rate from public.store_currencies
    where store_id = p_store_id and currency_code = code and exchange_rate > 0;
  end if;

  if rate is not null and code <> previous then
    update public.store_currencies
    set exchange_rate = round(exchange_rate / rate, 10),
        auto_conversion_rate = round(auto_conversion_rate / rate, 10)
    where store_id = p_store_id and currency_code <> code;
  end if;
  update public.store_currencies set is_default = false
  where store_id = p_store_id and is_default and currency_code <> code;
  insert into public.store_currencies (store_id, currency_code, currency_name, currency_symbol,
                                       exchange_rate, is_auto_conversion, auto_conversion_rate,
                                       is_default, is_active)
  values (p_store_id, code, coalesce(nullif(trim(p_currency_name), ''), code),
          coalesce(p_currency_symbol, ''), 1, true, 1, true, true)
  on conflict (store_id, currency_code) do update
    set exchange_rate = 1, auto_conversion_rate = 1, is_default = true, is_active = true,
        currency_name = coalesce(nullif(trim(p_currency_name), ''),
                                 public.store_currencies.currency_name),
        currency_symbol = coalesce(p_currency_symbol, public.store_currencies.currency_symbol);
  update public.stores set currency = code where id = p_store_id and currency <> code;
  return jsonb_build_object('store_id', p_store_id, 'currency_code', code,
                            'previous_currency_code', previous,
                            'rate_from_current_base', rate);
end
$$;
revoke execute on function public.set_store_base_currency from public;
grant execute on function public.set_store_base_currency to authenticated;

-- Writes the store's row of a per-store settings table: the columns named in `p_settings`
-- are set on the store's row, which is added when the store has none. Only the tables of the
-- list below: the name a caller sends is compared with it, never put into a statement as it
-- came, and setting names must be columns of the table. Runs with the caller's rights, so the
-- table's own policies apply too. Answers the row.
create function public.upsert_store_settings(p_table text, p_store_id uuid, p_settings jsonb)
returns jsonb
language plpgsql set search_path = pg_catalog as $$
declare
  target regclass;
  settings_columns text[];
  unknown text;
  assignments text;
  column_list text;
  row_json jsonb;
begin
  if p_table is null or p_table <> all (array['localization_settings', 'printer_settings',
                                               'invoice_settings', 'payment_settings']) then
    raise exception 'unknown settings table "%"', coalesce(p_table, '') using errcode = '22023';
  end if;
  target := to_regclass('public.' || quote_ident(p_table));
  if target is null then
    raise exception 'settings table "%" does not exist yet', p_table using errcode = '42P01';
  end if;
  perform app.require_store_settings_right(p_store_id);
  if p_settings is null or jsonb_typeof(p_settings) <> 'object' then
    raise exception 'settings must be an object' using errcode = '22023';
  end if;

  select array_agg(key order by key) into settings_columns
  from jsonb_object_keys(p_settings) key
  where key not in ('id', 'store_id', 'created_at', 'updated_at');
  select key into unknown
  from unnest(coalesce(settings_columns, '{}')) key
  where not exists (select 1 from pg_attribute
                    where attrelid = target and attname = key and attnum > 0
                      and not attisdropped)
  limit 1;
  if unknown is not null then
    raise exception '% has no setting "%"', p_table, unknown using errcode = '42703';
  end if;

  if coalesce(cardinality(settings_columns), 0) > 0 then
    select string_agg(format('%I = r.%I', key, key), ', '),
           string_agg(format('%I', key), ', ')
    into assignments, column_list
    from unnest(settings_columns) key;
    execute format('update %s t set %s from jsonb_populate_record(null::%s, $2) r '
                   'where t.store_id = $1 returning to_jsonb(t)', target, assignments, target)
      into row_json using p_store_id, p_settings;
  else
    execute format('select to_jsonb(t) from %s t where t.store_id = $1 limit 1', target)
      into row_json using p_store_id;
  end if;
  if row_json is null then
    execute format('insert into %s as t (store_id%s) select $1%s '
                   'from jsonb_populate_record(null::%s, $2) r returning to_jsonb(t)',
                   target,
                   coalesce(', ' || column_list, ''),
                   coalesce(', ' || (select string_agg(format('r.%I', key), ', ')
                                     from unnest(settings_columns) key), ''),
                   target)
      into row_json using p_store_id, p_settings;
  end if;
  return row_json;
end
$$;
revoke execute on function public.upsert_store_settings from public;
grant execute on function public.upsert_store_settings to authenticated;
