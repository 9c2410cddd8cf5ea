-- Views that PostgreSQL cannot write through (joins, aggregates) refuse writes as a request
-- error, not a server fault: each gets an INSTEAD OF trigger that answers 405
-- "read_only_view" (the request roles only read views, so they meet the missing grant first:
-- 401/403). An event trigger gives every such view created later in "public" the same.

create function app.refuse_view_write() returns trigger
language plpgsql as $$
begin
  raise exception 'read_only_view' using errcode = 'PT405',
    detail = format('%s is read only.', tg_table_name);
end
$$;

-- Adds the refusal to a view of "public" that PostgreSQL cannot write through.
create procedure app.make_view_read_only(p_view regclass)
language plpgsql as $$
begin
  if (select relkind from pg_class where oid = p_view) = 'v'
     and pg_relation_is_updatable(p_view, false) = 0
     and not exists (select 1 from pg_trigger where tgrelid = p_view
                     and tgname = 'refuse_view_write') then
    execute format('create trigger refuse_view_write instead of insert or update or delete on %s '
                   'for each row execute function app.refuse_view_write()', p_view);
  end if;
end
$$;

create function app.make_new_views_read_only() returns event_trigger
language plpgsql as $$
declare
  created record;
begin
  for created in
    select objid from pg_event_trigger_ddl_commands()
    where object_type = 'view' and schema_name = 'public'
  loop
    call app.make_view_read_only(created.objid::regclass);
  end loop;
end
$$;

create event trigger make_new_views_read_only on ddl_command_end
  when tag in ('CREATE VIEW')
  execute function app.make_new_views_read_only();

do $$
declare
  view regclass;
begin
  for view in select oid from pg_class where relnamespace = 'public'::regnamespace and relkind = 'v'
  loop
    call app.make_view_read_only(view);
  end loop;
end
$$;
