-- Realtime readers for a whole batch of changes in one statement, at the cost of one lookup
-- per change rather than one per subscriber: under a busy REST load the checks of 100
-- subscribers, one statement per change, fell seconds behind the changes. The subscribers are
-- sent and read once per batch, and a store's members are read once and matched against them.
-- Store membership is written once, readable from both sides: a person's stores (the caller's
-- stores in every policy) and a store's people (the realtime readers of a row).

-- Who is a member of which store: active memberships, and every store's owner.
create view app.memberships as
  select m.user_id as person, m.store_id from public.user_stores m where m.is_active
  union all
  select s.owner_id, s.id from public.stores s where s.owner_id is not null;
revoke all on app.memberships from public;

create or replace function app.member_stores(p_person uuid) returns table (store_id uuid)
language sql stable security definer set search_path = pg_catalog as $$
  select distinct m.store_id from app.memberships m where m.person = p_person
$$;

-- In PL/pgSQL so that its plan is kept by the session (a SQL function that cannot be inlined
-- is planned again on every call, once per change here).
create or replace function qm_realtime.store_members_among(p_store uuid, p_people uuid[])
returns uuid[]
language plpgsql stable security definer set search_path = pg_catalog as $$
begin
  return array(select person from unnest(p_people) as person
               where person in (select m.person from app.memberships m
                                where m.store_id = p_store));
end
$$;


-- Which subscribers may see which of a batch of row changes, in one statement. The realtime
-- service passes the subscribers once, as [{role, claims}], and the changes as [{table (oid),
-- key (the row's primary key, null for a removed row), store, asked (the positions of the
-- subscribers it goes to)}]; it hears back (change, reader) pairs of positions, from 0.
-- Signed-in subscribers of a row that the store rule alone guards (and of any removed row)
-- are the members of its store, found for all of them in one query. Any other subscriber is
-- checked as itself, its role and claims set for its check alone, so row-level security
-- decides exactly as for its own SELECT of the row; a check that fails (claims a policy
-- cannot read) refuses that subscriber only. Called by the gateway's login inside a read-only
-- transaction it rolls back.
create function qm_realtime.change_readers(p_subscribers jsonb, p_changes jsonb)
returns table (change_position integer, reader_position integer)
language plpgsql as $$
declare
  roles text[];
  people uuid[];
  claims jsonb[];
  -- Whether each table of the batch is read by the store rule alone, by its oid: asked once.
  store_rule_tables jsonb := '{}';
  item record;
  asked_position integer;
  by_store boolean;
  key_match text;
  probe text;
  seen boolean;
  caller_role constant text := current_setting('role');
begin
  -- Arrays are indexed from 1: a subscriber at position p is element p + 1.
  select array_agg(e.value ->> 'role' order by e.n),
         array_agg(case when e.value ->> 'role' = 'authenticated'
                         and e.value -> 'claims' ->> 'sub'
                             ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
                        then (e.value -> 'claims' ->> 'sub')::uuid end order by e.n),
         array_agg(coalesce(e.value -> 'claims', '{}') order by e.n)
    into roles, people, claims
    from jsonb_array_elements(p_subscribers) with ordinality as e(value, n);
  for item in
    select (c.n - 1)::integer as position, (c.value ->> 'table')::oid::regclass as tab,
           nullif(c.value -> 'key', 'null'::jsonb) as key, (c.value ->> 'store')::uuid as store,
           array(select a::integer from jsonb_array_elements_text(c.value -> 'asked') a) as asked
    from jsonb_array_elements(p_changes) with ordinality as c(value, n)
  loop
    if item.key is not null and item.store is not null
       and not store_rule_tables ? item.tab::oid::text then
      store_rule_tables := store_rule_tables || jsonb_build_object(
        item.tab::oid::text, coalesce(qm_realtime.reads_by_store(item.tab), false));
    end if;
    by_store := item.store is not null
                and (item.key is null or (store_rule_tables ->> item.tab::oid::text)::boolean);
    if by_store then
      return query
        select item.position, p from unnest(item.asked) as p
        where people[p + 1] = any ((select qm_realtime.store_members_among(
                                      item.store, array(select people[q + 1]
                                                        from unnest(item.asked) as q)))::uuid[]);
    end if;
    if item.key is not null then
      select string_agg(format('t.%1$I = k.%1$I', a.attname), ' and ')
        into key_match
        from pg_index i
        join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any (i.indkey)
        where i.indrelid = item.tab and i.indisprimary;
      -- Without a primary key no row can be named: nobody sees it.
      continue when key_match is null;
      probe := format('select exists (select 1 from %1$s t, '
                      'jsonb_populate_record(null::%1$s, $1) k where %2$s)', item.tab, key_match);
    elsif item.store is not null then
      probe := 'select app.can_access_store($2)';
    else
      continue;
    end if;
    foreach asked_position in array item.asked loop
      if roles[asked_position + 1] in ('anon', 'authenticated', 'service_role')
         and not (by_store and roles[asked_position + 1] = 'authenticated') then
        begin
          perform set_config('role', roles[asked_position + 1], true),
                  set_config('request.jwt.claims', claims[asked_position + 1]::text, true);
          execute probe into seen using item.key, item.store;
          -- Back to the caller's own role before the next subscriber.
          perform set_config('role', caller_role, true);
          if seen then
            change_position := item.position;
            reader_position := asked_position;
            return next;
          end if;
        exception when others then
          -- The block's role and claims are undone with it; this subscriber sees nothing.
          null;
        end;
      end if;
    end loop;
  end loop;
  perform set_config('request.jwt.claims', '', true);
end
$$;
revoke execute on function qm_realtime.change_readers(jsonb, jsonb) from public;
grant execute on function qm_realtime.change_readers(jsonb, jsonb) to authenticator;

-- The per-change form is replaced by the batch form above.
drop function qm_realtime.readers(regclass, jsonb, uuid, jsonb);
