-- File storage: buckets and the metadata of stored objects. The bytes live in the gateway's
-- storage folder, one file per stored version (named by `version`), never under the object's
-- own name. An object's first path segment names its store: only members of that store may
-- read or write it (public buckets are also served to anyone through the public address).

create schema storage;
grant usage on schema storage to anon, authenticated, service_role;

create table storage.buckets (
  id text primary key check (id ~ '^[a-z0-9][a-z0-9._-]{0,62}$'),
  name text not null unique,
  owner uuid,
  public boolean not null default false,
  file_size_limit bigint check (file_size_limit > 0),
  allowed_mime_types text[],
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

-- The store an object path names: its first segment when that is a store id, else null.
create function storage.store_of(p_name text) returns uuid
language sql immutable as $$
  select case
    when split_part(p_name, '/', 1)
         ~ '^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$'
    then split_part(p_name, '/', 1)::uuid
  end
$$;

create table storage.objects (
  id uuid primary key default gen_random_uuid(),
  bucket_id text not null references storage.buckets on delete cascade,
  name text not null check (name <> '' and length(name) <= 1024),
  store_id uuid generated always as (storage.store_of(name)) stored,
  owner uuid default auth.uid(),
  version uuid not null unique,
  -- size, mimetype, cacheControl, eTag, lastModified, contentLength, httpStatusCode
  metadata jsonb not null default '{}',
  user_metadata jsonb,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  last_accessed_at timestamptz not null default now(),
  constraint objects_bucket_id_name_key unique (bucket_id, name)
);
create index on storage.objects (store_id);

-- A bucket's size and type limits hold for every stored version.
create function storage.check_bucket_limits() returns trigger
language plpgsql security definer set search_path = pg_catalog as $$
declare
  bucket storage.buckets;
begin
  select * into bucket from storage.buckets where id = new.bucket_id;
  if not found then
    raise exception 'Bucket not found' using errcode = 'PT404';
  end if;
  if bucket.file_size_limit is not null
     and coalesce((new.metadata ->> 'size')::bigint, 0) > bucket.file_size_limit then
    raise exception 'The object exceeded the maximum allowed size' using errcode = 'PT413';
  end if;
  if bucket.allowed_mime_types is not null
     and not coalesce(new.metadata ->> 'mimetype' = any (bucket.allowed_mime_types), false) then
    raise exception 'mime type % is not supported', new.metadata ->> 'mimetype'
      using errcode = 'PT415';
  end if;
  return new;
end
$$;
create trigger check_bucket_limits before insert or update on storage.objects
  for each row execute function storage.check_bucket_limits();

alter table storage.buckets enable row level security;
alter table storage.objects enable row level security;

create policy buckets_read on storage.buckets for select to anon, authenticated using (true);

create policy objects_read on storage.objects for select to authenticated
  using (app.can_access_store(store_id));
create policy objects_insert on storage.objects for insert to authenticated
  with check (app.can_access_store(store_id));
create policy objects_update on storage.objects for update to authenticated
  using (app.can_access_store(store_id)) with check (app.can_access_store(store_id));
create policy objects_delete on storage.objects for delete to authenticated
  using (app.can_access_store(store_id));

grant select on storage.buckets to anon, authenticated;
grant select, insert, update, delete on storage.objects to authenticated;
grant select, insert, update, delete on storage.buckets, storage.objects to service_role;

-- Pictures of stores (logos, product images): public, read by anyone with the address.
insert into storage.buckets (id, name, public) values ('store-assets', 'store-assets', true);
