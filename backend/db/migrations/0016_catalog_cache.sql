-- The flat per-variant catalogue views and the resources the catalog cache service answers.
-- The views run with the reader's rights (security_invoker), so a member sees only the rows
-- of the stores row-level security lets them reach.

create view public.inventory_view with (security_invoker = true) as
select
  p.id,
  p.id as product_id,
  v.id as variant_id,
  p.store_id,
  p.name,
  case when p.has_variants then v.name end as variant_name,
  v.sku,
  v.barcode,
  v.barcode_type,
  v.tracking_mode,
  v.variant_attributes,
  v.is_default,
  v.condition,
  v.price,
  v.cost_price,
  v.online_price,
  v.online_sale_price,
  v.online_price as online_price_override,
  v.online_sale_price as online_sale_price_override,
  coalesce(v.online_price, v.price) as effective_online_price,
  v.price as selling_price,
  coalesce(t.stock, 0) as stock,
  coalesce(t.threshold, 0) as threshold,
  p.category_id,
  c.name as category_name,
  p.subcategory_id,
  p.brand,
  p.description,
  p.has_variants,
  null::text as product_group,
  p.is_active,
  v.is_active as variant_is_active,
  p.is_online_enabled,
  p.featured,
  coalesce(v.image, p.image) as primary_media_url,
  p.image,
  coalesce(v.fulfilment_kind, p.fulfilment_kind) as fulfilment_kind,
  p.deleted_at,
  v.deleted_at as variant_deleted_at,
  p.created_at
from public.products p
join public.product_variants v on v.product_id = p.id
left join public.inventory_tracking t on t.variant_id = v.id
left join public.categories c on c.id = p.category_id;

create view public.online_inventory_view with (security_invoker = true) as
select product_id, variant_id, store_id, name, variant_name, sku, price, effective_online_price,
       image, primary_media_url, category_id, category_name, stock, fulfilment_kind
from public.inventory_view
where is_online_enabled and is_active and variant_is_active and deleted_at is null
  and variant_deleted_at is null;

grant select on public.inventory_view, public.online_inventory_view to authenticated;

-- The rows of a store's table that may not exist yet in this schema (later migrations add
-- them); a missing table answers an empty list.
create function app.store_rows(p_table text, p_store uuid, p_order text) returns jsonb
language plpgsql stable as $$
declare
  rows jsonb;
begin
  if to_regclass('public.' || p_table) is null then
    return '[]';
  end if;
  execute format('select coalesce(jsonb_agg(to_jsonb(t) order by t.%I), ''[]'') '
                 'from public.%I t where t.store_id = $1', p_order, p_table)
    into rows using p_store;
  return rows;
end
$$;

-- One catalog cache resource of a store, built with the caller's rights.
create function app.catalog_resource(p_store uuid, p_resource text) returns jsonb
language plpgsql stable as $$
declare
  rows jsonb;
begin
  case p_resource
    when 'products' then
      select coalesce(jsonb_agg(to_jsonb(i) order by i.name, i.sku), '[]') into rows
      from public.inventory_view i
      where i.store_id = p_store and i.is_active and i.variant_is_active
        and i.deleted_at is null and i.variant_deleted_at is null;
    when 'products_online' then
      select coalesce(jsonb_agg(to_jsonb(o) order by o.name, o.sku), '[]') into rows
      from public.online_inventory_view o where o.store_id = p_store;
    when 'categories' then
      select coalesce(jsonb_agg(to_jsonb(c) order by c.name), '[]') into rows
      from public.categories c where c.store_id = p_store and c.deleted_at is null;
    when 'subcategories' then
      rows := app.store_rows('subcategories', p_store, 'name');
    when 'specifications' then
      rows := app.store_rows('specification_templates', p_store, 'name');
    when 'currencies' then
      rows := app.store_rows('store_currencies', p_store, 'currency_code');
    when 'default_currency' then
      rows := (select coalesce(jsonb_agg(c), '[]')
               from jsonb_array_elements(app.store_rows('store_currencies', p_store,
                                                        'currency_code')) c
               where (c ->> 'is_default')::boolean);
      if rows = '[]' then
        select coalesce(jsonb_agg(jsonb_build_object('store_id', s.id, 'currency_code',
                                                     s.currency, 'is_default', true)), '[]')
          into rows
        from public.stores s where s.id = p_store;
      end if;
    else
      raise exception 'unknown catalog resource %', p_resource using errcode = '22023';
  end case;
  return rows;
end
$$;
