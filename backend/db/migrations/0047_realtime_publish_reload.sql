-- Publishing a table tells the gateway to read the published tables again (joins never
-- reload them on their own).
create or replace procedure qm_realtime.publish(p_table regclass)
language plpgsql as $$
begin
  execute format('create trigger realtime_capture after insert or update or delete on %s '
                 'for each row execute function qm_realtime.capture()', p_table);
  perform pg_notify('pgrst', 'reload schema');
end
$$;
