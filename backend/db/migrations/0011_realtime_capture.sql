-- Row changes of the published tables reach the gateway's realtime service through
-- NOTIFY on the channel "qm_realtime", sent when the writing transaction commits.
-- A notification carries the change as JSON: {schema, table, type, commit_timestamp,
-- record, old_record}. NOTIFY takes at most 8000 bytes; a larger change is kept in
-- qm_realtime.large_changes and the notification carries only {"large_change": id}; the
-- gateway takes (reads and deletes) it from there.

create schema qm_realtime;
grant usage on schema qm_realtime to authenticator;

create unlogged table qm_realtime.large_changes (
  id bigint generated always as identity primary key,
  created_at timestamptz not null default now(),
  change jsonb not null
);
create index on qm_realtime.large_changes (created_at);
grant select, delete on qm_realtime.large_changes to authenticator;

create function qm_realtime.capture() returns trigger
language plpgsql security definer set search_path = pg_catalog as $$
declare
  change jsonb;
  text_form text;
  kept bigint;
begin
  change := jsonb_build_object(
    'schema', tg_table_schema,
    'table', tg_table_name,
    'type', tg_op,
    'commit_timestamp', to_char(now() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
    'record', case when tg_op = 'DELETE' then '{}'::jsonb else to_jsonb(new) end,
    'old_record', case when tg_op = 'INSERT' then '{}'::jsonb else to_jsonb(old) end);
  text_form := change::text;
  if octet_length(text_form) > 7900 then
    -- Changes nobody took within an hour (no gateway listened) are dropped.
    delete from qm_realtime.large_changes where created_at < now() - interval '1 hour';
    insert into qm_realtime.large_changes (change) values (change) returning id into kept;
    text_form := jsonb_build_object('large_change', kept)::text;
  end if;
  perform pg_notify('qm_realtime', text_form);
  return null;
end
$$;

-- Publishes a table's row changes. The gateway finds the published tables by this trigger.
create procedure qm_realtime.publish(p_table regclass)
language plpgsql as $$
begin
  execute format('create trigger realtime_capture after insert or update or delete on %s '
                 'for each row execute function qm_realtime.capture()', p_table);
end
$$;

call qm_realtime.publish('public.pending_c2b_payments');
call qm_realtime.publish('public.ecommerce_message_threads');
call qm_realtime.publish('public.ecommerce_messages');
