-- Which subscribers of one row change may see it, in one statement: the realtime service
-- passes the table, the row's primary key (or, for a removed row, nothing but its store) and
-- the subscribers as [{role, claims}], and hears back the positions (from 0) of those allowed.
-- Each subscriber is checked as itself, its role and claims set for its check alone, so
-- row-level security decides exactly as for the subscriber's own SELECT of the row; a removed
-- row is decided by its store. A check that fails (claims a policy cannot read) refuses that
-- subscriber only. Called by the gateway's login inside a read-only transaction it rolls back.
create function qm_realtime.readers(p_table regclass, p_key jsonb, p_store uuid,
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
begin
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
    if subscriber_role in ('anon', 'authenticated', 'service_role') then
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
revoke execute on function qm_realtime.readers(regclass, jsonb, uuid, jsonb) from public;
grant execute on function qm_realtime.readers(regclass, jsonb, uuid, jsonb) to authenticator;
