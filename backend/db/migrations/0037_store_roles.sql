-- Roles inside a store, enforced here rather than only hidden by the client:
--
-- * every store-scoped table names the permission that writes it (and, where reading is not
--   open to every member, the one that reads it) when it is put under the store rule;
-- * ownership moves only through transfer_store_ownership, called by the owner; no caller
--   removes, deactivates or demotes an owner, or makes someone an owner, by editing rows;
-- * a person's own users row reaches only their profile fields;
-- * the staff list (other people's users and memberships) needs view_users or manage_users,
--   the chart of accounts view_accounting, the activity log view_activity_log;
-- * functions are no longer executable by everyone by default: each grant is explicit.

-- Whether the caller may read the people of the store (in the store context).
create function app.reads_staff(p_store uuid) returns boolean
language sql stable security definer set search_path = pg_catalog as $$
  select app.has_permission(p_store, 'view_users') or app.has_permission(p_store, 'manage_users')
$$;

-- Whether the caller may read the person's row: the person belongs to (or owns) a store in
-- context whose staff the caller may read.
create function app.reads_person(p_user uuid) returns boolean
language sql stable security definer set search_path = pg_catalog as $$
  select exists (select 1 from public.user_stores
                 where user_id = p_user and app.reads_staff(store_id))
      or exists (select 1 from public.stores where owner_id = p_user and app.reads_staff(id))
$$;

-- Whether the person owns a store the caller belongs to.
create function app.owns_a_store_of_caller(p_user uuid) returns boolean
language sql stable security definer set search_path = pg_catalog as $$
  select exists (select 1 from public.stores where owner_id = p_user and app.is_member(id))
$$;

-- Puts a table with a store_id column under the store rule: rows of the stores the caller
-- may reach, read by every member (or only with p_read_permission), written only with
-- p_write_permission; the write guard; the grants of signed-in callers. Running it again
-- replaces the table's store policies.
drop procedure app.require_permission_to_write(regclass, text);
drop procedure app.scope_to_store(regclass);
create procedure app.scope_to_store(p_table regclass, p_write_permission text,
                                    p_read_permission text)
language plpgsql as $$
declare
  read_rule text := 'app.can_access_store(store_id)';
begin
  if coalesce(p_write_permission, '') = '' then
    raise exception 'scope_to_store: % needs a write permission', p_table;
  end if;
  if p_read_permission is not null then
    read_rule := format('app.has_permission(store_id, %L)', p_read_permission);
  end if;
  execute format('alter table %s enable row level security', p_table);
  execute format('drop policy if exists store_scope on %s', p_table);
  execute format('drop policy if exists store_read on %s', p_table);
  execute format('drop policy if exists store_insert on %s', p_table);
  execute format('drop policy if exists store_update on %s', p_table);
  execute format('drop policy if exists store_delete on %s', p_table);
  execute format('create policy store_read on %s for select to authenticated using (%s)',
                 p_table, read_rule);
  execute format('create policy store_insert on %s for insert to authenticated '
                 'with check (app.has_permission(store_id, %L))', p_table, p_write_permission);
  execute format('create policy store_update on %s for update to authenticated '
                 'using (app.has_permission(store_id, %L)) '
                 'with check (app.has_permission(store_id, %L))',
                 p_table, p_write_permission, p_write_permission);
  execute format('create policy store_delete on %s for delete to authenticated '
                 'using (app.has_permission(store_id, %L))', p_table, p_write_permission);
  execute format('drop trigger if exists guard_store_write on %s', p_table);
  execute format('create trigger guard_store_write before insert or update on %s '
                 'for each row execute function app.guard_store_write()', p_table);
  execute format('grant select, insert, update, delete on %s to authenticated', p_table);
end
$$;

-- The same, read by every member of the store.
create procedure app.scope_to_store(p_table regclass, p_write_permission text)
language sql as $$
  call app.scope_to_store(p_table, p_write_permission, null)
$$;

-- Every store table again, each with its permission. The ones written only by procedures
-- keep their revoked grants after the helper has granted them.
call app.scope_to_store('public.categories', 'manage_inventory');
call app.scope_to_store('public.products', 'manage_inventory');
call app.scope_to_store('public.product_variants', 'manage_inventory');
call app.scope_to_store('public.inventory_tracking', 'manage_inventory');
call app.scope_to_store('public.payment_settings', 'manage_settings');
call app.scope_to_store('public.store_currencies', 'manage_settings');
call app.scope_to_store('public.localization_settings', 'manage_settings');
call app.scope_to_store('public.account_types', 'view_accounting', 'view_accounting');
call app.scope_to_store('public.chart_of_accounts', 'view_accounting', 'view_accounting');
-- The inbox ("/inbox") is open to view_ecommerce: those who read it answer there.
call app.scope_to_store('public.ecommerce_message_threads', 'view_ecommerce');
call app.scope_to_store('public.ecommerce_messages', 'view_ecommerce');
-- Operator sessions are opened and closed by close_operator_sessions and sign-in.
call app.scope_to_store('public.operator_sessions', 'manage_users');
call app.scope_to_store('public.audit_log', 'view_activity_log', 'view_activity_log');
revoke insert, update, delete on public.audit_log from authenticated;
call app.scope_to_store('public.pending_c2b_payments', 'manage_sales');
revoke insert, update, delete on public.pending_c2b_payments from authenticated;

-- The staff list: one's own rows everywhere, other people's with view_users or manage_users.
drop policy user_stores_read on public.user_stores;
create policy user_stores_read on public.user_stores for select to authenticated
  using (user_id = auth.uid() or app.reads_staff(store_id));
drop policy users_read on public.users;
create policy users_read on public.users for select to authenticated
  using (id = auth.uid() or app.reads_person(id));

-- A person creates only a bare row of their own (owners come from create_owner_store, staff
-- from an accepted invitation); a manager adds people of their store, never an owner.
drop policy users_create on public.users;
create policy users_create on public.users for insert to authenticated
  with check (
    (id = auth.uid() and role is null and permissions = '{}' and store_id is null
     and status = 'active')
    or (id <> auth.uid() and app.has_permission(store_id, 'manage_users')
        and role is distinct from 'owner'));

-- Refuses a change that would give or take ownership outside transfer_store_ownership.
create function app.refuse_ownership_edit() returns void
language plpgsql as $$
begin
  raise exception 'insufficient_permission' using errcode = '42501',
    detail = 'Ownership moves only through transfer_store_ownership.';
end
$$;

-- Changes to people rows by callers (trusted procedures run as their owner and pass):
-- one's own row keeps its role, permissions, store, status and e-mail; nobody else edits or
-- removes the owner of a store they belong to; nobody makes someone an owner.
create function app.guard_person_change() returns trigger
language plpgsql as $$
begin
  if current_user not in ('anon', 'authenticated') then
    return coalesce(new, old);
  end if;
  if tg_op = 'DELETE' then
    if app.owns_a_store_of_caller(old.id) then
      raise exception 'last_owner' using errcode = '42501',
        detail = 'A store''s owner cannot be removed.';
    end if;
    return old;
  end if;
  if old.id = auth.uid() then
    if (new.id, new.role, new.permissions, new.store_id, new.status, new.email, new.is_vendor,
        new.vendor_id)
       is distinct from
       (old.id, old.role, old.permissions, old.store_id, old.status, old.email, old.is_vendor,
        old.vendor_id) then
      raise exception 'insufficient_permission' using errcode = '42501',
        detail = 'One''s own role, permissions, store, status and e-mail are changed by others.';
    end if;
    return new;
  end if;
  if app.owns_a_store_of_caller(old.id) then
    raise exception 'last_owner' using errcode = '42501',
      detail = 'A store''s owner is changed only by the owner.';
  end if;
  if new.role = 'owner' and old.role is distinct from 'owner' then
    perform app.refuse_ownership_edit();
  end if;
  return new;
end
$$;
create trigger guard_person_change before update or delete on public.users
  for each row execute function app.guard_person_change();

-- Memberships: the owner role is given and taken only by trusted procedures; an owner's
-- membership stays active and in place.
create function app.guard_owner_membership() returns trigger
language plpgsql as $$
begin
  if current_user not in ('anon', 'authenticated') then
    return coalesce(new, old);
  end if;
  if tg_op = 'INSERT' then
    if new.role = 'owner' then
      perform app.refuse_ownership_edit();
    end if;
    return new;
  end if;
  if old.role = 'owner' and (tg_op = 'DELETE'
       or (new.user_id, new.store_id, new.role, new.is_active)
          is distinct from (old.user_id, old.store_id, old.role, true)) then
    raise exception 'last_owner' using errcode = '42501',
      detail = 'An owner''s membership is changed only by transfer_store_ownership.';
  end if;
  if tg_op = 'UPDATE' and new.role = 'owner' and old.role <> 'owner' then
    perform app.refuse_ownership_edit();
  end if;
  return coalesce(new, old);
end
$$;
create trigger guard_owner_membership before insert or update or delete on public.user_stores
  for each row execute function app.guard_owner_membership();

-- The "owner" role row is the store's own: callers neither add, rename, change nor remove it,
-- nor give another role its name (a renamed role would carry its memberships along).
create function app.guard_owner_role() returns trigger
language plpgsql as $$
begin
  if current_user in ('anon', 'authenticated')
     and ((tg_op <> 'INSERT' and old.name = 'owner') or (tg_op <> 'DELETE' and new.name = 'owner')) then
    raise exception 'insufficient_permission' using errcode = '42501',
      detail = 'The owner role is fixed.';
  end if;
  return coalesce(new, old);
end
$$;
create trigger guard_owner_role before insert or update or delete on public.roles
  for each row execute function app.guard_owner_role();

-- The store's owner_id changes only through transfer_store_ownership.
create function app.guard_store_owner() returns trigger
language plpgsql as $$
begin
  if current_user in ('anon', 'authenticated') and new.owner_id is distinct from old.owner_id then
    perform app.refuse_ownership_edit();
  end if;
  return new;
end
$$;
create trigger guard_store_owner before update on public.stores
  for each row execute function app.guard_store_owner();

-- Hands the store to another active member; only its owner may call it. The new owner's
-- membership takes the owner role, the former owner stays as an administrator.
create function public.transfer_store_ownership(p_store_id uuid, p_new_owner_id uuid)
returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
begin
  if auth.uid() is null or not exists (
       select 1 from public.stores
       where id = p_store_id and owner_id = auth.uid() and app.can_access_store(id)) then
    raise exception 'not_authorized' using errcode = '42501',
      detail = 'Only the store''s owner hands it over.';
  end if;
  if p_new_owner_id is null or p_new_owner_id = auth.uid() then
    raise exception 'invalid_owner' using errcode = 'P0001';
  end if;
  if not exists (select 1 from public.user_stores
                 where store_id = p_store_id and user_id = p_new_owner_id and is_active) then
    raise exception 'not_a_member' using errcode = 'P0001',
      detail = 'The new owner must be an active member of the store.';
  end if;
  perform app.provision_default_roles(p_store_id);
  update public.stores set owner_id = p_new_owner_id where id = p_store_id;
  update public.user_stores set role = 'owner'
  where store_id = p_store_id and user_id = p_new_owner_id;
  insert into public.user_stores (user_id, store_id, role)
  values (auth.uid(), p_store_id, 'admin')
  on conflict (user_id, store_id) do update set role = 'admin', is_active = true;
  return jsonb_build_object('ok', true, 'store_id', p_store_id, 'owner_id', p_new_owner_id);
end
$$;

-- Functions are executable only where granted. Helpers that run with the caller's rights
-- are granted to the request roles (they cannot do more than the caller); of the ones that
-- run as their owner, only those the policies and the gateway call.
alter default privileges revoke execute on functions from public;
revoke execute on all functions in schema public, app, auth, storage, qm_realtime from public;
revoke execute on all procedures in schema public, app, auth, storage, qm_realtime from public;
do $$
declare
  routine regprocedure;
begin
  for routine in
    select p.oid from pg_proc p join pg_namespace n on n.oid = p.pronamespace
    where n.nspname in ('app', 'auth', 'storage') and not p.prosecdef and p.prokind = 'f'
  loop
    execute format('grant execute on function %s to anon, authenticated, service_role',
                   routine);
  end loop;
end
$$;
grant execute on function app.has_permission, app.in_agency, app.is_member,
  app.is_platform_admin, app.manages_person, app.shares_store, app.super_admin_active,
  app.reads_staff, app.reads_person, app.owns_a_store_of_caller
  to anon, authenticated, service_role;
grant execute on function app.exchange_rates_for to anon, authenticated;
-- A check that only raises, called by procedures that run as the caller.
grant execute on function app.require_store_settings_right to authenticated;
-- A store inserted directly by its owner is provisioned by its trigger, as the owner of the
-- provisioning procedures.
alter function app.provision_new_store() security definer set search_path = pg_catalog;
grant execute on function public.transfer_store_ownership to authenticated;
