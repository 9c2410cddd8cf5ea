-- The store context header names a store by its id, read as a uuid (any spelling of the id
-- names the store; app.caller_stores compares with it). A value that is neither an id nor "*"
-- names no store: it reaches nothing, and a row written in it is refused.
create function app.store_context_id() returns uuid
language plpgsql stable as $$
declare
  context text := app.store_context();
begin
  if context is null or context = '*' then
    return null;
  end if;
  -- The spellings PostgreSQL reads as a uuid: 32 hex digits, a hyphen allowed after any
  -- group of four, braces around. Anything else is the nil id, which no store has.
  if context !~* '^\{?[0-9a-f]{4}(-?[0-9a-f]{4}){7}\}?$' then
    return '00000000-0000-0000-0000-000000000000'::uuid;
  end if;
  return context::uuid;
end
$$;
grant execute on function app.store_context_id() to anon, authenticated, service_role;

create or replace function app.guard_store_write() returns trigger
language plpgsql as $$
begin
  if current_user not in ('anon', 'authenticated') then
    return new;
  end if;
  if new.store_id is null then
    new.store_id := app.store_context_id();
  end if;
  if not app.can_access_store(new.store_id) then
    raise exception 'not authorized for store %', coalesce(new.store_id::text, '(none)')
      using errcode = '42501';
  end if;
  return new;
end
$$;
