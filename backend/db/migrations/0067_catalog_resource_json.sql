-- The catalog cache's resources as json rather than jsonb: a store's whole catalogue is tens of
-- megabytes of rows, which json_agg writes out about twice as fast as jsonb_agg builds them, and
-- the rows are only ever sent as text.
drop function app.catalog_resource(uuid, text);

create function app.catalog_resource(p_store uuid, p_resource text) returns json
language plpgsql stable as $$
declare
  rows json;
begin
  case p_resource
    when 'products' then
      select coalesce(json_agg(i order by i.name, i.sku), '[]') into rows
      from public.inventory_view i
      where i.store_id = p_store and i.is_active and i.variant_is_active
        and i.deleted_at is null and i.variant_deleted_at is null;
    when 'products_online' then
      select coalesce(json_agg(o order by o.name, o.sku), '[]') into rows
      from public.online_inventory_view o where o.store_id = p_store;
    when 'categories' then
      select coalesce(json_agg(c order by c.name), '[]') into rows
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
      if rows::text = '[]' then
        select coalesce(json_agg(json_build_object('store_id', s.id, 'currency_code',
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
grant execute on function app.catalog_resource to anon, authenticated, service_role;
