-- The store inbox (threads and their messages) and pending till/paybill payments: the
-- tables the client follows through row-change events.

create table public.ecommerce_message_threads (
  id uuid primary key default gen_random_uuid(),
  store_id uuid not null references public.stores on delete cascade,
  store_name text,
  store_avatar text,
  customer_id uuid,
  customer_name text,
  customer_email text,
  customer_phone text,
  product_id uuid references public.products on delete set null,
  order_id uuid,
  thread_type text not null default 'general'
    check (thread_type in ('order_inquiry', 'product_inquiry', 'support', 'complaint',
                           'delivery', 'return', 'refund', 'technical', 'general')),
  subject text,
  status text not null default 'active',
  priority text not null default 'normal',
  unread_count_store integer not null default 0,
  unread_count_customer integer not null default 0,
  last_message_at timestamptz,
  is_archived boolean not null default false,
  archived_at timestamptz,
  is_muted boolean not null default false,
  muted_at timestamptz,
  is_pinned boolean not null default false,
  pinned_at timestamptz,
  first_response_time_minutes integer,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  environment text not null default 'production'
);
create index on public.ecommerce_message_threads (store_id, last_message_at desc);

create table public.ecommerce_messages (
  id uuid primary key default gen_random_uuid(),
  thread_id uuid not null references public.ecommerce_message_threads on delete cascade,
  store_id uuid not null references public.stores on delete cascade,
  message_content text not null,
  sender_type text not null check (sender_type in ('customer', 'store')),
  sender_id uuid,
  sender_name text,
  message_status text not null default 'sent',
  read_at timestamptz,
  is_edited boolean not null default false,
  edited_at timestamptz,
  is_deleted boolean not null default false,
  deleted_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  environment text not null default 'production'
);
create index on public.ecommerce_messages (thread_id, created_at);

create table public.pending_c2b_payments (
  id uuid primary key default gen_random_uuid(),
  store_id uuid not null references public.stores on delete cascade,
  amount numeric(14, 2) not null check (amount > 0),
  phone_number text,
  transaction_id text,
  reference_code text,
  status text not null default 'pending'
    check (status in ('pending', 'confirmed', 'expired', 'cancelled')),
  expires_at timestamptz not null default now() + interval '10 minutes',
  confirmed_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  environment text not null default 'production'
);
create index on public.pending_c2b_payments (store_id, status);

call app.scope_to_store('public.ecommerce_message_threads');
call app.scope_to_store('public.ecommerce_messages');
call app.scope_to_store('public.pending_c2b_payments');
-- Pending payments are written by the payment procedures and the provider's callback only.
revoke insert, update, delete on public.pending_c2b_payments from authenticated;

do $$
declare
  name text;
begin
  foreach name in array array['ecommerce_message_threads', 'ecommerce_messages',
                              'pending_c2b_payments'] loop
    execute format('create trigger touch before update on public.%I '
                   'for each row execute function app.touch_updated_at()', name);
  end loop;
end
$$;

-- A new message keeps its thread's counters current: the last message time, the store's
-- unread count (customer messages) and the minutes to the store's first answer. A message
-- must belong to its thread's store.
create function app.track_thread_message() returns trigger
language plpgsql security definer set search_path = pg_catalog as $$
begin
  update public.ecommerce_message_threads t
  set last_message_at = new.created_at,
      unread_count_store = t.unread_count_store
                           + case when new.sender_type = 'customer' then 1 else 0 end,
      unread_count_customer = t.unread_count_customer
                              + case when new.sender_type = 'store' then 1 else 0 end,
      first_response_time_minutes = case
        when new.sender_type = 'store' and t.first_response_time_minutes is null
          then greatest(0, floor(extract(epoch from new.created_at - t.created_at) / 60))::integer
        else t.first_response_time_minutes end
  where t.id = new.thread_id and t.store_id = new.store_id;
  if not found then
    raise exception 'the thread % is not in the store %', new.thread_id, new.store_id
      using errcode = '23503';
  end if;
  return new;
end
$$;
create trigger track_thread_message after insert on public.ecommerce_messages
  for each row execute function app.track_thread_message();
