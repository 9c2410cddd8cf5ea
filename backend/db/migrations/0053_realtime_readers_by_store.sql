-- Realtime readers found by store: the signed-in subscribers of a row that the members' store
-- rule alone guards are the members of its store, found for all of them in one query instead
-- of a role switch and a SELECT each.

-- The stores a person reaches as a member: their active memberships and the stores they own.
-- The caller's stores (app.caller_stores) and the realtime readers below both ask it.
create function app.member_stores(p_person uuid) returns table (store_id uuid)
language sql stable security definer set search_path = pg_catalog as $$
  select m.store_id from public.user_stores m where m.user_id = p_person and m.is_active
  union
  select s.id from public.stores s where s.owner_id = p_person
$$;
revoke execute on function app.member_stores(uuid) from public;

create or replace function app.caller_stores() returns uuid[]
language sql stable security definer set search_path = pg_catalog as $$
  select case
    when app.store_context() = '*' then
      case when app.super_admin_active() then array(select id from public.stores)
           else '{}'::uuid[] end
    else array(
      select member.store_id from app.member_stores(auth.uid()) as member
      where app.store_context_id() is null or member.store_id = app.store_context_id())
  end
$$;

-- Whether a table's rows are read by the members' store rule alone: row-level security on, a
-- uuid store_id, and every policy that lets anyone read it that rule (none restrictive). A
-- row of such a table is seen, without a store context, by exactly the members of its store.
create function qm_realtime.reads_by_store(p_table regclass) returns boolean
language sql stable as $$
  select c.relrowsecurity
     and exists (select 1 from pg_attribute a
                 where a.attrelid = c.oid and a.attname = 'store_id' and not a.attisdropped
                   and a.atttypid = 'uuid'::regtype)
     and exists (select 1 from pg_policy p where p.polrelid = c.oid and p.polcmd in ('r', '*'))
     and not exists (
       select 1 from pg_policy p
       where p.polrelid = c.oid and p.polcmd in ('r', '*')
         and (not p.polpermissive
              or pg_get_expr(p.polqual, p.polrelid)
                 <> '(store_id = ANY (( SELECT app.caller_stores() AS caller_stores)::uuid[]))'))
  from pg_class c where c.oid = p_table
$$;
grant execute on function qm_realtime.reads_by_store(regclass) to authenticator;

-- Those of `p_people` who are members of the store.
create function qm_realtime.store_members_among(p_store uuid, p_people uuid[]) returns uuid[]
language sql stable security definer set search_path = pg_catalog as $$
  select array(select person from unnest(p_people) as person
               where exists (select 1 from app.member_stores(person) m where m.store_id = p_store))
$$;
revoke execute on function qm_realtime.store_members_among(uuid, uuid[]) from public;
grant execute on function qm_realtime.store_members_among(uuid, uuid[]) to authenticator;

-- Which subscribers of one row change may see it, in one statement: the realtime service
-- passes the table, the row's primary key (nothing for a removed row), its store and the
-- subscribers as [{role, claims}], and hears back the positions (from 0) of those allowed.
-- Signed-in subscribers of a row that the store rule alone guards (and of any removed row)
-- are the members of its store, found for all of them in one query. Any other subscriber is
-- checked as itself, its role and claims set for its check alone, so row-level security
-- decides exactly as for its own SELECT of the row; a check that fails (claims a policy
-- cannot read) refuses that subscriber only. Called by the gateway's login inside a read-only
-- transaction it rolls back.
create or replace function qm_realtime.readers(p_table regclass, p_key jsonb, p_store uuid,
                                    p_subscribers jsonb)
returns setof integer
language plpgsql as $$
declare
  key_match text;
  probe text;
  subscriber jsonb;
  subscriber_role text;
  ordinal integer := 0;
  seen boolean;
  caller_role constant text := current_setting('role');
  by_store constant boolean :=
    p_store is not null and (p_key is null or qm_realtime.reads_by_store(p_table));
begin
  if by_store then
    return query
      with signed_in as (
        select (e.n - 1)::integer as ordinal,
               case when e.value -> 'claims' ->> 'sub'
                         ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
                    then (e.value -> 'claims' ->> 'sub')::uuid end as person
        from jsonb_array_elements(p_subscribers) with ordinality as e(value, n)
        where e.value ->> 'role' = 'authenticated')
      select signed_in.ordinal from signed_in
      where signed_in.person = any ((select qm_realtime.store_members_among(
                                       p_store, array(select person from signed_in)))::uuid[]);
  end if;
  if p_key is not null then
    select string_agg(format('t.%1$I = k.%1$I', a.attname), ' and ')
      into key_match
      from pg_index i
      join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any (i.indkey)
      where i.indrelid = p_table and i.indisprimary;
    -- Without a primary key no row can be named: nobody sees it.
    if key_match is null then
      return;
    end if;
    probe := format('select exists (select 1 from %1$s t, jsonb_populate_record(null::%1$s, $1) k '
                    'where %2$s)', p_table, key_match);
  elsif p_store is not null then
    probe := 'select app.can_access_store($2)';
  else
    return;
  end if;
  for subscriber in select value from jsonb_array_elements(p_subscribers) loop
    subscriber_role := subscriber ->> 'role';
    if subscriber_role in ('anon', 'authenticated', 'service_role')
       and not (by_store and subscriber_role = 'authenticated') then
      begin
        perform set_config('role', subscriber_role, true),
                set_config('request.jwt.claims', coalesce(subscriber -> 'claims', '{}')::text,
                           true);
        execute probe into seen using p_key, p_store;
        -- Back to the caller's own role before the next subscriber.
        perform set_config('role', caller_role, true);
        if seen then
          return next ordinal;
        end if;
      exception when others then
        -- The block's role and claims are undone with it; this subscriber sees nothing.
        null;
      end;
    end if;
    ordinal := ordinal + 1;
  end loop;
  perform set_config('request.jwt.claims', '', true);
end
$$;
