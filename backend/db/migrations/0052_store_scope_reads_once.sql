-- The store rule a table gets from app.scope_to_store reads the caller's stores once per
-- statement (app.caller_stores() in a sub-select), as the rewritten policies of the tables
-- scoped before do, instead of two lookups per row; a table scoped later gets the same. The
-- procedure that writes the policies stays; the helper reads the rule it wrote for every
-- member into the once-per-statement form.
alter procedure app.scope_to_store(regclass, text, text) rename to write_store_policies;

create procedure app.scope_to_store(p_table regclass, p_write_permission text,
                                    p_read_permission text)
language plpgsql as $$
begin
  call app.write_store_policies(p_table, p_write_permission, p_read_permission);
  if p_read_permission is null then
    execute format('alter policy store_read on %s '
                   'using (store_id = any ((select app.caller_stores())::uuid[]))', p_table);
  end if;
end
$$;
