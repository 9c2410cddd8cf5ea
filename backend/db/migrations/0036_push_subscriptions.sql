-- Push subscriptions: the devices (mobile shell tokens) and browsers (web push endpoints) a
-- person asked to receive a store's notifications on. Written only through the
-- "push-notifications" server function, always for the signed-in person and a store they belong
-- to. The stand-in delivers nothing; it keeps the list the client manages.
create table public.push_subscriptions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  store_id uuid not null references public.stores on delete cascade,
  -- A device token (mobile shell) or a web push endpoint (browser): one of the two.
  device_token text,
  platform text,
  endpoint text,
  keys jsonb,
  user_agent text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint push_subscriptions_one_target check ((device_token is null) <> (endpoint is null)),
  constraint push_subscriptions_keys check (endpoint is null or jsonb_typeof(keys) = 'object')
);
create unique index push_subscriptions_device
  on public.push_subscriptions (user_id, store_id, device_token) where device_token is not null;
create unique index push_subscriptions_endpoint
  on public.push_subscriptions (user_id, store_id, endpoint) where endpoint is not null;

alter table public.push_subscriptions enable row level security;
create policy push_subscriptions_own on public.push_subscriptions for all to authenticated
  using (user_id = auth.uid() and app.is_member(store_id))
  with check (user_id = auth.uid() and app.is_member(store_id));
grant select, insert, update, delete on public.push_subscriptions to authenticated;
