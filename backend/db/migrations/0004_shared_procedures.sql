-- Procedures every part of the client leans on.

-- Records a client-side error. Open to everyone, signed in or not; never fails on a bad
-- store id (it is kept as text).
create function public.log_system_error(
  p_source text,
  p_message text,
  p_error_code text default null,
  p_detail jsonb default null,
  p_store_id text default null,
  p_environment text default null
) returns void
language sql security definer set search_path = pg_catalog as $$
  insert into public.system_error_logs (source, message, error_code, detail, store_id, user_id,
                                        environment)
  values (coalesce(left(p_source, 200), 'unknown'), left(p_message, 500),
          left(p_error_code, 200), p_detail, left(p_store_id, 100), auth.uid(),
          coalesce(p_environment, 'production'))
$$;
grant execute on function public.log_system_error to anon, authenticated;

-- Writes one audit_log row for the store; the actor comes from the token.
create function public.log_audit_event(
  p_store_id uuid,
  p_action text,
  p_summary text default null,
  p_entity_type text default null,
  p_entity_id text default null,
  p_entity_label text default null,
  p_metadata jsonb default '{}',
  p_source text default null
) returns void
language plpgsql security definer set search_path = pg_catalog as $$
begin
  if auth.uid() is null or not app.can_access_store(p_store_id) then
    raise exception 'not authorized for store %', coalesce(p_store_id::text, '(none)')
      using errcode = '42501';
  end if;
  if coalesce(p_action, '') = '' then
    raise exception 'missing_required_fields' using errcode = 'P0001';
  end if;
  insert into public.audit_log (store_id, action, summary, entity_type, entity_id, entity_label,
                                actor_type, actor_id, actor_email, changed, source)
  values (p_store_id, p_action, p_summary, p_entity_type, p_entity_id, p_entity_label,
          case when app.store_context() = '*' then 'super_admin' else 'user' end,
          auth.uid(), auth.jwt() ->> 'email', coalesce(p_metadata, '{}'),
          coalesce(p_source, 'api'));
end
$$;
revoke execute on function public.log_audit_event from public;
grant execute on function public.log_audit_event to authenticated;

-- Raises "not authorized for store …" (42501) unless the caller may reach the store.
create function app.require_store_access(p_store_id uuid) returns void
language plpgsql stable as $$
begin
  if not app.can_access_store(p_store_id) then
    raise exception 'not authorized for store %', coalesce(p_store_id::text, '(none)')
      using errcode = '42501';
  end if;
end
$$;

-- Whether a table of the public schema can be archived: it has id, store_id and deleted_at.
create function app.is_archivable(p_table text) returns boolean
language sql stable as $$
  select count(*) = 3 from information_schema.columns
  where table_schema = 'public' and table_name = p_table
    and column_name in ('id', 'store_id', 'deleted_at')
$$;

-- Archives one row: sets deleted_at. Runs as the caller, so row-level security decides.
-- Answers {ok, reason}.
create function public.soft_delete_row(p_table text, p_store_id uuid, p_id uuid) returns jsonb
language plpgsql as $$
declare
  changed integer;
begin
  if not app.is_archivable(p_table) then
    return jsonb_build_object('ok', false, 'reason', 'unsupported_table');
  end if;
  perform app.require_store_access(p_store_id);
  execute format('update public.%I set deleted_at = now() '
                 'where id = $1 and store_id = $2 and deleted_at is null', p_table)
    using p_id, p_store_id;
  get diagnostics changed = row_count;
  if changed = 0 then
    return jsonb_build_object('ok', false, 'reason', 'not_found');
  end if;
  return jsonb_build_object('ok', true, 'reason', null);
end
$$;
revoke execute on function public.soft_delete_row from public;
grant execute on function public.soft_delete_row to authenticated;

-- Brings an archived row back within 90 days of its deletion. A product whose SKU another
-- live product now uses stays archived (reason "sku_in_use", with the sku).
create function public.restore_row(p_table text, p_store_id uuid, p_id uuid) returns jsonb
language plpgsql as $$
declare
  deleted timestamptz;
  clash text;
begin
  if not app.is_archivable(p_table) then
    return jsonb_build_object('ok', false, 'reason', 'unsupported_table');
  end if;
  perform app.require_store_access(p_store_id);
  execute format('select deleted_at from public.%I where id = $1 and store_id = $2', p_table)
    into deleted using p_id, p_store_id;
  if deleted is null then
    return jsonb_build_object('ok', false, 'reason', 'not_found');
  end if;
  if deleted < now() - interval '90 days' then
    return jsonb_build_object('ok', false, 'reason', 'expired');
  end if;
  if p_table = 'products' then
    select mine.sku into clash
    from public.product_variants mine
    join public.product_variants other on other.sku = mine.sku and other.id <> mine.id
    join public.products p on p.id = other.product_id
    where mine.product_id = p_id and p.id <> p_id
      and p.deleted_at is null and other.deleted_at is null
    limit 1;
    if clash is not null then
      return jsonb_build_object('ok', false, 'reason', 'sku_in_use', 'sku', clash);
    end if;
  end if;
  execute format('update public.%I set deleted_at = null where id = $1 and store_id = $2',
                 p_table)
    using p_id, p_store_id;
  return jsonb_build_object('ok', true, 'reason', null);
end
$$;
revoke execute on function public.restore_row from public;
grant execute on function public.restore_row to authenticated;

-- Lets this session of a platform administrator use the store context "*".
create function public.set_super_admin_context() returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
begin
  if not app.is_platform_admin() or auth.session_id() is null then
    raise exception 'not_a_super_admin' using errcode = '42501';
  end if;
  insert into auth.super_admin_sessions (session_id, user_id)
  values (auth.session_id(), auth.uid())
  on conflict (session_id) do update set activated_at = now();
  return jsonb_build_object('ok', true);
end
$$;
revoke execute on function public.set_super_admin_context from public;
grant execute on function public.set_super_admin_context to authenticated;

-- Creates the signed-up owner's people row, store and owner membership; answers the store.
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
  store public.stores;
begin
  if auth.uid() is null or p_user_id is distinct from auth.uid() then
    raise exception 'auth_user_missing' using errcode = 'P0001';
  end if;
  if coalesce(trim(p_store_name), '') = '' or coalesce(p_store_code, '') = '' then
    raise exception 'missing_required_fields' using errcode = 'P0001';
  end if;
  if exists (select 1 from public.stores where store_code = upper(p_store_code)) then
    raise exception 'store_code_taken' using errcode = 'P0001';
  end if;
  insert into public.users (id, name, email, role, permissions, avatar)
  values (p_user_id, p_name, lower(p_email), 'owner', coalesce(p_permissions, '{}'), p_avatar)
  on conflict (id) do nothing;
  insert into public.stores (store_name, store_code, owner_id, business_type, b2b_enabled,
                             vendor_type, full_address, phone, description, country, currency,
                             email)
  values (trim(p_store_name), upper(p_store_code), p_user_id,
          coalesce(p_business_type, 'retail'), coalesce(p_b2b_enabled, false), p_vendor_type,
          p_full_address, p_phone, p_description, p_country, coalesce(p_currency, 'USD'),
          p_store_email)
  returning * into store;
  update public.users set store_id = store.id where id = p_user_id and store_id is null;
  return to_jsonb(store);
end
$$;
revoke execute on function public.create_owner_store from public;
grant execute on function public.create_owner_store to authenticated;

-- Adds whatever a store's defaults lack (roles, accounts, payment settings).
create function public.provision_store_defaults(p_store_id uuid) returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
begin
  perform app.require_store_access(p_store_id);
  perform app.provision_store(p_store_id);
  return jsonb_build_object('ok', true);
end
$$;
revoke execute on function public.provision_store_defaults from public;
grant execute on function public.provision_store_defaults to authenticated;
