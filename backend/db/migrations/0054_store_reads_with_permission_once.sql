-- Reads that need a permission check it once per statement too: a policy compares the row's
-- store with the stores in context where the caller holds the permission, instead of asking
-- app.has_permission for every row (a ledger of 100,000 lines asked 100,000 times). The
-- tables scoped before are rewritten, and app.scope_to_store writes the same form from now on.

-- The stores of app.caller_stores() where the caller holds the permission.
create function app.caller_stores_with_permission(p_key text) returns uuid[]
language sql stable security definer set search_path = pg_catalog as $$
  select coalesce(array_agg(store), '{}')
  from unnest(app.caller_stores()) as store
  where app.has_permission(store, p_key)
$$;
grant execute on function app.caller_stores_with_permission(text)
  to anon, authenticated, service_role;

-- The once-per-statement rule of a read that needs p_key.
create function app.store_read_rule(p_key text) returns text
language sql immutable set search_path = pg_catalog as $$
  select format('store_id = any ((select app.caller_stores_with_permission(%L))::uuid[])', p_key)
$$;

do $$
declare
  policy record;
begin
  for policy in
    select schemaname, tablename, policyname,
           substring(qual from '^app\.has_permission\(store_id, ''([a-z_]+)''::text\)$') as key
    from pg_policies
    where cmd = 'SELECT' and qual ~ '^app\.has_permission\(store_id, ''[a-z_]+''::text\)$'
  loop
    execute format('alter policy %I on %I.%I using (%s)', policy.policyname, policy.schemaname,
                   policy.tablename, app.store_read_rule(policy.key));
  end loop;
end
$$;

create or replace procedure app.scope_to_store(p_table regclass, p_write_permission text,
                                               p_read_permission text)
language plpgsql as $$
begin
  call app.write_store_policies(p_table, p_write_permission, p_read_permission);
  execute format('alter policy store_read on %s using (%s)', p_table,
                 case when p_read_permission is null
                      then 'store_id = any ((select app.caller_stores())::uuid[])'
                      else app.store_read_rule(p_read_permission) end);
end
$$;
