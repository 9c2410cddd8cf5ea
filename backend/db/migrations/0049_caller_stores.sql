-- The store check once per statement: app.caller_stores() lists the stores the caller reaches
-- in the request's store context (their memberships, narrowed to the store the context names;
-- every store for a platform administrator in the "*" context). Policies compare a row's store
-- with it inside a sub-select, which PostgreSQL evaluates once per statement instead of two
-- lookups per row.
create function app.caller_stores() returns uuid[]
language sql stable security definer set search_path = pg_catalog as $$
  select case
    when app.store_context() = '*' then
      case when app.super_admin_active() then array(select id from public.stores)
           else '{}'::uuid[] end
    else array(
      select member.store_id
      from (select store_id from public.user_stores where user_id = auth.uid() and is_active
            union
            select id from public.stores where owner_id = auth.uid()) as member
      where app.store_context_id() is null or member.store_id = app.store_context_id())
  end
$$;
grant execute on function app.caller_stores() to anon, authenticated, service_role;

-- The single-store check reads the same list (a store id is compared as a uuid).
create or replace function app.can_access_store(p_store uuid) returns boolean
language sql stable as $$
  select coalesce(p_store = any (app.caller_stores()), false)
$$;

-- Every policy that checks a row's store_id with app.can_access_store reads the list instead.
do $$
declare
  policy record;
  fast constant text := '(store_id = ANY ((SELECT app.caller_stores())::uuid[]))';
begin
  for policy in
    select schemaname, tablename, policyname, qual, with_check from pg_policies
    where qual ~ 'can_access_store\(store_id\)' or with_check ~ 'can_access_store\(store_id\)'
  loop
    if policy.qual is not null then
      execute format('alter policy %I on %I.%I using (%s)', policy.policyname, policy.schemaname,
                     policy.tablename,
                     regexp_replace(policy.qual, 'app\.can_access_store\(store_id\)', fast, 'g'));
    end if;
    if policy.with_check is not null then
      execute format('alter policy %I on %I.%I with check (%s)', policy.policyname,
                     policy.schemaname, policy.tablename,
                     regexp_replace(policy.with_check, 'app\.can_access_store\(store_id\)', fast,
                                    'g'));
    end if;
  end loop;
end
$$;
