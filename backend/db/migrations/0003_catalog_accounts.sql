-- Catalog, stock, the chart of accounts, payment settings and the two logs; the
-- provisioning of a new store (roles, account types, chart, payment settings, owner).

create table public.categories (
  id uuid primary key default gen_random_uuid(),
  store_id uuid not null references public.stores on delete cascade,
  name text not null,
  description text,
  image text,
  active boolean not null default true,
  deleted_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint categories_store_id_name_key unique (store_id, name)
);

create table public.products (
  id uuid primary key default gen_random_uuid(),
  store_id uuid not null references public.stores on delete cascade,
  name text not null,
  description text,
  description_blocks jsonb,
  category_id uuid references public.categories on delete set null,
  subcategory_id uuid,
  image text,
  brand text,
  has_variants boolean not null default false,
  is_active boolean not null default true,
  is_online_enabled boolean not null default false,
  featured boolean not null default false,
  online_description text,
  seo_title text,
  seo_description text,
  seo_keywords text[],
  tags text[],
  google_product_category text,
  meta_product_category text,
  marketplace_enabled boolean default true,
  fulfilment_kind text not null default 'shipped'
    check (fulfilment_kind in ('shipped', 'digital', 'code', 'event_ticket', 'service')),
  fulfilment_config jsonb not null default '{}',
  deleted_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index on public.products (store_id);

create table public.product_variants (
  id uuid primary key default gen_random_uuid(),
  product_id uuid not null references public.products on delete cascade,
  store_id uuid not null references public.stores on delete cascade,
  sku text not null constraint product_variants_sku_key unique,
  name text,
  price numeric(14, 2) not null default 0,
  cost_price numeric(14, 2) not null default 0,
  online_price numeric(14, 2) check (online_price > 0),
  online_sale_price numeric(14, 2) check (online_sale_price > 0),
  variant_attributes jsonb not null default '{}',
  image text,
  is_default boolean not null default false,
  is_active boolean not null default true,
  barcode text,
  barcode_type text not null default 'CODE128'
    check (barcode_type in ('CODE128', 'UPC_A', 'UPC_E', 'EAN13', 'EAN8', 'CODE39', 'CODE93',
                            'ITF', 'CODABAR')),
  tracking_mode text not null default 'quantity' check (tracking_mode in ('quantity', 'barcode')),
  gtin text,
  mpn text,
  condition text check (condition in ('new', 'refurbished', 'used')),
  weight_grams numeric,
  dimensions_cm jsonb,
  fulfilment_kind text,
  fulfilment_config jsonb,
  deleted_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index on public.product_variants (product_id);
create index on public.product_variants (store_id, barcode);

create table public.inventory_tracking (
  id uuid primary key default gen_random_uuid(),
  variant_id uuid not null constraint inventory_tracking_variant_id_key unique
    references public.product_variants on delete cascade,
  store_id uuid not null references public.stores on delete cascade,
  stock integer not null default 0,
  threshold integer not null default 0,
  updated_at timestamptz not null default now()
);

create table public.account_types (
  store_id uuid not null references public.stores on delete cascade,
  id text not null,
  name text not null,
  category text not null check (category in ('ASSET', 'LIABILITY', 'EQUITY', 'REVENUE', 'EXPENSE')),
  normal_balance text not null check (normal_balance in ('DEBIT', 'CREDIT')),
  description text,
  created_at timestamptz not null default now(),
  primary key (store_id, id)
);

create table public.chart_of_accounts (
  id uuid primary key default gen_random_uuid(),
  store_id uuid not null references public.stores on delete cascade,
  account_code text not null,
  account_name text not null,
  account_type_id text not null,
  parent_account_id uuid references public.chart_of_accounts on delete set null,
  description text,
  is_active boolean not null default true,
  is_system_account boolean not null default false,
  balance numeric(14, 2) not null default 0,
  opening_balance numeric(14, 2) not null default 0,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint chart_of_accounts_store_id_account_code_key unique (store_id, account_code),
  constraint chart_of_accounts_account_type_fkey foreign key (store_id, account_type_id)
    references public.account_types (store_id, id)
);

create table public.payment_settings (
  store_id uuid primary key references public.stores on delete cascade,
  cash boolean not null default false,
  stripe boolean not null default false,
  paypal boolean not null default false,
  paystack boolean not null default false,
  mpesa boolean not null default false,
  mpesa_c2b_enabled boolean not null default false,
  bank_transfer boolean not null default false,
  cash_instore boolean not null default false,
  stripe_instore boolean not null default false,
  paypal_instore boolean not null default false,
  paystack_instore boolean not null default false,
  mpesa_instore boolean not null default false,
  mpesa_c2b_instore boolean not null default false,
  bank_transfer_instore boolean not null default false,
  mpesa_integration_mode text not null default 'manual'
    check (mpesa_integration_mode in ('merchant_api', 'manual')),
  mpesa_c2b_validation_enabled boolean not null default false,
  mpesa_c2b_timeout_minutes integer not null default 10
    check (mpesa_c2b_timeout_minutes between 1 and 60),
  stripe_environment text not null default 'test' check (stripe_environment in ('test', 'live')),
  paypal_environment text not null default 'sandbox'
    check (paypal_environment in ('sandbox', 'live')),
  paystack_environment text not null default 'test'
    check (paystack_environment in ('test', 'live')),
  mpesa_environment text not null default 'sandbox'
    check (mpesa_environment in ('sandbox', 'production')),
  stripe_default_currency text,
  paypal_default_currency text,
  mpesa_business_number text,
  mpesa_callback_url text,
  auto_reconciliation boolean not null default false,
  default_payment_method text not null default 'cash',
  minimum_amount numeric(14, 2) not null default 0,
  maximum_amount numeric(14, 2),
  stripe_publishable_key_vault_id uuid,
  stripe_secret_key_vault_id uuid,
  stripe_webhook_secret_vault_id uuid,
  paypal_client_id_vault_id uuid,
  paypal_secret_vault_id uuid,
  paystack_public_key_vault_id uuid,
  paystack_secret_key_vault_id uuid,
  mpesa_api_key_vault_id uuid,
  mpesa_api_secret_vault_id uuid,
  mpesa_passkey_vault_id uuid,
  updated_at timestamptz not null default now()
);

create table public.audit_log (
  id uuid primary key default gen_random_uuid(),
  store_id uuid not null references public.stores on delete cascade,
  occurred_at timestamptz not null default now(),
  action text not null,
  summary text,
  entity_type text,
  entity_id text,
  entity_label text,
  actor_type text not null default 'user'
    check (actor_type in ('user', 'super_admin', 'system', 'legacy')),
  actor_id uuid,
  actor_email text,
  changed jsonb not null default '{}',
  source text,
  ip_address text,
  environment text not null default 'production'
);
create index on public.audit_log (store_id, occurred_at desc);

create table public.system_error_logs (
  id uuid primary key default gen_random_uuid(),
  created_at timestamptz not null default now(),
  source text not null,
  message text,
  error_code text,
  detail jsonb,
  store_id text,
  user_id uuid,
  environment text not null default 'production'
);

call app.scope_to_store('public.categories');
call app.scope_to_store('public.products');
call app.scope_to_store('public.product_variants');
call app.scope_to_store('public.inventory_tracking');
call app.scope_to_store('public.account_types');
call app.scope_to_store('public.chart_of_accounts');
call app.scope_to_store('public.payment_settings');
call app.scope_to_store('public.audit_log');
-- The audit log is written only through log_audit_event.
revoke insert, update, delete on public.audit_log from authenticated;

alter table public.system_error_logs enable row level security;
create policy platform_read on public.system_error_logs for select to authenticated
  using (app.is_platform_admin());
grant select on public.system_error_logs to authenticated;

do $$
declare
  name text;
begin
  foreach name in array array['categories', 'products', 'product_variants', 'inventory_tracking',
                              'chart_of_accounts', 'payment_settings'] loop
    execute format('create trigger touch before update on public.%I '
                   'for each row execute function app.touch_updated_at()', name);
  end loop;
end
$$;

-- Online sale needs a positive price on every active variant.
create function app.check_online_price() returns trigger
language plpgsql as $$
begin
  if new.is_online_enabled and exists (
      select 1 from public.product_variants v
      where v.product_id = new.id and v.is_active and v.deleted_at is null
        and coalesce(v.online_price, v.price) <= 0) then
    raise exception 'cannot sell online with a zero or negative price'
      using errcode = '23514', hint = 'check_violation';
  end if;
  return new;
end
$$;
create trigger check_online_price before insert or update of is_online_enabled on public.products
  for each row execute function app.check_online_price();

-- The standard account types and chart of accounts; only what the store lacks is added.
create function app.provision_accounts(p_store uuid) returns void
language plpgsql security definer set search_path = pg_catalog as $$
begin
  insert into public.account_types (store_id, id, name, category, normal_balance, description)
  select p_store, t.* from (values
    ('CASH_BANK', 'Cash & Bank', 'ASSET', 'DEBIT', 'Cash on hand and bank accounts'),
    ('ACCOUNTS_RECEIVABLE', 'Accounts Receivable', 'ASSET', 'DEBIT', 'Customer receivables'),
    ('INVENTORY', 'Inventory', 'ASSET', 'DEBIT', 'Inventory assets'),
    ('CURRENT_ASSETS', 'Current Assets', 'ASSET', 'DEBIT',
     'Other current assets such as returns and prepaid expenses'),
    ('FIXED_ASSETS', 'Fixed Assets', 'ASSET', 'DEBIT',
     'Long-term fixed assets like equipment and furniture'),
    ('ACCOUNTS_PAYABLE', 'Accounts Payable', 'LIABILITY', 'CREDIT', 'Supplier payables'),
    ('CURRENT_LIABILITIES', 'Current Liabilities', 'LIABILITY', 'CREDIT',
     'Current liabilities such as tax payable and accrued expenses'),
    ('LONG_TERM_LIABILITIES', 'Long-term Liabilities', 'LIABILITY', 'CREDIT',
     'Long-term debt and other non-current liabilities'),
    ('EQUITY', 'Equity', 'EQUITY', 'CREDIT', 'Owner equity accounts'),
    ('RETAINED_EARNINGS', 'Retained Earnings', 'EQUITY', 'CREDIT',
     'Accumulated profits retained in the business'),
    ('SALES_REVENUE', 'Sales Revenue', 'REVENUE', 'CREDIT', 'Revenue from product sales'),
    ('SERVICE_REVENUE', 'Service Revenue', 'REVENUE', 'CREDIT', 'Revenue from services'),
    ('OTHER_REVENUE', 'Other Revenue', 'REVENUE', 'CREDIT', 'Other income sources'),
    ('CONTRA_REVENUE', 'Contra Revenue', 'REVENUE', 'DEBIT',
     'Accounts that reduce revenue such as discounts and returns'),
    ('COST_OF_GOODS_SOLD', 'Cost of Goods Sold', 'EXPENSE', 'DEBIT',
     'Direct cost of products sold'),
    ('OPERATING_EXPENSES', 'Operating Expenses', 'EXPENSE', 'DEBIT',
     'Operating expenses such as rent, utilities and wages'),
    ('ADMINISTRATIVE_EXPENSES', 'Administrative Expenses', 'EXPENSE', 'DEBIT',
     'Administrative expenses such as office supplies and professional services')
  ) as t(id, name, category, normal_balance, description)
  on conflict do nothing;

  insert into public.chart_of_accounts (store_id, account_code, account_name, account_type_id,
                                        is_system_account, description)
  select p_store, a.* from (values
    ('1001', 'Cash on Hand', 'CASH_BANK', true, 'Physical cash in registers and safe'),
    ('1002', 'Bank Account - Operating', 'CASH_BANK', true, 'Main business bank account'),
    ('1003', 'Bank Account - Savings', 'CASH_BANK', false, 'Savings account'),
    ('1101', 'Accounts Receivable', 'ACCOUNTS_RECEIVABLE', true, 'Money owed by customers'),
    ('1105', 'Marketplace Receivable', 'CURRENT_ASSETS', true,
     'Net marketplace proceeds earned but not yet paid out'),
    ('1201', 'Inventory - Finished Goods', 'INVENTORY', true, 'Products ready for sale'),
    ('1250', 'Returned Inventory - Pending Inspection', 'CURRENT_ASSETS', true,
     'Returned merchandise awaiting inspection and restocking decision'),
    ('1301', 'Equipment', 'FIXED_ASSETS', false, 'POS systems, computers, etc.'),
    ('1302', 'Furniture & Fixtures', 'FIXED_ASSETS', false, 'Store furniture and fixtures'),
    ('1401', 'Prepaid Expenses', 'CURRENT_ASSETS', false, 'Expenses paid in advance'),
    ('2001', 'Accounts Payable', 'ACCOUNTS_PAYABLE', true, 'Money owed to suppliers'),
    ('2003', 'Gift Card Liability', 'CURRENT_LIABILITIES', true,
     'Outstanding gift card obligations'),
    ('2101', 'Sales Tax Payable', 'CURRENT_LIABILITIES', true, 'Sales tax collected'),
    ('2102', 'Accrued Expenses', 'CURRENT_LIABILITIES', false, 'Expenses incurred but not paid'),
    ('2300', 'Customer Store Credits', 'CURRENT_LIABILITIES', true,
     'Store credits issued to customers'),
    ('2201', 'Long-term Debt', 'LONG_TERM_LIABILITIES', false, 'Loans and mortgages'),
    ('3001', 'Owners Capital', 'EQUITY', false, 'Owners investment in business'),
    ('3002', 'Retained Earnings', 'RETAINED_EARNINGS', true, 'Accumulated profits'),
    ('4001', 'Sales Revenue', 'SALES_REVENUE', true, 'Revenue from product sales'),
    ('4002', 'Service Revenue', 'SERVICE_REVENUE', true,
     'Revenue from services and non-product invoice line items (delivery, fees)'),
    ('4003', 'Discount Given', 'CONTRA_REVENUE', true,
     'Discounts provided to customers - reduces revenue (contra-revenue account)'),
    ('4004', 'Returns & Refunds', 'CONTRA_REVENUE', true,
     'Customer returns and refunds - reduces revenue (contra-revenue account)'),
    ('4005', 'Gift Card Breakage Income', 'SALES_REVENUE', true,
     'Income from unredeemed/expired gift cards'),
    ('4006', 'Shipping Income', 'SALES_REVENUE', true,
     'Shipping charged to customers on marketplace orders the store ships'),
    ('5001', 'Cost of Goods Sold', 'COST_OF_GOODS_SOLD', true, 'Direct cost of products sold'),
    ('5002', 'Inventory Adjustments', 'COST_OF_GOODS_SOLD', true,
     'Externally-driven inventory changes from channel sync (shrinkage/corrections)'),
    ('6001', 'Rent Expense', 'OPERATING_EXPENSES', false, 'Store rent payments'),
    ('6002', 'Utilities Expense', 'OPERATING_EXPENSES', false, 'Electricity, water, internet'),
    ('6003', 'Employee Wages', 'OPERATING_EXPENSES', false, 'Staff salaries and wages'),
    ('6004', 'Marketing Expense', 'OPERATING_EXPENSES', false, 'Advertising and promotion costs'),
    ('6005', 'Office Supplies', 'ADMINISTRATIVE_EXPENSES', false, 'Office supplies and materials'),
    ('6006', 'Professional Services', 'ADMINISTRATIVE_EXPENSES', false, 'Legal, accounting fees'),
    ('6007', 'Insurance Expense', 'OPERATING_EXPENSES', false, 'Business insurance premiums'),
    ('6008', 'Depreciation Expense', 'OPERATING_EXPENSES', false, 'Equipment depreciation'),
    ('6009', 'Bank Charges', 'OPERATING_EXPENSES', false, 'Bank fees and charges'),
    ('6010', 'Miscellaneous Expense', 'OPERATING_EXPENSES', false, 'Other business expenses'),
    ('6011', 'Travel & Transportation Expense', 'OPERATING_EXPENSES', false,
     'Business travel, transportation, accommodation'),
    ('6012', 'Equipment Maintenance Expense', 'OPERATING_EXPENSES', false,
     'Equipment repairs and maintenance costs'),
    ('6013', 'Contract Labor', 'OPERATING_EXPENSES', false,
     'Contractors, freelancers, and casual workers'),
    ('6014', 'Equipment Expense', 'OPERATING_EXPENSES', false,
     'Equipment purchases and technology costs'),
    ('6015', 'Storage & Handling Expense', 'OPERATING_EXPENSES', false,
     'Inventory storage, handling, logistics costs'),
    ('6016', 'Merchandising Expense', 'OPERATING_EXPENSES', false,
     'Store displays, merchandising, signage costs'),
    ('6017', 'Marketplace Commission', 'OPERATING_EXPENSES', true,
     'Commission retained by the marketplace operator on each order')
  ) as a(code, name, type_id, is_system, description)
  on conflict (store_id, account_code) do nothing;
end
$$;

-- Everything a new store starts with: default roles, accounts, payment settings (every
-- method off; cash is the default method), and its owner's membership.
create function app.provision_store(p_store uuid) returns void
language plpgsql security definer set search_path = pg_catalog as $$
declare
  owner uuid;
begin
  perform app.provision_default_roles(p_store);
  perform app.provision_accounts(p_store);
  insert into public.payment_settings (store_id) values (p_store) on conflict do nothing;
  select owner_id into owner from public.stores where id = p_store;
  if owner is not null and exists (select 1 from public.users where id = owner) then
    insert into public.user_stores (user_id, store_id, role, is_primary)
    values (owner, p_store, 'owner', true)
    on conflict (user_id, store_id) do nothing;
  end if;
end
$$;

create function app.provision_new_store() returns trigger
language plpgsql as $$
begin
  perform app.provision_store(new.id);
  return new;
end
$$;
create trigger provision after insert on public.stores
  for each row execute function app.provision_new_store();
