-- Counter sales and online orders with their items, and each one's accounting state: every new
-- row starts "pending" with no retries; the members' apps post its journal entries in the
-- background and move the state along.
--
-- Sales are written by the sale procedures; members may change only the accounting state of
-- their store's sales, and only along the worker's steps (below). Online orders are written
-- by the client with manage_ecommerce; the accounting state follows the same steps there.

create table public.sales (
  id uuid primary key default gen_random_uuid(),
  store_id uuid not null references public.stores on delete cascade,
  customer_id uuid,
  created_by uuid references auth.users on delete set null,
  processed_by_name text,
  user_store_role text,
  payment_method text,
  payment_provider text,
  payment_reference text,
  paystack_channel text,
  total numeric(14, 2) not null default 0,
  subtotal_before_tax numeric(14, 2) not null default 0,
  tax_amount numeric(14, 2) not null default 0,
  discount_total numeric(14, 2) not null default 0,
  gift_card_amount numeric(14, 2) not null default 0,
  change numeric(14, 2) not null default 0,
  total_cogs numeric(14, 2),
  tax_breakdown jsonb,
  tax_source text,
  tax_engine text,
  applied_promotions jsonb,
  applied_campaigns jsonb,
  applied_automation_rules jsonb,
  used_gift_cards jsonb,
  discount_breakdown jsonb,
  promotion_discounts jsonb,
  campaign_discounts jsonb,
  automation_reward jsonb,
  gift_card_id uuid,
  c2b_payment_id uuid,
  idempotency_key text,
  return_status text,
  total_returned_amount numeric(14, 2) not null default 0,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create unique index sales_store_idempotency_key on public.sales (store_id, idempotency_key)
  where idempotency_key is not null;
create index on public.sales (store_id, created_at desc);

create table public.sale_items (
  id uuid primary key default gen_random_uuid(),
  sale_id uuid not null references public.sales on delete cascade,
  store_id uuid not null references public.stores on delete cascade,
  inventory_id uuid references public.product_variants on delete set null,
  quantity integer not null check (quantity > 0),
  price numeric(14, 2) not null default 0,
  subtotal numeric(14, 2) not null default 0,
  items jsonb,
  quantity_returned integer not null default 0 check (quantity_returned >= 0),
  created_at timestamptz not null default now()
);
create index on public.sale_items (sale_id);
create index on public.sale_items (store_id, created_at desc);

create table public.online_orders (
  id uuid primary key default gen_random_uuid(),
  store_id uuid not null references public.stores on delete cascade,
  order_number text,
  customer_id uuid,
  customer_name text,
  customer_email text,
  total_amount numeric(14, 2) not null default 0,
  discount_amount numeric(14, 2) not null default 0,
  order_status text not null default 'pending'
    check (order_status in ('pending', 'confirmed', 'processing', 'shipped', 'delivered',
                            'cancelled', 'completed')),
  payment_status text not null default 'pending'
    check (payment_status in ('pending', 'failed', 'paid', 'refunded', 'partially_refunded')),
  paid_at timestamptz,
  payment_method text,
  fulfillment_method text,
  shipping_address jsonb,
  billing_address jsonb,
  shipping_metadata jsonb,
  tracking_number text,
  notes text,
  attribution jsonb,
  source_channel text,
  marketplace_order_group_id uuid,
  tax_source text,
  tax_engine text,
  idempotency_key text,
  environment text not null default 'production',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index on public.online_orders (store_id, created_at desc);

create table public.online_order_items (
  id uuid primary key default gen_random_uuid(),
  order_id uuid not null references public.online_orders on delete cascade,
  store_id uuid not null references public.stores on delete cascade,
  product_id uuid references public.products on delete set null,
  variant_id uuid references public.product_variants on delete set null,
  product_name text,
  product_sku text,
  quantity integer not null check (quantity > 0),
  unit_price numeric(14, 2) not null default 0,
  total_price numeric(14, 2) not null default 0,
  fulfilment_kind text not null default 'shipped',
  environment text not null default 'production',
  created_at timestamptz not null default now()
);
create index on public.online_order_items (order_id);
create index on public.online_order_items (store_id, created_at);

call app.scope_to_store('public.sales', 'manage_sales');
call app.scope_to_store('public.sale_items', 'manage_sales');
call app.scope_to_store('public.online_orders', 'manage_ecommerce');
call app.scope_to_store('public.online_order_items', 'manage_ecommerce');
revoke insert, update, delete on public.sales, public.sale_items from authenticated;

-- The accounting state of a new row is always the start: "pending", no retries, no error.
create function app.start_accounting_state() returns trigger
language plpgsql as $$
begin
  new.accounting_status := 'pending';
  new.accounting_retry_count := 0;
  new.last_accounting_error := null;
  new.last_retry_at := null;
  new.accounting_completed_at := null;
  return new;
end
$$;

-- Whether the row's revenue entry is in the journal (or there is no revenue to post: a sale
-- of nothing, an order of a marketplace group, whose revenue the marketplace posts).
create function app.revenue_posted(p_table text, p_row jsonb) returns boolean
language sql stable security definer set search_path = pg_catalog as $$
  select case
    when p_table = 'sales' and coalesce((p_row ->> 'total')::numeric, 0) = 0
         and coalesce((p_row ->> 'subtotal_before_tax')::numeric, 0) = 0 then true
    when p_table = 'online_orders' and p_row ->> 'marketplace_order_group_id' is not null then true
    else exists (select 1 from public.journal_entries
                 where store_id = (p_row ->> 'store_id')::uuid
                   and reference_type = case p_table when 'sales' then 'SALE'
                                                     else 'ONLINE_ORDER' end
                   and reference_id = p_row ->> 'id')
  end
$$;
grant execute on function app.revenue_posted to authenticated;

-- A request's change of the accounting state must be one of the worker's steps:
--   claim     pending or failed → processing (or a claim left "processing" for 10 minutes
--             by a run that was cut off), nothing else changed;
--   complete  processing → complete, once the revenue entry is in the journal;
--   failure   processing → pending (or failed, at the tenth failure) with one more retry;
--   retry     any → pending with no retries and no error, with view_accounting.
-- Other columns change only with the table's write permission. Trusted procedures pass.
create function app.guard_accounting_state() returns trigger
language plpgsql set search_path = pg_catalog as $$
declare
  state_columns constant text[] := array['accounting_status', 'accounting_retry_count',
                                         'last_accounting_error', 'last_retry_at',
                                         'accounting_completed_at', 'updated_at'];
  write_permission text := case tg_table_name when 'sales' then 'manage_sales'
                                              else 'manage_ecommerce' end;
  step_taken boolean;
begin
  if current_user not in ('anon', 'authenticated') then
    return new;
  end if;
  if (to_jsonb(new) - state_columns) is distinct from (to_jsonb(old) - state_columns)
     and (tg_table_name = 'sales' or not app.has_permission(old.store_id, write_permission)) then
    raise exception 'not authorized: only the accounting state of this row may change'
      using errcode = '42501';
  end if;
  if (new.accounting_status, new.accounting_retry_count, new.last_accounting_error,
      new.last_retry_at, new.accounting_completed_at)
     is not distinct from
     (old.accounting_status, old.accounting_retry_count, old.last_accounting_error,
      old.last_retry_at, old.accounting_completed_at) then
    return new;
  end if;
  step_taken := case
    when new.accounting_status = 'processing' then
      (old.accounting_status in ('pending', 'failed')
       or (old.accounting_status = 'processing' and old.updated_at < now() - interval '10 minutes'))
      and new.accounting_retry_count = old.accounting_retry_count
      and new.last_accounting_error is not distinct from old.last_accounting_error
      and new.last_retry_at is not distinct from old.last_retry_at
      and new.accounting_completed_at is not distinct from old.accounting_completed_at
    when new.accounting_status = 'complete' then
      old.accounting_status = 'processing'
      and new.accounting_retry_count = old.accounting_retry_count
      and new.last_retry_at is not distinct from old.last_retry_at
      and new.last_accounting_error is null
      and new.accounting_completed_at is not null
    else false
  end
  or (old.accounting_status = 'processing'
      and new.accounting_retry_count = old.accounting_retry_count + 1
      and new.accounting_status = case when new.accounting_retry_count >= 10 then 'failed'
                                       else 'pending' end
      and new.last_retry_at is not null
      and new.accounting_completed_at is not distinct from old.accounting_completed_at)
  or (new.accounting_status = 'pending' and new.accounting_retry_count = 0
      and new.last_accounting_error is null
      and app.has_permission(old.store_id, 'view_accounting'));
  if not step_taken then
    raise exception 'invalid_status'
      using errcode = 'P0001',
            detail = format('The accounting state cannot go from %s (%s retries) to %s (%s).',
                            old.accounting_status, old.accounting_retry_count,
                            new.accounting_status, new.accounting_retry_count);
  end if;
  if new.accounting_status = 'complete' then
    if not app.revenue_posted(tg_table_name, to_jsonb(new)) then
      raise exception 'invalid_status'
        using errcode = 'P0001',
              detail = 'A row is complete only once its revenue entry is in the journal.';
    end if;
  end if;
  return new;
end
$$;

-- Both tables: the accounting state with its guards. The worker runs in every member's app, so
-- any member reaches a row's accounting state (the guard keeps everything else as it was and
-- the state on the worker's steps).
do $$
declare
  name text;
begin
  foreach name in array array['sales', 'online_orders'] loop
    execute format($ddl$
      alter table public.%1$I
        add column accounting_status text not null default 'pending'
          check (accounting_status in ('pending', 'processing', 'complete', 'failed')),
        add column accounting_retry_count integer not null default 0
          check (accounting_retry_count between 0 and 10),
        add column last_accounting_error text,
        add column last_retry_at timestamptz,
        add column accounting_completed_at timestamptz;
      create index on public.%1$I (store_id, accounting_status, created_at);
      create policy accounting_update on public.%1$I for update to authenticated
        using (store_id = any ((select app.caller_stores())::uuid[]))
        with check (store_id = any ((select app.caller_stores())::uuid[]));
      create trigger touch before update on public.%1$I
        for each row execute function app.touch_updated_at();
      create trigger start_accounting_state before insert on public.%1$I
        for each row execute function app.start_accounting_state();
      create trigger guard_accounting_state before update on public.%1$I
        for each row execute function app.guard_accounting_state();
    $ddl$, name);
  end loop;
end
$$;
-- Of a sale, a member writes the accounting state only.
grant update (accounting_status, accounting_retry_count, last_accounting_error, last_retry_at,
              accounting_completed_at, updated_at)
  on public.sales to authenticated;
