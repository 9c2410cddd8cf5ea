-- Within a store, changes need the permission the person's role grants: reading stays
-- open to every member, writing the catalog needs manage_inventory, roles manage_roles,
-- memberships and other people's rows manage_users, the store and its payment settings
-- manage_settings. The owner, roles holding "all", and a platform administrator in the
-- all-stores context hold every permission.

create function app.has_permission(p_store uuid, p_key text) returns boolean
language plpgsql stable security definer set search_path = pg_catalog as $$
begin
  if not app.can_access_store(p_store) then
    return false;
  end if;
  if app.store_context() = '*' and app.super_admin_active() then
    return true;
  end if;
  return exists (select 1 from public.stores where id = p_store and owner_id = auth.uid())
      or exists (
           select 1
           from public.user_stores m
           join public.roles r on r.store_id = m.store_id and r.name = m.role
           where m.user_id = auth.uid() and m.store_id = p_store and m.is_active
             and (r.permissions = '"all"'::jsonb or r.permissions ? p_key));
end
$$;

-- Replaces a table's store_scope policy: reads as before, writes need the permission.
create procedure app.require_permission_to_write(p_table regclass, p_key text)
language plpgsql as $$
begin
  execute format('drop policy store_scope on %s', p_table);
  execute format('create policy store_read on %s for select to authenticated '
                 'using (app.can_access_store(store_id))', p_table);
  execute format('create policy store_insert on %s for insert to authenticated '
                 'with check (app.has_permission(store_id, %L))', p_table, p_key);
  execute format('create policy store_update on %s for update to authenticated '
                 'using (app.has_permission(store_id, %L)) '
                 'with check (app.has_permission(store_id, %L))', p_table, p_key, p_key);
  execute format('create policy store_delete on %s for delete to authenticated '
                 'using (app.has_permission(store_id, %L))', p_table, p_key);
end
$$;

call app.require_permission_to_write('public.categories', 'manage_inventory');
call app.require_permission_to_write('public.products', 'manage_inventory');
call app.require_permission_to_write('public.product_variants', 'manage_inventory');
call app.require_permission_to_write('public.inventory_tracking', 'manage_inventory');
call app.require_permission_to_write('public.payment_settings', 'manage_settings');

drop policy roles_change on public.roles;
create policy roles_change on public.roles for all to authenticated
  using (app.has_permission(store_id, 'manage_roles'))
  with check (app.has_permission(store_id, 'manage_roles'));

drop policy user_stores_change on public.user_stores;
create policy user_stores_change on public.user_stores for all to authenticated
  using (app.has_permission(store_id, 'manage_users'))
  with check (app.has_permission(store_id, 'manage_users'));

drop policy stores_change on public.stores;
create policy stores_change on public.stores for update to authenticated
  using (app.has_permission(id, 'manage_settings'))
  with check (app.has_permission(id, 'manage_settings'));

-- Whether the caller manages people in a store the person belongs to.
create function app.manages_person(p_user uuid) returns boolean
language sql stable security definer set search_path = pg_catalog as $$
  select exists (select 1 from public.user_stores
                 where user_id = p_user and app.has_permission(store_id, 'manage_users'))
$$;

drop policy users_create on public.users;
create policy users_create on public.users for insert to authenticated
  with check (id = auth.uid() or app.has_permission(store_id, 'manage_users'));
drop policy users_change on public.users;
create policy users_change on public.users for update to authenticated
  using (id = auth.uid() or app.manages_person(id));
drop policy users_remove on public.users;
create policy users_remove on public.users for delete to authenticated
  using (id <> auth.uid() and app.manages_person(id));
