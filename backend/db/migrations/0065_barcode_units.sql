-- SKUs unique within a store among live variants; barcode-tracked units, whose available count
-- is the variant's stock; archiving a product archives its live variants with it.

-- A unique index rather than a constraint, so an archived variant's SKU is free again; the
-- index keeps the name the client looks for in a clash ("product_variants_sku_key"), and
-- being per store, no store can see or block another's SKUs.
alter table public.product_variants drop constraint product_variants_sku_key;
create unique index product_variants_sku_key on public.product_variants (store_id, sku)
  where deleted_at is null;
alter table public.product_variants
  add constraint product_variants_sku_present check (btrim(sku) <> '' and length(sku) <= 120);

create table public.barcode_inventory (
  id uuid primary key default gen_random_uuid(),
  barcode text not null
    check (length(barcode) between 1 and 128 and barcode = btrim(barcode)
           and barcode !~ '[[:cntrl:]]'),
  variant_id uuid not null references public.product_variants on delete cascade,
  store_id uuid not null references public.stores on delete cascade,
  status text not null default 'available'
    check (status in ('available', 'sold', 'returned', 'damaged')),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint barcode_inventory_store_id_barcode_key unique (store_id, barcode)
);
create index on public.barcode_inventory (variant_id, created_at);
call app.scope_to_store('public.barcode_inventory', 'manage_inventory');
create trigger touch before update on public.barcode_inventory
  for each row execute function app.touch_updated_at();

-- A unit belongs to a barcode-tracked variant of its own store.
create function app.check_barcode_unit() returns trigger
language plpgsql as $$
begin
  if not exists (select 1 from public.product_variants v
                 where v.id = new.variant_id and v.store_id = new.store_id
                   and v.tracking_mode = 'barcode') then
    raise exception 'Barcode units belong to a barcode-tracked variant of the same store'
      using errcode = '23514';
  end if;
  return new;
end
$$;
create trigger check_unit before insert or update of variant_id, store_id
  on public.barcode_inventory for each row execute function app.check_barcode_unit();

-- The number of available units of a variant. Runs with the owner's rights: a unit sold by a
-- cashier changes the stock row, which only inventory managers may write.
create function app.available_units(p_variant uuid) returns integer
language sql stable security definer set search_path = pg_catalog as $$
  select count(*)::integer from public.barcode_inventory
  where variant_id = p_variant and status = 'available'
$$;

-- Writes a barcode-tracked variant's stock row from its units.
create function app.sync_unit_stock(p_variant uuid) returns void
language plpgsql security definer set search_path = pg_catalog as $$
begin
  insert into public.inventory_tracking (variant_id, store_id, stock)
  select v.id, v.store_id, app.available_units(v.id)
  from public.product_variants v where v.id = p_variant and v.tracking_mode = 'barcode'
  on conflict (variant_id) do update set stock = excluded.stock
    where public.inventory_tracking.stock is distinct from excluded.stock;
end
$$;

create function app.units_changed() returns trigger
language plpgsql as $$
begin
  if tg_op in ('UPDATE', 'DELETE') then
    perform app.sync_unit_stock(old.variant_id);
  end if;
  if tg_op in ('INSERT', 'UPDATE') and (tg_op = 'INSERT' or new.variant_id <> old.variant_id) then
    perform app.sync_unit_stock(new.variant_id);
  end if;
  return null;
end
$$;
create trigger units_changed after insert or update of status, variant_id or delete
  on public.barcode_inventory for each row execute function app.units_changed();

-- Whatever a writer sends, a barcode-tracked variant's stock is its available units.
create function app.stock_from_units() returns trigger
language plpgsql as $$
begin
  if exists (select 1 from public.product_variants v
             where v.id = new.variant_id and v.tracking_mode = 'barcode') then
    new.stock := app.available_units(new.variant_id);
  end if;
  return new;
end
$$;
create trigger stock_from_units before insert or update on public.inventory_tracking
  for each row execute function app.stock_from_units();

alter table public.inventory_tracking
  add constraint inventory_tracking_stock_not_negative check (stock >= 0),
  add constraint inventory_tracking_threshold_not_negative check (threshold >= 0);

-- Switching tracking: to "barcode" drops the lookup barcode (each unit has its own); to
-- "quantity" removes every unit of the variant, whatever its status.
create function app.tracking_switched() returns trigger
language plpgsql as $$
begin
  if new.tracking_mode = 'barcode' then
    new.barcode := null;
  end if;
  return new;
end
$$;
create trigger tracking_switched before insert or update of tracking_mode, barcode
  on public.product_variants for each row execute function app.tracking_switched();

create function app.tracking_switched_after() returns trigger
language plpgsql as $$
begin
  if old.tracking_mode = 'barcode' and new.tracking_mode = 'quantity' then
    delete from public.barcode_inventory where variant_id = new.id;
  elsif new.tracking_mode = 'barcode' and old.tracking_mode = 'quantity' then
    perform app.sync_unit_stock(new.id);
  end if;
  return null;
end
$$;
create trigger tracking_switched_after after update of tracking_mode on public.product_variants
  for each row execute function app.tracking_switched_after();

-- Archiving a product archives its live variants at the same instant, and bringing it back
-- brings back exactly those (a variant archived on its own before stays archived).
create function app.product_archive_follows() returns trigger
language plpgsql as $$
begin
  if old.deleted_at is null and new.deleted_at is not null then
    update public.product_variants set deleted_at = new.deleted_at
    where product_id = new.id and deleted_at is null;
  elsif old.deleted_at is not null and new.deleted_at is null then
    update public.product_variants set deleted_at = null
    where product_id = new.id and deleted_at = old.deleted_at;
  end if;
  return null;
end
$$;
create trigger archive_follows after update of deleted_at on public.products
  for each row execute function app.product_archive_follows();

-- The counter's flat per-variant rows of live variants (reports read stock and value here).
create view public.pos_inventory_view with (security_invoker = true) as
select variant_id as id, product_id, store_id, name, variant_name, sku,
       coalesce(primary_media_url, image) as image, price, online_price, online_sale_price,
       effective_online_price, selling_price, category_name, stock, threshold, is_default,
       tracking_mode, fulfilment_kind
from public.inventory_view
where is_active and variant_is_active and deleted_at is null and variant_deleted_at is null;
grant select on public.pos_inventory_view to authenticated;

grant execute on function app.available_units, app.sync_unit_stock to authenticated;

-- The storefront's rows say which variant is the product's default (a linked product shows it).
create or replace view public.online_inventory_view with (security_invoker = true) as
select product_id, variant_id, store_id, name, variant_name, sku, price, effective_online_price,
       image, primary_media_url, category_id, category_name, stock, fulfilment_kind, is_default
from public.inventory_view
where is_online_enabled and is_active and variant_is_active and deleted_at is null
  and variant_deleted_at is null;
