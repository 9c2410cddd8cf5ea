-- Error reports from callers who are not signed in are capped in size (the request ceilings
-- cap how often): a report whose detail is larger than 4 KB is refused (413), never stored.

create or replace function public.log_system_error(
  p_source text,
  p_message text,
  p_error_code text default null,
  p_detail jsonb default null,
  p_store_id text default null,
  p_environment text default null
) returns void
language plpgsql security definer set search_path = pg_catalog as $$
begin
  if auth.uid() is null and octet_length(coalesce(p_detail::text, '')) > 4096 then
    raise exception 'payload_too_large' using errcode = 'PT413',
      detail = 'An error report without sign-in carries at most 4096 bytes of detail.';
  end if;
  insert into public.system_error_logs (source, message, error_code, detail, store_id, user_id,
                                        environment)
  values (coalesce(left(p_source, 200), 'unknown'), left(p_message, 500),
          left(p_error_code, 200), p_detail, left(p_store_id, 100), auth.uid(),
          left(coalesce(p_environment, 'production'), 50));
end
$$;
