-- The demo store: an owner and a cashier, a few categories, products, variants with
-- barcodes, stock and cost prices, a barcode-tracked product with its units and a service sold
-- without a stock limit. The store's roles, accounts and payment settings come
-- from its provisioning; cash is switched on here.
--
-- psql variables: owner_email, owner_password, cashier_email, cashier_password (from the
-- local settings). Running it again changes nothing but the two passwords.

begin;

insert into auth.users (id, email, encrypted_password, raw_user_meta_data)
values ('a0000000-0000-4000-8000-000000000001', lower(:'owner_email'),
        extensions.crypt(:'owner_password', extensions.gen_salt('bf', 10)), '{"name":"Demo Owner"}'),
       ('a0000000-0000-4000-8000-000000000002', lower(:'cashier_email'),
        extensions.crypt(:'cashier_password', extensions.gen_salt('bf', 10)), '{"name":"Demo Cashier"}')
on conflict (id) do update
  set email = excluded.email, encrypted_password = excluded.encrypted_password;

insert into public.users (id, name, email, role, permissions)
values ('a0000000-0000-4000-8000-000000000001', 'Demo Owner', lower(:'owner_email'), 'owner',
        '{all_stores,manage_stores,manage_users,manage_roles,view_analytics,manage_inventory,process_sales,manage_customers,view_reports,manage_settings}'),
       ('a0000000-0000-4000-8000-000000000002', 'Demo Cashier', lower(:'cashier_email'),
        'cashier', '{process_sales,view_customers,view_inventory}')
on conflict (id) do update set email = excluded.email;

insert into public.stores (id, store_name, store_code, owner_id, email, phone, full_address,
                           address, city, country, currency, timezone, setup_complete)
values ('5d000000-0000-4000-8000-000000000001', 'Quillmart Demo Store', 'DEMO01',
        'a0000000-0000-4000-8000-000000000001', 'store@demo.quillmart.test', '+254 700 000000',
        '12 Market Street, Nairobi', '12 Market Street', 'Nairobi', 'Kenya', 'KES',
        'Africa/Nairobi', true)
on conflict (id) do nothing;

update public.users set store_id = '5d000000-0000-4000-8000-000000000001'
where id in ('a0000000-0000-4000-8000-000000000001', 'a0000000-0000-4000-8000-000000000002')
  and store_id is null;

insert into public.user_stores (user_id, store_id, role, permissions, is_primary)
values ('a0000000-0000-4000-8000-000000000002', '5d000000-0000-4000-8000-000000000001',
        'cashier', '{process_sales,view_customers,view_inventory}', true)
on conflict (user_id, store_id) do nothing;

update public.payment_settings set cash = true, cash_instore = true
where store_id = '5d000000-0000-4000-8000-000000000001';

insert into public.categories (id, store_id, name, description)
values ('ca000000-0000-4000-8000-000000000001', '5d000000-0000-4000-8000-000000000001',
        'General', 'Everyday items'),
       ('ca000000-0000-4000-8000-000000000002', '5d000000-0000-4000-8000-000000000001',
        'Beverages', 'Soft drinks and water'),
       ('ca000000-0000-4000-8000-000000000003', '5d000000-0000-4000-8000-000000000001',
        'Snacks', 'Crisps and biscuits')
on conflict (id) do nothing;

insert into public.products (id, store_id, name, category_id, has_variants, brand)
values ('b0000000-0000-4000-8000-000000000001', '5d000000-0000-4000-8000-000000000001',
        'Cola 500 ml', 'ca000000-0000-4000-8000-000000000002', false, 'Fizz'),
       ('b0000000-0000-4000-8000-000000000002', '5d000000-0000-4000-8000-000000000001',
        'Mineral Water 1 L', 'ca000000-0000-4000-8000-000000000002', false, 'Spring'),
       ('b0000000-0000-4000-8000-000000000003', '5d000000-0000-4000-8000-000000000001',
        'Potato Crisps 150 g', 'ca000000-0000-4000-8000-000000000003', true, 'Crunch'),
       ('b0000000-0000-4000-8000-000000000004', '5d000000-0000-4000-8000-000000000001',
        'Notebook A5', 'ca000000-0000-4000-8000-000000000001', false, null)
on conflict (id) do nothing;

insert into public.product_variants (id, product_id, store_id, sku, name, price, cost_price,
                                     barcode, barcode_type, is_default, variant_attributes)
values ('c0000000-0000-4000-8000-000000000001', 'b0000000-0000-4000-8000-000000000001',
        '5d000000-0000-4000-8000-000000000001', 'COLA-500', null, 80, 52.5, '5000000000011',
        'EAN13', true, '{}'),
       ('c0000000-0000-4000-8000-000000000002', 'b0000000-0000-4000-8000-000000000002',
        '5d000000-0000-4000-8000-000000000001', 'WATER-1L', null, 60, 35, '5000000000028',
        'EAN13', true, '{}'),
       ('c0000000-0000-4000-8000-000000000003', 'b0000000-0000-4000-8000-000000000003',
        '5d000000-0000-4000-8000-000000000001', 'CRISPS-SALT', 'Salted', 120, 75.25,
        '5000000000035', 'EAN13', true, '{"flavour":"Salted"}'),
       ('c0000000-0000-4000-8000-000000000004', 'b0000000-0000-4000-8000-000000000003',
        '5d000000-0000-4000-8000-000000000001', 'CRISPS-CHILI', 'Chili', 125, 78,
        '5000000000042', 'EAN13', false, '{"flavour":"Chili"}'),
       ('c0000000-0000-4000-8000-000000000005', 'b0000000-0000-4000-8000-000000000004',
        '5d000000-0000-4000-8000-000000000001', 'NOTE-A5', null, 250, 140, 'NOTEA5-001',
        'CODE128', true, '{}')
on conflict (id) do nothing;

insert into public.inventory_tracking (variant_id, store_id, stock, threshold)
values ('c0000000-0000-4000-8000-000000000001', '5d000000-0000-4000-8000-000000000001', 48, 12),
       ('c0000000-0000-4000-8000-000000000002', '5d000000-0000-4000-8000-000000000001', 36, 12),
       ('c0000000-0000-4000-8000-000000000003', '5d000000-0000-4000-8000-000000000001', 20, 5),
       ('c0000000-0000-4000-8000-000000000004', '5d000000-0000-4000-8000-000000000001', 3, 5),
       ('c0000000-0000-4000-8000-000000000005', '5d000000-0000-4000-8000-000000000001', 15, 2)
on conflict (variant_id) do nothing;

-- A barcode-tracked phone (each unit its own code; one already sold, so the stock is 2) and a
-- service sold without a stock limit.
insert into public.products (id, store_id, name, category_id, has_variants, brand,
                             fulfilment_kind)
values ('b0000000-0000-4000-8000-000000000005', '5d000000-0000-4000-8000-000000000001',
        'Smartphone S1', 'ca000000-0000-4000-8000-000000000001', false, 'Nova', 'shipped'),
       ('b0000000-0000-4000-8000-000000000006', '5d000000-0000-4000-8000-000000000001',
        'Gift Wrapping', 'ca000000-0000-4000-8000-000000000001', false, null, 'service')
on conflict (id) do nothing;

insert into public.product_variants (id, product_id, store_id, sku, name, price, cost_price,
                                     barcode, barcode_type, is_default, variant_attributes,
                                     tracking_mode)
values ('c0000000-0000-4000-8000-000000000006', 'b0000000-0000-4000-8000-000000000005',
        '5d000000-0000-4000-8000-000000000001', 'PHONE-S1', null, 199, 150, null,
        'CODE128', true, '{}', 'barcode'),
       ('c0000000-0000-4000-8000-000000000007', 'b0000000-0000-4000-8000-000000000006',
        '5d000000-0000-4000-8000-000000000001', 'GIFT-WRAP', null, 150, 0, 'WRAP-001',
        'CODE128', true, '{}', 'quantity')
on conflict (id) do nothing;

insert into public.inventory_tracking (variant_id, store_id, stock, threshold)
values ('c0000000-0000-4000-8000-000000000006', '5d000000-0000-4000-8000-000000000001', 0, 1),
       ('c0000000-0000-4000-8000-000000000007', '5d000000-0000-4000-8000-000000000001', 0, 0)
on conflict (variant_id) do nothing;

insert into public.barcode_inventory (id, barcode, variant_id, store_id, status)
values ('d0000000-0000-4000-8000-000000000001', '356938035643801',
        'c0000000-0000-4000-8000-000000000006', '5d000000-0000-4000-8000-000000000001',
        'available'),
       ('d0000000-0000-4000-8000-000000000002', '356938035643802',
        'c0000000-0000-4000-8000-000000000006', '5d000000-0000-4000-8000-000000000001',
        'available'),
       ('d0000000-0000-4000-8000-000000000003', '356938035643803',
        'c0000000-0000-4000-8000-000000000006', '5d000000-0000-4000-8000-000000000001', 'sold')
on conflict (id) do nothing;

commit;
