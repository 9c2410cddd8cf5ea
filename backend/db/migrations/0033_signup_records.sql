-- What owner registration records beside the new store: where the owner first came from
-- (the first-touch record the marketing pages leave), the owner's answer to marketing
-- e-mails with the evidence of how it was given, and the address of a store's storefront
-- for the "Create" menu.
--
-- Callers record only their own attribution and consent: the procedures take the person
-- from the token, never from an argument alone.

create table app.signup_attributions (
  user_id uuid primary key references auth.users on delete cascade,
  attribution jsonb not null,
  recorded_at timestamptz not null default now()
);

create table app.marketing_consents (
  user_id uuid primary key references auth.users on delete cascade,
  status text not null check (status in ('opted_in', 'opted_out')),
  source text not null check (source in ('signup', 'settings')),
  evidence jsonb not null default '{}',
  changed_at timestamptz not null default now()
);

-- Every change, kept as evidence of what the person agreed to and when.
create table app.marketing_consent_changes (
  id bigint generated always as identity primary key,
  user_id uuid not null references auth.users on delete cascade,
  status text not null,
  source text not null,
  evidence jsonb not null,
  changed_at timestamptz not null default now()
);
create index on app.marketing_consent_changes (user_id, changed_at);

-- Size ceiling of the JSON a caller may leave in these records.
create function app.checked_record_object(p_value jsonb, p_name text) returns jsonb
language plpgsql immutable as $$
begin
  if p_value is null or jsonb_typeof(p_value) <> 'object' then
    raise exception '% must be an object', p_name using errcode = '22023';
  end if;
  if length(p_value::text) > 4096 then
    raise exception '% is too large', p_name using errcode = '22023';
  end if;
  return p_value;
end
$$;

-- Records the caller's first touch once; a later call keeps the first record. A record
-- whose first_touch_at is missing, unreadable or 90 days old or more is refused.
create function public.record_owner_signup_attribution(p_attr jsonb) returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
declare
  first_touch timestamptz;
begin
  if auth.uid() is null then
    raise exception 'not_authorized' using errcode = '42501';
  end if;
  perform app.checked_record_object(p_attr, 'p_attr');
  begin
    first_touch := (p_attr ->> 'first_touch_at')::timestamptz;
  exception when others then
    first_touch := null;
  end;
  if first_touch is null or first_touch <= now() - interval '90 days'
      or first_touch > now() + interval '1 day' then
    raise exception 'first_touch_at missing or out of range' using errcode = '22023';
  end if;
  insert into app.signup_attributions (user_id, attribution) values (auth.uid(), p_attr)
  on conflict (user_id) do nothing;
  return jsonb_build_object('ok', true);
end
$$;
revoke execute on function public.record_owner_signup_attribution from public;
grant execute on function public.record_owner_signup_attribution to authenticated;

-- Sets the marketing consent of p_owner_id, which must be the caller.
create function public.set_owner_marketing_consent(
  p_owner_id uuid, p_status text, p_source text, p_evidence jsonb default '{}')
returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
begin
  if auth.uid() is null or p_owner_id is distinct from auth.uid() then
    raise exception 'not_authorized' using errcode = '42501';
  end if;
  if p_status is null or p_status not in ('opted_in', 'opted_out') then
    raise exception 'p_status must be opted_in or opted_out' using errcode = '22023';
  end if;
  if p_source is null or p_source not in ('signup', 'settings') then
    raise exception 'p_source must be signup or settings' using errcode = '22023';
  end if;
  perform app.checked_record_object(coalesce(p_evidence, '{}'), 'p_evidence');
  insert into app.marketing_consents (user_id, status, source, evidence, changed_at)
  values (auth.uid(), p_status, p_source, coalesce(p_evidence, '{}'), now())
  on conflict (user_id) do update
    set status = excluded.status, source = excluded.source, evidence = excluded.evidence,
        changed_at = excluded.changed_at;
  insert into app.marketing_consent_changes (user_id, status, source, evidence)
  values (auth.uid(), p_status, p_source, coalesce(p_evidence, '{}'));
  return jsonb_build_object('status', p_status, 'source', p_source, 'changed_at', now());
end
$$;
revoke execute on function public.set_owner_marketing_consent from public;
grant execute on function public.set_owner_marketing_consent to authenticated;

-- The caller's consent; "unknown" with no source or time when none was ever given.
create function public.get_my_marketing_consent() returns jsonb
language plpgsql stable security definer set search_path = pg_catalog as $$
declare
  consent app.marketing_consents;
begin
  if auth.uid() is null then
    raise exception 'not_authorized' using errcode = '42501';
  end if;
  select * into consent from app.marketing_consents where user_id = auth.uid();
  if not found then
    return jsonb_build_object('status', 'unknown', 'source', null, 'changed_at', null);
  end if;
  return jsonb_build_object('status', consent.status, 'source', consent.source,
                            'changed_at', consent.changed_at);
end
$$;
revoke execute on function public.get_my_marketing_consent from public;
grant execute on function public.get_my_marketing_consent to authenticated;

-- Where storefronts are served: "<scheme>://<store code in lower case>.<domain>".
create table app.storefront_settings (
  name text primary key,
  value text not null
);
insert into app.storefront_settings values ('scheme', 'https'), ('domain', 'qm.quillmart.com');

-- The storefront address of a store the caller may reach: {url, store_code}.
create function public.resolve_storefront_builder(p_store_id uuid) returns jsonb
language plpgsql stable security definer set search_path = pg_catalog as $$
declare
  code text;
begin
  perform app.require_store_access(p_store_id);
  select store_code into code from public.stores where id = p_store_id;
  if code is null then
    raise exception 'store not found' using errcode = 'P0002';
  end if;
  return jsonb_build_object(
    'url', (select value from app.storefront_settings where name = 'scheme') || '://'
           || lower(code) || '.' || (select value from app.storefront_settings where name = 'domain'),
    'store_code', code);
end
$$;
revoke execute on function public.resolve_storefront_builder from public;
grant execute on function public.resolve_storefront_builder to authenticated;
