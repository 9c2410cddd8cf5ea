-- The payment sandbox keeps its payments here, so a restart of the gateway loses no pending
-- payment. Amounts are whole minor units of the currency (cents), never fractions; a
-- reference is an idempotency key within one store and provider only. Only the gateway's
-- login reads and writes it, after checking the caller's membership of the store.
create schema sandbox;
grant usage on schema sandbox to authenticator;

create table sandbox.payments (
  id text primary key check (id ~ '^sbx_[0-9a-f]{24}$'),
  store_id uuid not null references public.stores on delete cascade,
  provider text not null check (provider <> ''),
  reference text not null check (reference <> ''),
  amount_minor bigint not null check (amount_minor > 0),
  -- Digits after the decimal point in the currency's major unit (2 for cents, 0 for yen).
  minor_digits smallint not null check (minor_digits between 0 and 3),
  currency text not null,
  status text not null default 'pending'
    check (status in ('pending', 'paid', 'failed', 'expired')),
  failure_reason text,
  created_at timestamptz not null default now(),
  settled_at timestamptz,
  unique (store_id, provider, reference)
);
grant select, insert, update on sandbox.payments to authenticator;
