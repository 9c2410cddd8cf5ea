-- What sign-in and store set-up read and call: agencies and their members, store
-- currencies and number formats, operator sessions, store codes, the owner's first store
-- and the provisioning of a store's defaults.

create table public.agencies (
  id uuid primary key default gen_random_uuid(),
  name text not null,
  owner_user_id uuid not null references auth.users on delete cascade,
  created_at timestamptz not null default now()
);

create table public.agency_members (
  id uuid primary key default gen_random_uuid(),
  agency_id uuid not null references public.agencies on delete cascade,
  user_id uuid not null references auth.users on delete cascade,
  role text not null default 'member',
  created_at timestamptz not null default now(),
  constraint agency_members_agency_id_user_id_key unique (agency_id, user_id)
);

-- Whether the caller owns the agency or belongs to it.
create function app.in_agency(p_agency uuid) returns boolean
language sql stable security definer set search_path = pg_catalog as $$
  select exists (select 1 from public.agencies where id = p_agency and owner_user_id = auth.uid())
      or exists (select 1 from public.agency_members
                 where agency_id = p_agency and user_id = auth.uid())
$$;

-- Agencies are created by the platform; people read the agencies they belong to.
alter table public.agencies enable row level security;
create policy agencies_read on public.agencies for select to authenticated
  using (app.in_agency(id));
grant select on public.agencies to authenticated;
alter table public.agency_members enable row level security;
create policy agency_members_read on public.agency_members for select to authenticated
  using (user_id = auth.uid() or app.in_agency(agency_id));
grant select on public.agency_members to authenticated;

alter table public.stores add column agency_id uuid references public.agencies on delete set null;

create table public.store_currencies (
  id uuid primary key default gen_random_uuid(),
  store_id uuid not null references public.stores on delete cascade,
  currency_code text not null check (currency_code ~ '^[A-Z]{3}$'),
  currency_name text,
  currency_symbol text,
  exchange_rate numeric not null default 1 check (exchange_rate > 0),
  is_auto_conversion boolean not null default false,
  auto_conversion_rate numeric,
  is_default boolean not null default false,
  is_active boolean not null default true,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint store_currencies_store_id_currency_code_key unique (store_id, currency_code)
);
-- One default currency per store.
create unique index store_currencies_one_default on public.store_currencies (store_id)
  where is_default;
call app.scope_to_store('public.store_currencies');
call app.require_permission_to_write('public.store_currencies', 'manage_settings');
create trigger touch before update on public.store_currencies
  for each row execute function app.touch_updated_at();

create table public.localization_settings (
  id uuid primary key default gen_random_uuid(),
  store_id uuid not null constraint localization_settings_store_id_key unique
    references public.stores on delete cascade,
  thousands_separator text not null default ',' check (thousands_separator in (',', '.', ' ')),
  decimal_separator text not null default '.' check (decimal_separator in (',', '.')),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  check (thousands_separator <> decimal_separator)
);
call app.scope_to_store('public.localization_settings');
call app.require_permission_to_write('public.localization_settings', 'manage_settings');
create trigger touch before update on public.localization_settings
  for each row execute function app.touch_updated_at();

-- A person working a till in a store; closed at sign-out.
create table public.operator_sessions (
  id uuid primary key default gen_random_uuid(),
  store_id uuid not null references public.stores on delete cascade,
  user_id uuid not null references auth.users on delete cascade,
  opened_at timestamptz not null default now(),
  closed_at timestamptz
);
create index on public.operator_sessions (user_id) where closed_at is null;
call app.scope_to_store('public.operator_sessions');

-- Closes the open operator sessions of the caller (p_user_id null or the caller's own id),
-- or of a person the caller manages. Answers how many were closed.
create function public.close_operator_sessions(p_user_id uuid default null) returns integer
language plpgsql security definer set search_path = pg_catalog as $$
declare
  person uuid := coalesce(p_user_id, auth.uid());
  closed integer;
begin
  if auth.uid() is null then
    raise exception 'not_authorized' using errcode = '42501';
  end if;
  if person <> auth.uid() and not app.manages_person(person) then
    raise exception 'insufficient_permission' using errcode = '42501';
  end if;
  update public.operator_sessions set closed_at = now()
  where user_id = person and closed_at is null;
  get diagnostics closed = row_count;
  return closed;
end
$$;
revoke execute on function public.close_operator_sessions from public;
grant execute on function public.close_operator_sessions to authenticated;

-- Whether a store code is free: trimmed and upper-cased it is not empty and no store has it.
-- Store rows are otherwise hidden from non-members, so this only tells whether the code is
-- in use.
create function public.is_store_code_available(p_code text) returns boolean
language sql stable security definer set search_path = pg_catalog as $$
  select coalesce(upper(trim(p_code)), '') <> ''
     and not exists (select 1 from public.stores where store_code = upper(trim(p_code)))
$$;
revoke execute on function public.is_store_code_available from public;
grant execute on function public.is_store_code_available to authenticated;

-- The rows a store's money formatting starts from: its base currency as the default store
-- currency, and default separators. Rows already there are kept.
create function app.provision_store_formats(p_store uuid) returns void
language sql security definer set search_path = pg_catalog as $$
  insert into public.store_currencies (store_id, currency_code, is_default)
  select s.id, s.currency, true from public.stores s
  where s.id = p_store
    and not exists (select 1 from public.store_currencies c where c.store_id = s.id and c.is_default)
  on conflict (store_id, currency_code) do nothing;
  insert into public.localization_settings (store_id) values (p_store)
  on conflict (store_id) do nothing;
$$;

-- The owner of the store, or a member allowed to change its settings.
create function app.require_store_settings_right(p_store uuid) returns void
language plpgsql stable security definer set search_path = pg_catalog as $$
begin
  if auth.uid() is null or not (
       exists (select 1 from public.stores where id = p_store and owner_id = auth.uid())
       or app.has_permission(p_store, 'manage_settings')) then
    raise exception 'not authorized for store %', coalesce(p_store::text, '(none)')
      using errcode = '42501';
  end if;
end
$$;

-- Everything a store needs, added where missing; marks the store set up.
create function app.complete_store_setup(p_store uuid) returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
begin
  perform app.provision_store(p_store);
  perform app.provision_store_formats(p_store);
  update public.stores set setup_complete = true where id = p_store and not setup_complete;
  return jsonb_build_object('ok', true, 'store_id', p_store);
end
$$;
revoke execute on function app.complete_store_setup from public;

-- Creates the signed-up owner's people row (when missing), the store and the owner's
-- membership; answers the store. The e-mail of the people row is the signed-in account's.
drop function public.create_owner_store;
create function public.create_owner_store(
  p_user_id uuid,
  p_name text,
  p_email text,
  p_permissions text[] default '{}',
  p_store_name text default null,
  p_store_code text default null,
  p_business_type text default 'retail',
  p_b2b_enabled boolean default false,
  p_vendor_type text default null,
  p_full_address text default null,
  p_phone text default null,
  p_description text default null,
  p_avatar text default null,
  p_country text default null,
  p_currency text default null,
  p_store_email text default null,
  p_agency_id uuid default null
) returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
declare
  account_email text;
  store public.stores;
begin
  if auth.uid() is null or p_user_id is distinct from auth.uid() then
    raise exception 'auth_user_missing' using errcode = 'P0001';
  end if;
  if coalesce(trim(p_store_name), '') = '' or coalesce(trim(p_store_code), '') = '' then
    raise exception 'missing_required_fields' using errcode = 'P0001';
  end if;
  if p_agency_id is not null and not app.in_agency(p_agency_id) then
    raise exception 'not_an_agency_store' using errcode = '42501';
  end if;
  select email into account_email from auth.users where id = p_user_id;
  insert into public.users (id, name, email, role, permissions, avatar)
  values (p_user_id, coalesce(nullif(trim(p_name), ''), account_email), lower(account_email),
          'owner', coalesce(p_permissions, '{}'), p_avatar)
  on conflict (id) do nothing;
  begin
    insert into public.stores (store_name, store_code, owner_id, business_type, b2b_enabled,
                               vendor_type, full_address, phone, description, country, currency,
                               email, agency_id)
    values (trim(p_store_name), upper(trim(p_store_code)), p_user_id,
            coalesce(p_business_type, 'retail'), coalesce(p_b2b_enabled, false), p_vendor_type,
            p_full_address, p_phone, p_description, p_country, coalesce(p_currency, 'USD'),
            p_store_email, p_agency_id)
    returning * into store;
  exception when unique_violation then
    raise exception 'store_code_taken' using errcode = 'P0001';
  end;
  update public.users set store_id = store.id where id = p_user_id and store_id is null;
  return to_jsonb(store);
end
$$;
revoke execute on function public.create_owner_store from public;
grant execute on function public.create_owner_store to authenticated;

-- Adds whatever a new store's defaults lack: roles, accounts, payment settings, the owner's
-- membership, currency and number formats. For its owner or a settings manager.
drop function public.provision_store_defaults(uuid);
create function public.provision_store_defaults(
  p_store_id uuid,
  p_owner_id uuid default null,
  p_business_type text default null,
  p_country text default null
) returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
begin
  perform app.require_store_settings_right(p_store_id);
  if p_owner_id is not null
     and not exists (select 1 from public.stores where id = p_store_id and owner_id = p_owner_id) then
    raise exception 'invalid_owner' using errcode = 'P0001';
  end if;
  return app.complete_store_setup(p_store_id);
end
$$;
revoke execute on function public.provision_store_defaults from public;
grant execute on function public.provision_store_defaults to authenticated;

-- Finishes an incomplete store set-up (same steps, each only where missing).
create function public.repair_store_provisioning(p_store_id uuid) returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
begin
  perform app.require_store_settings_right(p_store_id);
  return app.complete_store_setup(p_store_id);
end
$$;
revoke execute on function public.repair_store_provisioning from public;
grant execute on function public.repair_store_provisioning to authenticated;
