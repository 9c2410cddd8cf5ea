-- Mail-driven flows: the outbox (mail is recorded, never sent), e-mailed codes (owner
-- sign-up and step-up confirmation), one-time e-mail links (recovery, magic link, sign-up
-- confirmation) and staff invitations.
--
-- Codes and link tokens are random and kept only as hashes: codes as bcrypt (six digits
-- would be guessed back from a fast digest), link tokens (32 random bytes) as SHA-256.
-- The tables live in the private schema "app"; callers reach them only through the
-- procedures below, which check who is asking.

create table app.outbox (
  id bigint generated always as identity primary key,
  kind text not null,
  recipient text not null,
  subject text not null,
  body text not null,
  link text,
  created_at timestamptz not null default now()
);

create table app.email_codes (
  id uuid primary key default gen_random_uuid(),
  purpose text not null check (purpose in ('signup', 'step_up')),
  email text not null,
  user_id uuid references auth.users on delete cascade,
  scope text not null default '',
  agency_id uuid,
  code_hash text not null,
  password_hash text,
  attempts integer not null default 0,
  locked_until timestamptz,
  expires_at timestamptz not null default now() + interval '10 minutes',
  used_at timestamptz,
  created_at timestamptz not null default now()
);
create index on app.email_codes (purpose, lower(email), created_at);

create table app.email_links (
  token_hash text primary key,
  kind text not null check (kind in ('recovery', 'magiclink', 'signup')),
  user_id uuid not null references auth.users on delete cascade,
  redirect_to text not null,
  expires_at timestamptz not null default now() + interval '1 hour',
  used_at timestamptz,
  created_at timestamptz not null default now()
);

-- Requests that send mail, for the per-address ceiling.
create table app.mail_requests (
  id bigint generated always as identity primary key,
  kind text not null,
  email text not null,
  created_at timestamptz not null default now()
);
create index on app.mail_requests (kind, email, created_at);

create table app.user_invitations (
  id uuid primary key default gen_random_uuid(),
  store_id uuid not null references public.stores on delete cascade,
  email text not null,
  role text not null,
  token_hash text not null unique,
  status text not null default 'pending' check (status in ('pending', 'accepted', 'revoked')),
  invited_by uuid references auth.users on delete set null,
  accepted_user_id uuid references auth.users on delete set null,
  created_at timestamptz not null default now(),
  expires_at timestamptz not null default now() + interval '7 days',
  accepted_at timestamptz
);
create index on app.user_invitations (store_id);

-- Open confirmation windows after a correct step-up code.
create table app.step_up_windows (
  user_id uuid not null references auth.users on delete cascade,
  scope text not null,
  agency_key text not null,
  expires_at timestamptz not null,
  primary key (user_id, scope, agency_key)
);

-- Lifetimes and ceilings; a test cluster may change them.
create table app.mail_flow_settings (
  name text primary key,
  value integer not null
);
insert into app.mail_flow_settings values
  ('code_minutes', 10), ('code_attempts', 5), ('lock_seconds', 900),
  ('window_minutes', 10), ('mails_per_hour', 5);

create function app.mail_flow_setting(p_name text) returns integer
language sql stable security definer set search_path = pg_catalog as $$
  select value from app.mail_flow_settings where name = p_name
$$;

-- A fresh six-digit code (uniform: rejection of the biased top of the range).
create function app.new_code() returns text
language plpgsql volatile as $$
declare
  candidate bigint;
begin
  for i in 1..16 loop
    candidate := ('x' || encode(extensions.gen_random_bytes(4), 'hex'))::bit(32)::bigint;
    if candidate < 4294000000 then
      return lpad((candidate % 1000000)::text, 6, '0');
    end if;
  end loop;
  raise exception 'no random code';
end
$$;

create function app.hash_code(p_code text) returns text
language sql volatile as $$
  select extensions.crypt(p_code, extensions.gen_salt('bf', 6))
$$;

-- Whether the code matches its bcrypt hash. The two strings are compared through their
-- digests, so the comparison's timing tells nothing about the stored hash.
create function app.code_matches(p_code text, p_hash text) returns boolean
language sql stable as $$
  select extensions.digest(extensions.crypt(coalesce(p_code, ''), p_hash), 'sha256')
       = extensions.digest(p_hash, 'sha256')
$$;

create function app.token_hash(p_token text) returns text
language sql immutable as $$
  select encode(extensions.digest(p_token, 'sha256'), 'hex')
$$;

create function app.new_token() returns text
language sql volatile as $$
  select translate(encode(extensions.gen_random_bytes(32), 'base64'), '+/=', '-_')
$$;

create function app.plausible_email(p_email text) returns boolean
language sql immutable as $$
  select coalesce(p_email, '') ~ '^[^@\s]+@[^@\s]+\.[^@\s]+$' and length(p_email) <= 254
$$;

-- Counts one mail request for the address; raises "rate_limited" (HTTP 429) past the hourly
-- ceiling. Counted for every address alike, so the answer tells nothing about accounts.
create function app.count_mail_request(p_kind text, p_email text) returns void
language plpgsql security definer set search_path = pg_catalog as $$
begin
  if (select count(*) from app.mail_requests
      where kind = p_kind and email = lower(p_email)
        and created_at > now() - interval '1 hour') >= app.mail_flow_setting('mails_per_hour') then
    raise exception 'rate_limited' using errcode = 'PT429',
      detail = 'Too many attempts. Please wait a few minutes and try again.';
  end if;
  insert into app.mail_requests (kind, email) values (p_kind, lower(p_email));
end
$$;

create function app.queue_mail(p_kind text, p_recipient text, p_subject text, p_body text,
                               p_link text default null) returns bigint
language sql security definer set search_path = pg_catalog as $$
  insert into app.outbox (kind, recipient, subject, body, link)
  values (p_kind, lower(p_recipient), p_subject, p_body, p_link)
  returning id
$$;

-- ---------------------------------------------------------------------------------------
-- Owner sign-up: a code to the address, then the confirmed account.

-- Records the pending sign-up (the password only as its bcrypt hash) and mails the code.
create function app.signup_code_send(p_email text, p_password text) returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
declare
  code text := app.new_code();
begin
  if not app.plausible_email(p_email) then
    raise exception 'invalid_email' using errcode = 'P0001';
  end if;
  if length(coalesce(p_password, '')) < 8 then
    raise exception 'weak_password' using errcode = 'PT422';
  end if;
  perform app.count_mail_request('signup', p_email);
  -- Only the newest code counts.
  update app.email_codes set used_at = now()
  where purpose = 'signup' and lower(email) = lower(p_email) and used_at is null;
  insert into app.email_codes (purpose, email, code_hash, password_hash, expires_at)
  values ('signup', lower(p_email), app.hash_code(code),
          extensions.crypt(p_password, extensions.gen_salt('bf', 10)),
          now() + make_interval(mins => app.mail_flow_setting('code_minutes')));
  return jsonb_build_object('sent', true, 'outbox_id', app.queue_mail(
    'signup_code', p_email, 'Your Quillmart verification code',
    'Your verification code is ' || code || '. It expires in '
      || app.mail_flow_setting('code_minutes') || ' minutes.'));
end
$$;

-- One attempt at a code row (locked for update by the caller): wrong attempts count and
-- lock the row at the ceiling. Answers null when the code is right, else the refusal
-- {ok false, reason, attempts_left | retry_after_seconds}.
create function app.judge_code(p_row app.email_codes, p_code text) returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
declare
  allowed integer := app.mail_flow_setting('code_attempts');
begin
  if p_row.locked_until is not null and p_row.locked_until > now() then
    return jsonb_build_object('ok', false, 'reason', 'locked', 'retry_after_seconds',
                              ceil(extract(epoch from p_row.locked_until - now()))::integer);
  end if;
  if p_row.used_at is not null or p_row.expires_at <= now() then
    return jsonb_build_object('ok', false, 'reason', 'expired');
  end if;
  if app.code_matches(p_code, p_row.code_hash) then
    update app.email_codes set used_at = now() where id = p_row.id;
    return null;
  end if;
  if p_row.attempts + 1 >= allowed then
    update app.email_codes
    set attempts = attempts + 1, used_at = now(),
        locked_until = now() + make_interval(secs => app.mail_flow_setting('lock_seconds'))
    where id = p_row.id;
    return jsonb_build_object('ok', false, 'reason', 'locked', 'retry_after_seconds',
                              app.mail_flow_setting('lock_seconds'), 'attempts_left', 0);
  end if;
  update app.email_codes set attempts = attempts + 1 where id = p_row.id;
  return jsonb_build_object('ok', false, 'reason', 'invalid_code', 'attempts_left',
                            allowed - p_row.attempts - 1);
end
$$;

-- Checks the newest sign-up code of the address. Right: creates the confirmed account with
-- the password given at "send" and answers {ok true, verified true, user_id,
-- existing_account}; an address that already has an account only proves it is the
-- caller's (the owner then signs in with that account's password to add a store).
create function app.signup_code_verify(p_email text, p_code text) returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
declare
  pending app.email_codes;
  refusal jsonb;
  account auth.users;
begin
  select * into pending from app.email_codes
  where purpose = 'signup' and lower(email) = lower(p_email)
  order by created_at desc limit 1 for update;
  if not found then
    return jsonb_build_object('ok', false, 'reason', 'expired');
  end if;
  refusal := app.judge_code(pending, p_code);
  if refusal is not null then
    return refusal;
  end if;
  select * into account from auth.users where lower(email) = lower(p_email);
  -- An existing account stays as it is; signing in afterwards checks its own password.
  if found then
    return jsonb_build_object('ok', true, 'verified', true, 'user_id', account.id,
                              'existing_account', true);
  end if;
  insert into auth.users (email, encrypted_password, email_confirmed_at)
  values (lower(p_email), pending.password_hash, now())
  returning * into account;
  return jsonb_build_object('ok', true, 'verified', true, 'user_id', account.id,
                            'existing_account', false);
end
$$;

-- Raises "rate_limited" while the newest code of that kind is locked by wrong attempts.
create function app.refuse_while_locked(p_purpose text, p_email text, p_user uuid, p_scope text)
returns void
language plpgsql security definer set search_path = pg_catalog as $$
declare
  until timestamptz;
begin
  select locked_until into until from app.email_codes
  where purpose = p_purpose and lower(email) = lower(p_email)
    and user_id is not distinct from p_user and scope = p_scope
  order by created_at desc limit 1;
  if until > now() then
    raise exception 'rate_limited' using errcode = 'PT429',
      detail = 'Too many wrong codes. Wait ' || ceil(extract(epoch from until - now()) / 60)
               || ' minutes, then send a new code.';
  end if;
end
$$;

grant execute on function app.signup_code_send, app.signup_code_verify to anon, authenticated;

-- ---------------------------------------------------------------------------------------
-- Step-up confirmation: a code to the caller's own address, checked by verify_step_up_code,
-- opening a confirmation window for the scope.

create function app.step_up_agency_key(p_agency uuid) returns text
language sql immutable as $$
  select coalesce(p_agency::text, '')
$$;

-- Mails a step-up code for the scope to the signed-in caller's address (which `p_email`, when
-- given, must be). An agency scope needs the caller to belong to the agency.
create function app.step_up_send(p_scope text, p_email text, p_agency_id uuid) returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
declare
  account_email text;
  code text := app.new_code();
begin
  select email into account_email from auth.users where id = auth.uid();
  if account_email is null then
    raise exception 'not_authorized' using errcode = '42501';
  end if;
  if coalesce(p_scope, '') !~ '^[a-z0-9_]{1,64}$' then
    raise exception 'invalid_scope' using errcode = 'P0001';
  end if;
  if coalesce(p_email, '') <> '' and lower(p_email) <> lower(account_email) then
    raise exception 'email_mismatch' using errcode = 'P0001';
  end if;
  if p_agency_id is not null and not app.in_agency(p_agency_id) then
    raise exception 'not_an_agency_store' using errcode = '42501';
  end if;
  perform app.refuse_while_locked('step_up', account_email, auth.uid(), p_scope);
  perform app.count_mail_request('step_up', account_email);
  update app.email_codes set used_at = now()
  where purpose = 'step_up' and user_id = auth.uid() and scope = p_scope
    and agency_id is not distinct from p_agency_id and used_at is null;
  insert into app.email_codes (purpose, email, user_id, scope, agency_id, code_hash, expires_at)
  values ('step_up', lower(account_email), auth.uid(), p_scope, p_agency_id, app.hash_code(code),
          now() + make_interval(mins => app.mail_flow_setting('code_minutes')));
  return jsonb_build_object('sent', true, 'outbox_id', app.queue_mail(
    'step_up_code', account_email, 'Confirm this change',
    'Your confirmation code is ' || code || '. It expires in '
      || app.mail_flow_setting('code_minutes') || ' minutes and works once.'));
end
$$;
revoke execute on function app.step_up_send from public;
grant execute on function app.step_up_send to authenticated;

-- Checks the caller's newest step-up code for the scope: {ok true} opens the scope's
-- confirmation window; otherwise {ok false, reason ("locked", "expired", "invalid_code"),
-- attempts_left | retry_after_seconds}. A code works once.
create function public.verify_step_up_code(p_scope text, p_code text,
                                           p_agency_id uuid default null) returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
declare
  pending app.email_codes;
  refusal jsonb;
begin
  if auth.uid() is null then
    raise exception 'not_authorized' using errcode = '42501';
  end if;
  select * into pending from app.email_codes
  where purpose = 'step_up' and user_id = auth.uid() and scope = coalesce(p_scope, '')
    and agency_id is not distinct from p_agency_id
  order by created_at desc limit 1 for update;
  if not found then
    return jsonb_build_object('ok', false, 'reason', 'expired');
  end if;
  refusal := app.judge_code(pending, trim(p_code));
  if refusal is not null then
    return refusal;
  end if;
  insert into app.step_up_windows (user_id, scope, agency_key, expires_at)
  values (auth.uid(), p_scope, app.step_up_agency_key(p_agency_id),
          now() + make_interval(mins => app.mail_flow_setting('window_minutes')))
  on conflict (user_id, scope, agency_key) do update set expires_at = excluded.expires_at;
  return jsonb_build_object('ok', true);
end
$$;
revoke execute on function public.verify_step_up_code from public;
grant execute on function public.verify_step_up_code to authenticated;

-- Whether the caller's confirmation window for the scope is open.
create function public.step_up_window_open(p_scope text, p_agency_id uuid default null)
returns boolean
language sql stable security definer set search_path = pg_catalog as $$
  select exists (select 1 from app.step_up_windows
                 where user_id = auth.uid() and scope = p_scope
                   and agency_key = app.step_up_agency_key(p_agency_id) and expires_at > now())
$$;
revoke execute on function public.step_up_window_open from public;
grant execute on function public.step_up_window_open to authenticated;

-- ---------------------------------------------------------------------------------------
-- One-time e-mail links: recovery, magic link and sign-up confirmation. The link opens
-- "auth/v1/verify", which spends the token and hands a session to `redirect_to`.

-- Mails a link of the kind to the address when it has an account; answers the outbox id or
-- null. Callers answer the same either way, so addresses cannot be probed.
create function app.email_link_send(p_kind text, p_email text, p_redirect_to text,
                                    p_verify_url text) returns bigint
language plpgsql security definer set search_path = pg_catalog as $$
declare
  account uuid;
  token text := app.new_token();
  link text;
begin
  if not app.plausible_email(p_email) then
    raise exception 'invalid_email' using errcode = 'P0001';
  end if;
  perform app.count_mail_request('link', p_email);
  select id into account from auth.users where lower(email) = lower(p_email);
  if account is null then
    return null;
  end if;
  insert into app.email_links (token_hash, kind, user_id, redirect_to)
  values (app.token_hash(token), p_kind, account, p_redirect_to);
  link := p_verify_url || '?token=' || token || '&type=' || p_kind || '&redirect_to='
          || replace(replace(replace(p_redirect_to, '%', '%25'), '&', '%26'), '#', '%23');
  return app.queue_mail(p_kind, p_email,
    case p_kind when 'recovery' then 'Reset your password'
                when 'magiclink' then 'Your sign-in link'
                else 'Confirm your e-mail address' end,
    case p_kind when 'recovery' then 'Open this link to choose a new password: '
                when 'magiclink' then 'Open this link to sign in: '
                else 'Open this link to confirm your e-mail address: ' end
      || link || E'\nThe link works once, within an hour.',
    link);
end
$$;
grant execute on function app.email_link_send to anon, authenticated;

-- Spends a link token: answers the account and where to go, or nothing for an unknown, used
-- or expired token (or one of another kind). A sign-up link also confirms the address.
create function auth.spend_email_link(p_token text, p_kind text,
                                      out user_id uuid, out redirect_to text)
language plpgsql security definer set search_path = pg_catalog as $$
begin
  update app.email_links l set used_at = now()
  where l.token_hash = app.token_hash(p_token) and l.kind = p_kind and l.used_at is null
    and l.expires_at > now()
  returning l.user_id, l.redirect_to into user_id, redirect_to;
  if user_id is not null and p_kind = 'signup' then
    update auth.users u set email_confirmed_at = coalesce(u.email_confirmed_at, now())
    where u.id = user_id;
  end if;
end
$$;
revoke execute on function auth.spend_email_link from public;
grant execute on function auth.spend_email_link to authenticator;

-- ---------------------------------------------------------------------------------------
-- Staff invitations.

-- The invitation of the store for a manager of its staff; raises invite_not_found.
create function app.managed_invitation(p_store uuid, p_invite uuid) returns app.user_invitations
language plpgsql security definer set search_path = pg_catalog as $$
declare
  invitation app.user_invitations;
begin
  if auth.uid() is null or not app.has_permission(p_store, 'manage_users') then
    raise exception 'insufficient_permission' using errcode = '42501';
  end if;
  select * into invitation from app.user_invitations
  where id = p_invite and store_id = p_store for update;
  if not found then
    raise exception 'invite_not_found' using errcode = 'PT404';
  end if;
  return invitation;
end
$$;

-- A pending invitation's state as a refusal code, or null when it can be used.
create function app.invitation_refusal(p_invitation app.user_invitations) returns text
language sql stable as $$
  select case when p_invitation.status = 'accepted' then 'already_accepted'
              when p_invitation.status = 'revoked' then 'revoked'
              when p_invitation.expires_at <= now() then 'expired' end
$$;

-- Gives the invitation a new token (tokens are kept only hashed, so a link is always a new
-- one and the older link stops working) and a fresh week; answers the join address.
create function app.invitation_new_link(p_invitation app.user_invitations, p_join_url text)
returns text
language plpgsql security definer set search_path = pg_catalog as $$
declare
  token text := app.new_token();
begin
  update app.user_invitations
  set token_hash = app.token_hash(token), expires_at = now() + interval '7 days'
  where id = p_invitation.id;
  return p_join_url || '?token=' || token;
end
$$;

create function app.invitation_mail(p_invitation app.user_invitations, p_link text) returns bigint
language sql security definer set search_path = pg_catalog as $$
  select app.queue_mail('invite', p_invitation.email,
    'You are invited to ' || s.store_name,
    'You have been invited to join ' || s.store_name || ' as ' || coalesce(r.label, p_invitation.role)
      || E'. Open this link to set up your account:\n' || p_link
      || E'\nThe invitation is valid for 7 days.',
    p_link)
  from public.stores s
  left join public.roles r on r.store_id = s.id and r.name = p_invitation.role
  where s.id = p_invitation.store_id
$$;

-- Invites the address to the store with the role (not "owner"); a pending invitation of the
-- same address is replaced. Answers {emailed, invite_id}.
create function app.invitation_create(p_store uuid, p_email text, p_role text, p_join_url text)
returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
declare
  invitation app.user_invitations;
begin
  if auth.uid() is null or not app.has_permission(p_store, 'manage_users') then
    raise exception 'insufficient_permission' using errcode = '42501';
  end if;
  if not app.plausible_email(p_email) then
    raise exception 'invalid_email' using errcode = 'P0001';
  end if;
  if coalesce(p_role, '') = '' or p_role = 'owner'
     or not exists (select 1 from public.roles where store_id = p_store and name = p_role) then
    raise exception 'invalid_role' using errcode = 'P0001';
  end if;
  if exists (select 1 from public.user_stores m join public.users u on u.id = m.user_id
             where m.store_id = p_store and lower(u.email) = lower(p_email)) then
    raise exception 'already_member' using errcode = 'PT409';
  end if;
  update app.user_invitations set status = 'revoked'
  where store_id = p_store and lower(email) = lower(p_email) and status = 'pending';
  insert into app.user_invitations (store_id, email, role, token_hash, invited_by)
  values (p_store, lower(p_email), p_role, app.token_hash(app.new_token()), auth.uid())
  returning * into invitation;
  perform app.invitation_mail(invitation, app.invitation_new_link(invitation, p_join_url));
  return jsonb_build_object('emailed', true, 'invite_id', invitation.id);
end
$$;

-- "resend" (mails a new link), "link" (answers one) and "revoke" of a pending invitation.
create function app.invitation_manage(p_action text, p_store uuid, p_invite uuid,
                                      p_join_url text) returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
declare
  invitation app.user_invitations := app.managed_invitation(p_store, p_invite);
  refusal text := app.invitation_refusal(invitation);
  link text;
begin
  if p_action = 'revoke' then
    if invitation.status = 'accepted' then
      raise exception 'already_accepted' using errcode = 'PT409';
    end if;
    update app.user_invitations set status = 'revoked' where id = invitation.id;
    return jsonb_build_object('revoked', true);
  end if;
  -- An expired invitation may be sent again; a used or withdrawn one may not.
  if refusal in ('already_accepted', 'revoked') then
    raise exception '%', refusal using errcode = 'PT409';
  end if;
  link := app.invitation_new_link(invitation, p_join_url);
  if p_action = 'link' then
    return jsonb_build_object('link', link);
  end if;
  perform app.invitation_mail(invitation, link);
  return jsonb_build_object('emailed', true);
end
$$;

-- The store's invitations, newest first, for a manager of its staff.
create function public.list_user_invitations(p_store_id uuid) returns jsonb
language plpgsql stable security definer set search_path = pg_catalog as $$
begin
  if auth.uid() is null or not app.has_permission(p_store_id, 'manage_users') then
    raise exception 'insufficient_permission' using errcode = '42501';
  end if;
  return coalesce((
    select jsonb_agg(jsonb_build_object(
             'id', i.id, 'email', i.email, 'role', i.role,
             'status', case when i.status = 'pending' and i.expires_at <= now() then 'expired'
                            else i.status end,
             'created_at', i.created_at, 'accepted_at', i.accepted_at,
             'expires_at', i.expires_at) order by i.created_at desc)
    from app.user_invitations i where i.store_id = p_store_id), '[]');
end
$$;
revoke execute on function public.list_user_invitations from public;
grant execute on function public.list_user_invitations to authenticated;

-- Accepts an invitation: the account under the invited address (new, with the password; or
-- the signed-in caller's own), its people row and the membership with the chosen role. A
-- second acceptance while one runs answers "already_in_progress".
create function app.invitation_accept(p_token text, p_name text, p_password text) returns jsonb
language plpgsql security definer set search_path = pg_catalog as $$
declare
  invitation app.user_invitations;
  refusal text;
  account uuid;
  role_permissions jsonb;
begin
  begin
    select * into invitation from app.user_invitations
    where token_hash = app.token_hash(coalesce(p_token, '')) for update nowait;
  exception when lock_not_available then
    raise exception 'already_in_progress' using errcode = 'PT409';
  end;
  if invitation.id is null then
    raise exception 'invite_not_found' using errcode = 'PT404';
  end if;
  refusal := app.invitation_refusal(invitation);
  if refusal is not null then
    raise exception '%', refusal using errcode = case refusal when 'expired' then 'PT410'
                                                             else 'PT409' end;
  end if;
  if auth.uid() is not null then
    select id into account from auth.users
    where id = auth.uid() and lower(email) = invitation.email;
    if account is null then
      raise exception 'invitation_email_mismatch' using errcode = 'PT403';
    end if;
  else
    if exists (select 1 from auth.users where lower(email) = invitation.email) then
      raise exception 'account_exists_sign_in' using errcode = 'PT409';
    end if;
    if coalesce(trim(p_name), '') = '' then
      raise exception 'name_required' using errcode = 'P0001';
    end if;
    if length(coalesce(p_password, '')) < 8 then
      raise exception 'weak_password' using errcode = 'PT422';
    end if;
    insert into auth.users (email, encrypted_password, email_confirmed_at)
    values (invitation.email, extensions.crypt(p_password, extensions.gen_salt('bf', 10)), now())
    returning id into account;
  end if;
  select permissions into role_permissions from public.roles
  where store_id = invitation.store_id and name = invitation.role;
  insert into public.users (id, name, email, role, permissions, store_id)
  values (account, coalesce(nullif(trim(p_name), ''), invitation.email), invitation.email,
          invitation.role,
          case when jsonb_typeof(role_permissions) = 'array'
               then array(select jsonb_array_elements_text(role_permissions))
               else '{all}' end,
          invitation.store_id)
  on conflict (id) do nothing;
  insert into public.user_stores (user_id, store_id, role, permissions, is_primary)
  values (account, invitation.store_id, invitation.role,
          coalesce((select permissions from public.users where id = account), '{}'),
          not exists (select 1 from public.user_stores where user_id = account))
  on conflict (user_id, store_id) do update set role = excluded.role, is_active = true;
  update app.user_invitations
  set status = 'accepted', accepted_at = now(), accepted_user_id = account
  where id = invitation.id;
  return jsonb_build_object('accepted', true, 'user_id', account,
                            'store_id', invitation.store_id);
end
$$;

revoke execute on function app.invitation_create, app.invitation_manage from public;
grant execute on function app.invitation_create, app.invitation_manage to authenticated;
grant execute on function app.invitation_accept to anon, authenticated;

-- The helpers above are reached only through the procedures that check the caller.
revoke execute on function app.mail_flow_setting, app.count_mail_request, app.queue_mail,
  app.judge_code, app.refuse_while_locked, app.managed_invitation, app.invitation_new_link,
  app.invitation_mail from public;
