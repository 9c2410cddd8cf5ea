-- Product writes as single transactions: a product with its variants, their stock rows and
-- their units; delivery settings; the products sold without stock tracking; archiving and
-- restoring products and variants. Everything runs with the caller's rights, so row-level
-- security and the inventory permission apply to every row written.

-- Raises unless the caller may change the store's catalogue.
create function app.require_inventory_manager(p_store_id uuid) returns void
language plpgsql stable as $$
begin
  perform app.require_store_access(p_store_id);
  if not app.has_permission(p_store_id, 'manage_inventory') then
    raise exception 'not authorized to manage the inventory of store %', p_store_id
      using errcode = '42501';
  end if;
end
$$;

-- A money field of a payload: absent or null gives p_default; anything but a number of at
-- least 0 is refused (22023) naming the field, never echoing the value.
create function app.payload_amount(p_payload jsonb, p_key text, p_label text,
                                   p_default numeric) returns numeric
language plpgsql immutable as $$
declare
  amount numeric;
begin
  if p_payload -> p_key is null or jsonb_typeof(p_payload -> p_key) = 'null' then
    return p_default;
  end if;
  if jsonb_typeof(p_payload -> p_key) <> 'number' then
    raise exception '%: % must be a number', p_label, p_key using errcode = '22023';
  end if;
  amount := (p_payload ->> p_key)::numeric;
  if amount < 0 or amount >= 1e12 then
    raise exception '%: % must be from 0 to 999,999,999,999', p_label, p_key
      using errcode = '22023';
  end if;
  return amount;
end
$$;

-- A whole count of a payload (stock, threshold): absent or null gives p_default.
create function app.payload_count(p_payload jsonb, p_key text, p_label text,
                                  p_default integer) returns integer
language plpgsql immutable as $$
declare
  amount numeric := app.payload_amount(p_payload, p_key, p_label, p_default);
begin
  if amount is not null and (amount <> trunc(amount) or amount > 2147483647) then
    raise exception '%: % must be a whole number', p_label, p_key using errcode = '22023';
  end if;
  return amount::integer;
end
$$;

-- A text field of a payload: absent, null or blank gives null; anything but a string is refused.
create function app.payload_text(p_payload jsonb, p_key text, p_label text) returns text
language plpgsql immutable as $$
begin
  if p_payload -> p_key is null or jsonb_typeof(p_payload -> p_key) = 'null' then
    return null;
  end if;
  if jsonb_typeof(p_payload -> p_key) <> 'string' then
    raise exception '%: % must be text', p_label, p_key using errcode = '22023';
  end if;
  return nullif(btrim(p_payload ->> p_key), '');
end
$$;

-- A uuid field of a payload (null when absent or blank).
create function app.payload_uuid(p_payload jsonb, p_key text, p_label text) returns uuid
language plpgsql immutable as $$
declare
  text_value text := app.payload_text(p_payload, p_key, p_label);
begin
  if text_value is null then
    return null;
  end if;
  if text_value !~* '^[0-9a-f]{8}-?([0-9a-f]{4}-?){3}[0-9a-f]{12}$' then
    raise exception '%: % must be an id', p_label, p_key using errcode = '22023';
  end if;
  return text_value::uuid;
end
$$;

-- A text array field of a payload; anything that is not an array is stored as null.
create function app.payload_text_array(p_payload jsonb, p_key text) returns text[]
language sql immutable as $$
  select case when jsonb_typeof(p_payload -> p_key) = 'array'
              then array(select jsonb_array_elements_text(p_payload -> p_key)) end
$$;

-- Writes the product columns present in p_product (all of them on create) and answers the
-- product id. The category must be one of the store's.
create function app.write_product(p_store_id uuid, p_product jsonb, p_variant_count integer,
                                  p_existing uuid) returns uuid
language plpgsql as $$
declare
  label constant text := 'Product';
  product_id uuid := p_existing;
  product_name text := app.payload_text(p_product, 'name', label);
  category uuid := app.payload_uuid(p_product, 'category_id', label);
begin
  if jsonb_typeof(p_product) is distinct from 'object' then
    raise exception 'p_product must be an object' using errcode = '22023';
  end if;
  if (p_existing is null or p_product ? 'name') and product_name is null then
    raise exception 'Product: name is required' using errcode = '22023';
  end if;
  if category is not null and not exists (select 1 from public.categories c
                                          where c.id = category and c.store_id = p_store_id) then
    raise exception 'Product: category_id names no category of this store'
      using errcode = '22023';
  end if;
  if p_product ? 'is_online_enabled'
     and jsonb_typeof(p_product -> 'is_online_enabled') not in ('boolean', 'null') then
    raise exception 'Product: is_online_enabled must be true or false' using errcode = '22023';
  end if;
  if p_product ? 'has_variants'
     and jsonb_typeof(p_product -> 'has_variants') not in ('boolean', 'null') then
    raise exception 'Product: has_variants must be true or false' using errcode = '22023';
  end if;
  if p_product ? 'description_blocks'
     and jsonb_typeof(p_product -> 'description_blocks') not in ('object', 'null') then
    raise exception 'Product: description_blocks must be an object' using errcode = '22023';
  end if;

  if product_id is null then
    insert into public.products (store_id, name, description, description_blocks, category_id,
                                 subcategory_id, image, brand, has_variants, seo_title,
                                 seo_description, seo_keywords, google_product_category,
                                 meta_product_category, tags)
    values (p_store_id, product_name, app.payload_text(p_product, 'description', label),
            nullif(p_product -> 'description_blocks', 'null'), category,
            app.payload_uuid(p_product, 'subcategory_id', label),
            app.payload_text(p_product, 'image', label),
            app.payload_text(p_product, 'brand', label), p_variant_count > 1,
            app.payload_text(p_product, 'seo_title', label),
            app.payload_text(p_product, 'seo_description', label),
            app.payload_text_array(p_product, 'seo_keywords'),
            app.payload_text(p_product, 'google_product_category', label),
            app.payload_text(p_product, 'meta_product_category', label),
            app.payload_text_array(p_product, 'tags'))
    returning id into product_id;
  else
    update public.products p set
      name = case when p_product ? 'name' then product_name else p.name end,
      description = case when p_product ? 'description'
                         then app.payload_text(p_product, 'description', label)
                         else p.description end,
      description_blocks = case when p_product ? 'description_blocks'
                                then nullif(p_product -> 'description_blocks', 'null')
                                else p.description_blocks end,
      category_id = case when p_product ? 'category_id' then category else p.category_id end,
      subcategory_id = case when p_product ? 'subcategory_id'
                            then app.payload_uuid(p_product, 'subcategory_id', label)
                            else p.subcategory_id end,
      image = case when p_product ? 'image' then app.payload_text(p_product, 'image', label)
                   else p.image end,
      brand = case when p_product ? 'brand' then app.payload_text(p_product, 'brand', label)
                   else p.brand end,
      has_variants = case when jsonb_typeof(p_product -> 'has_variants') = 'boolean'
                          then (p_product ->> 'has_variants')::boolean else p.has_variants end,
      seo_title = case when p_product ? 'seo_title'
                       then app.payload_text(p_product, 'seo_title', label) else p.seo_title end,
      seo_description = case when p_product ? 'seo_description'
                             then app.payload_text(p_product, 'seo_description', label)
                             else p.seo_description end,
      seo_keywords = case when p_product ? 'seo_keywords'
                          then app.payload_text_array(p_product, 'seo_keywords')
                          else p.seo_keywords end,
      google_product_category = case when p_product ? 'google_product_category'
                                     then app.payload_text(p_product, 'google_product_category',
                                                           label)
                                     else p.google_product_category end,
      meta_product_category = case when p_product ? 'meta_product_category'
                                   then app.payload_text(p_product, 'meta_product_category',
                                                         label)
                                   else p.meta_product_category end,
      tags = case when p_product ? 'tags' then app.payload_text_array(p_product, 'tags')
                  else p.tags end
    where p.id = product_id and p.store_id = p_store_id and p.deleted_at is null;
    if not found then
      raise exception 'No product found for id % in this store', product_id
        using errcode = '22023';
    end if;
  end if;
  -- Online sale is checked last, once the variants are written (see the callers).
  return product_id;
end
$$;

-- Writes one variant of p_variants (position p_position, counted from 1): its row, its stock
-- row and the units named in scanned_barcodes. With an id it updates that variant, which must
-- be a live variant of the product; the columns absent from the payload stay as they are.
create function app.write_variant(p_store_id uuid, p_product_id uuid, p_position integer,
                                  p_variant jsonb) returns uuid
language plpgsql as $$
declare
  label text := format('Variant %s', p_position);
  written_id uuid;
  existing public.product_variants;
  variant_sku text;
  kept_online_price numeric;
  kept_online_sale_price numeric;
  tracking text;
  units jsonb := coalesce(p_variant -> 'scanned_barcodes', '[]');
begin
  if jsonb_typeof(p_variant) is distinct from 'object' then
    raise exception '%: must be an object', label using errcode = '22023';
  end if;
  written_id := app.payload_uuid(p_variant, 'id', label);
  if written_id is not null then
    select * into existing from public.product_variants v
    where v.id = written_id and v.store_id = p_store_id and v.product_id = p_product_id
      and v.deleted_at is null;
    if not found then
      raise exception 'No product variant found for id % in this store (was a product id passed instead of a variant id?)',
        written_id using errcode = '22023';
    end if;
  end if;
  variant_sku := app.payload_text(p_variant, 'sku', label);
  if (existing.id is null or p_variant ? 'sku') and variant_sku is null then
    raise exception '%: sku is required', label using errcode = '22023';
  end if;
  if existing.id is null and not p_variant ? 'price' then
    raise exception '%: price is required', label using errcode = '22023';
  end if;
  -- Online prices are kept only above 0; otherwise the variant sells online at its price.
  kept_online_price := nullif(app.payload_amount(p_variant, 'online_price', label, 0), 0);
  kept_online_sale_price := nullif(app.payload_amount(p_variant, 'online_sale_price', label, 0),
                                   0);
  tracking := coalesce(app.payload_text(p_variant, 'tracking_mode', label),
                       existing.tracking_mode, 'quantity');
  if jsonb_typeof(units) <> 'array'
     or exists (select 1 from jsonb_array_elements(units) u where jsonb_typeof(u) <> 'string') then
    raise exception '%: scanned_barcodes must be a list of barcodes', label
      using errcode = '22023';
  end if;
  if jsonb_array_length(units) > 0 and tracking <> 'barcode' then
    raise exception '%: scanned_barcodes are only for barcode-tracked variants', label
      using errcode = '22023';
  end if;
  if jsonb_typeof(p_variant -> 'variant_attributes') not in ('object', 'null') then
    raise exception '%: variant_attributes must be an object', label using errcode = '22023';
  end if;

  if existing.id is null then
    insert into public.product_variants (
      product_id, store_id, sku, name, price, cost_price, online_price, online_sale_price,
      variant_attributes, image, is_default, is_active, barcode, barcode_type, tracking_mode,
      gtin, mpn, condition, weight_grams, dimensions_cm)
    values (
      p_product_id, p_store_id, variant_sku, app.payload_text(p_variant, 'name', label),
      app.payload_amount(p_variant, 'price', label, null),
      app.payload_amount(p_variant, 'cost_price', label, 0), kept_online_price,
      kept_online_sale_price,
      coalesce(nullif(p_variant -> 'variant_attributes', 'null'), '{}'),
      app.payload_text(p_variant, 'image', label),
      coalesce((p_variant ->> 'is_default')::boolean, p_position = 1),
      coalesce((p_variant ->> 'is_active')::boolean, true),
      app.payload_text(p_variant, 'barcode', label),
      coalesce(app.payload_text(p_variant, 'barcode_type', label), 'CODE128'), tracking,
      app.payload_text(p_variant, 'gtin', label), app.payload_text(p_variant, 'mpn', label),
      app.payload_text(p_variant, 'condition', label),
      round(app.payload_amount(p_variant, 'weight_grams', label, null)),
      nullif(p_variant -> 'dimensions_cm', 'null'))
    returning id into written_id;
    insert into public.inventory_tracking (variant_id, store_id, stock, threshold)
    values (written_id, p_store_id, app.payload_count(p_variant, 'stock', label, 0),
            app.payload_count(p_variant, 'threshold', label, 0));
  else
    update public.product_variants v set
      sku = case when p_variant ? 'sku' then variant_sku else v.sku end,
      name = case when p_variant ? 'name' then app.payload_text(p_variant, 'name', label)
                  else v.name end,
      price = coalesce(app.payload_amount(p_variant, 'price', label, null), v.price),
      cost_price = coalesce(app.payload_amount(p_variant, 'cost_price', label, null),
                            v.cost_price),
      online_price = case when p_variant ? 'online_price' then kept_online_price
                          else v.online_price end,
      online_sale_price = case when p_variant ? 'online_sale_price'
                               then kept_online_sale_price else v.online_sale_price end,
      variant_attributes = case when p_variant ? 'variant_attributes'
                                then coalesce(nullif(p_variant -> 'variant_attributes', 'null'),
                                              '{}')
                                else v.variant_attributes end,
      image = case when p_variant ? 'image' then app.payload_text(p_variant, 'image', label)
                   else v.image end,
      is_default = coalesce((p_variant ->> 'is_default')::boolean, v.is_default),
      is_active = coalesce((p_variant ->> 'is_active')::boolean, v.is_active),
      barcode = case when p_variant ? 'barcode' then app.payload_text(p_variant, 'barcode', label)
                     else v.barcode end,
      barcode_type = coalesce(app.payload_text(p_variant, 'barcode_type', label),
                              v.barcode_type),
      tracking_mode = tracking,
      gtin = case when p_variant ? 'gtin' then app.payload_text(p_variant, 'gtin', label)
                  else v.gtin end,
      mpn = case when p_variant ? 'mpn' then app.payload_text(p_variant, 'mpn', label)
                 else v.mpn end,
      condition = case when p_variant ? 'condition'
                       then app.payload_text(p_variant, 'condition', label)
                       else v.condition end,
      weight_grams = case when p_variant ? 'weight_grams'
                          then round(app.payload_amount(p_variant, 'weight_grams', label, null))
                          else v.weight_grams end,
      dimensions_cm = case when p_variant ? 'dimensions_cm'
                           then nullif(p_variant -> 'dimensions_cm', 'null')
                           else v.dimensions_cm end
    where v.id = written_id;
    if p_variant ? 'stock' or p_variant ? 'threshold' then
      insert into public.inventory_tracking (variant_id, store_id, stock, threshold)
      values (written_id, p_store_id,
              coalesce(app.payload_count(p_variant, 'stock', label, null), 0),
              coalesce(app.payload_count(p_variant, 'threshold', label, null), 0))
      on conflict (variant_id) do update set
        stock = coalesce(app.payload_count(p_variant, 'stock', label, null),
                         public.inventory_tracking.stock),
        threshold = coalesce(app.payload_count(p_variant, 'threshold', label, null),
                             public.inventory_tracking.threshold);
    end if;
  end if;
  insert into public.barcode_inventory (barcode, variant_id, store_id, status)
  select btrim(code), written_id, p_store_id, 'available'
  from jsonb_array_elements_text(units) code;
  return written_id;
end
$$;

-- Refuses online sale of the product when a live variant would sell at 0 or less.
create function app.check_product_online(p_product_id uuid) returns void
language plpgsql as $$
begin
  if exists (select 1 from public.products p
             join public.product_variants v on v.product_id = p.id
             where p.id = p_product_id and p.is_online_enabled and v.is_active
               and v.deleted_at is null and coalesce(v.online_price, v.price) <= 0) then
    raise exception 'cannot sell online with a zero or negative price'
      using errcode = '23514', hint = 'check_violation';
  end if;
end
$$;

-- Writes the product and its variants; answers {product_id, variant_ids} with the ids in the
-- order of p_variants.
create function app.write_product_with_variants(p_store_id uuid, p_product jsonb,
                                                p_variants jsonb, p_existing uuid) returns jsonb
language plpgsql as $$
declare
  product_id uuid;
  variant_ids uuid[] := '{}';
  variant jsonb;
  position integer := 0;
begin
  perform app.require_inventory_manager(p_store_id);
  if jsonb_typeof(p_variants) is distinct from 'array' then
    raise exception 'p_variants must be a list' using errcode = '22023';
  end if;
  if p_existing is null and jsonb_array_length(p_variants) = 0 then
    raise exception 'A product needs at least one variant' using errcode = '22023';
  end if;
  product_id := app.write_product(p_store_id, p_product, jsonb_array_length(p_variants),
                                  p_existing);
  for variant in select value from jsonb_array_elements(p_variants) loop
    position := position + 1;
    variant_ids := variant_ids || app.write_variant(p_store_id, product_id, position, variant);
  end loop;
  -- Online sale is decided after the variants' prices are in.
  if p_existing is null and jsonb_typeof(p_product -> 'is_online_enabled') = 'boolean'
     or p_existing is not null and p_product ? 'is_online_enabled' then
    update public.products set is_online_enabled
      = coalesce((p_product ->> 'is_online_enabled')::boolean, false)
    where id = product_id;
  end if;
  perform app.check_product_online(product_id);
  return jsonb_build_object('product_id', product_id, 'variant_ids', to_jsonb(variant_ids));
end
$$;

create function public.create_product_with_variants(p_store_id uuid, p_product jsonb,
                                                    p_variants jsonb) returns jsonb
language sql as $$
  select app.write_product_with_variants(p_store_id, p_product, p_variants, null)
$$;

create function public.update_product_with_variants(p_store_id uuid, p_product jsonb,
                                                    p_variants jsonb) returns jsonb
language plpgsql as $$
declare
  product_id uuid;
begin
  product_id := app.payload_uuid(p_product, 'id', 'Product');
  if product_id is null then
    raise exception 'Product: id is required' using errcode = '22023';
  end if;
  return app.write_product_with_variants(p_store_id, p_product, coalesce(p_variants, '[]'),
                                         product_id);
end
$$;

-- Delivery settings of a product and of its variants (a variant's null kind inherits the
-- product's). Answers {product_id}.
create function public.product_fulfilment_set(p_store_id uuid, p_product_id uuid, p_kind text,
                                              p_config jsonb, p_variants jsonb) returns jsonb
language plpgsql as $$
declare
  kinds constant text[] := array['shipped', 'digital', 'code', 'event_ticket', 'service'];
  entry jsonb;
  variant_id uuid;
begin
  perform app.require_inventory_manager(p_store_id);
  if p_kind is not null and not p_kind = any(kinds) then
    raise exception 'Unknown delivery kind' using errcode = '22023';
  end if;
  if jsonb_typeof(coalesce(p_config, '{}')) <> 'object'
     or jsonb_typeof(coalesce(p_variants, '[]')) <> 'array' then
    raise exception 'p_config must be an object and p_variants a list' using errcode = '22023';
  end if;
  update public.products set fulfilment_kind = coalesce(p_kind, 'shipped'),
                             fulfilment_config = coalesce(p_config, '{}')
  where id = p_product_id and store_id = p_store_id and deleted_at is null;
  if not found then
    raise exception 'No product found for id % in this store', p_product_id
      using errcode = '22023';
  end if;
  for entry in select value from jsonb_array_elements(coalesce(p_variants, '[]')) loop
    variant_id := app.payload_uuid(entry, 'variant_id', 'Variant');
    if app.payload_text(entry, 'fulfilment_kind', 'Variant') is not null
       and not app.payload_text(entry, 'fulfilment_kind', 'Variant') = any(kinds) then
      raise exception 'Unknown delivery kind' using errcode = '22023';
    end if;
    if jsonb_typeof(entry -> 'fulfilment_config') not in ('object', 'null') then
      raise exception 'Variant: fulfilment_config must be an object' using errcode = '22023';
    end if;
    update public.product_variants
    set fulfilment_kind = app.payload_text(entry, 'fulfilment_kind', 'Variant'),
        fulfilment_config = coalesce(nullif(entry -> 'fulfilment_config', 'null'), '{}')
    where id = variant_id and product_id = p_product_id and store_id = p_store_id;
    if not found then
      raise exception 'No product variant found for id % in this store (was a product id passed instead of a variant id?)',
        variant_id using errcode = '22023';
    end if;
  end loop;
  return jsonb_build_object('product_id', p_product_id);
end
$$;

-- The store's products that sell without a stock limit: downloads and services, unless their
-- delivery settings ask to track stock, and any product whose settings say not to. Each comes
-- with the units sold today (the store's calendar day).
create function public.untracked_products_sold_today(p_store_id uuid)
returns table (product_id uuid, sold_today integer)
language plpgsql stable as $$
declare
  day_start timestamptz;
begin
  perform app.require_store_access(p_store_id);
  select date_trunc('day', now() at time zone s.timezone) at time zone s.timezone
    into day_start from public.stores s where s.id = p_store_id;
  return query
  select p.id, coalesce((select sum(i.quantity)::integer
                         from public.sale_items i
                         join public.product_variants v on v.id = i.inventory_id
                         where v.product_id = p.id and i.store_id = p_store_id
                           and i.created_at >= day_start), 0)
  from public.products p
  where p.store_id = p_store_id and p.deleted_at is null
    and case when jsonb_typeof(p.fulfilment_config -> 'track_stock') = 'boolean'
             then not (p.fulfilment_config ->> 'track_stock')::boolean
             else p.fulfilment_kind in ('digital', 'service') end;
end
$$;

-- Brings an archived row back within 90 days of its deletion. A product or variant whose SKU
-- a live variant of the same store now uses stays archived (reason "sku_in_use", with the sku).
create or replace function public.restore_row(p_table text, p_store_id uuid, p_id uuid)
returns jsonb
language plpgsql as $$
declare
  deleted timestamptz;
  clash text;
  detail text;
begin
  if not app.is_archivable(p_table) then
    return jsonb_build_object('ok', false, 'reason', 'unsupported_table');
  end if;
  perform app.require_store_access(p_store_id);
  execute format('select deleted_at from public.%I where id = $1 and store_id = $2', p_table)
    into deleted using p_id, p_store_id;
  if deleted is null then
    return jsonb_build_object('ok', false, 'reason', 'not_found');
  end if;
  if deleted < now() - interval '90 days' then
    return jsonb_build_object('ok', false, 'reason', 'expired');
  end if;
  if p_table = 'product_variants' and exists (
      select 1 from public.product_variants v join public.products p on p.id = v.product_id
      where v.id = p_id and p.deleted_at is not null) then
    return jsonb_build_object('ok', false, 'reason', 'product_archived');
  end if;
  if p_table in ('products', 'product_variants') then
    -- The variants that come back: the product's archived with it, or the one variant.
    select mine.sku into clash
    from public.product_variants mine
    join public.product_variants live
      on live.store_id = mine.store_id and live.sku = mine.sku and live.deleted_at is null
    where mine.store_id = p_store_id and mine.deleted_at = deleted
      and (p_table = 'products' and mine.product_id = p_id
           or p_table = 'product_variants' and mine.id = p_id)
    order by mine.sku
    limit 1;
    if clash is not null then
      return jsonb_build_object('ok', false, 'reason', 'sku_in_use', 'sku', clash);
    end if;
  end if;
  begin
    execute format('update public.%I set deleted_at = null where id = $1 and store_id = $2',
                   p_table)
      using p_id, p_store_id;
  exception when unique_violation then
    -- A SKU taken since the check above (a concurrent write); the detail reads
    -- "Key (store_id, sku)=(store, SKU) already exists."
    get stacked diagnostics detail = pg_exception_detail;
    return jsonb_build_object('ok', false, 'reason', 'sku_in_use', 'sku',
                              substring(detail from '=\([^,]*, (.*)\) already exists'));
  end;
  return jsonb_build_object('ok', true, 'reason', null);
end
$$;

do $$
declare
  name text;
begin
  foreach name in array array['create_product_with_variants', 'update_product_with_variants',
                              'product_fulfilment_set', 'untracked_products_sold_today'] loop
    execute format('revoke execute on function public.%I from public', name);
    execute format('grant execute on function public.%I to authenticated', name);
  end loop;
end
$$;
grant execute on function app.require_inventory_manager, app.payload_amount, app.payload_count,
  app.payload_text, app.payload_uuid, app.payload_text_array, app.write_product,
  app.write_variant, app.check_product_online, app.write_product_with_variants to authenticated;
