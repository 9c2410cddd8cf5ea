-- Exchange rates for the stand-in's rate service: units of each currency for one US dollar,
-- seeded once (rates of late 2026, rounded). The service converts them to any base.

create table app.exchange_rates (
  currency_code text primary key check (currency_code ~ '^[A-Z]{3}$'),
  units_per_usd numeric not null check (units_per_usd > 0),
  updated_at timestamptz not null default now()
);

insert into app.exchange_rates (currency_code, units_per_usd) values
  ('USD', 1), ('EUR', 0.92), ('GBP', 0.79), ('KES', 129.5), ('NGN', 1550), ('GHS', 15.2),
  ('ZAR', 18.3), ('UGX', 3700), ('TZS', 2600), ('RWF', 1380), ('ETB', 120), ('INR', 84),
  ('XOF', 603.5), ('XAF', 603.5), ('CAD', 1.37), ('AUD', 1.52), ('JPY', 150), ('CNY', 7.2),
  ('AED', 3.6725), ('EGP', 48.5), ('MAD', 9.9), ('CHF', 0.88), ('SEK', 10.6), ('BRL', 5.6),
  ('MXN', 19.8), ('ZMW', 26.5), ('BWP', 13.5), ('MWK', 1735), ('MUR', 46), ('SAR', 3.75);

-- {code: units per one unit of p_base} for every seeded currency, or null for an unknown base.
create function app.exchange_rates_for(p_base text) returns jsonb
language sql stable security definer set search_path = pg_catalog as $$
  select jsonb_object_agg(r.currency_code, round(r.units_per_usd / b.units_per_usd, 6)
                          order by r.currency_code)
  from app.exchange_rates r
  cross join (select units_per_usd from app.exchange_rates where currency_code = p_base) b
$$;
