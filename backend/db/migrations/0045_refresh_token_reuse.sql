-- Refresh tokens: a used token stays answerable for a short window (a retried or doubled
-- refresh, as from two browser tabs, gets the same successor), a use after the window ends the
-- whole session, and every token expires.
alter table auth.refresh_tokens
  add column revoked_at timestamptz,
  add column parent_id bigint references auth.refresh_tokens on delete cascade,
  -- The access token's issue time (seconds), so a retried refresh re-issues the same pair.
  add column issued_at bigint not null default extract(epoch from now())::bigint,
  add column expires_at timestamptz not null default now() + interval '30 days';
update auth.refresh_tokens set revoked_at = created_at where revoked;
create unique index refresh_tokens_parent on auth.refresh_tokens (parent_id);
