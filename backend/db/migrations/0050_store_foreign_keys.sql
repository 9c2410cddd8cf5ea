-- Foreign keys between rows of stores carry the store: a child row's (store_id, parent) must
-- name a parent of the same store, so no row of one store can hang under another store's row.
-- Every key in public from a table with store_id to a table whose rows each belong to one
-- store (store_id not null), leaving store_id out, becomes a key on (store_id, columns)
-- against a (store_id, key) unique key of the parent, under the same name and with the same
-- actions ("set null" clears only its own columns).
do $$
declare
  fk record;
  parent_key text;
  on_delete text;
  on_update text;
begin
  for fk in
    select con.oid, con.conname, con.conrelid::regclass as child, con.confrelid::regclass as parent,
           con.confdeltype, con.confupdtype,
           array(select att.attname from unnest(con.conkey) with ordinality k(num, ord)
                 join pg_attribute att on att.attrelid = con.conrelid and att.attnum = k.num
                 order by k.ord) as columns,
           array(select att.attname from unnest(con.confkey) with ordinality k(num, ord)
                 join pg_attribute att on att.attrelid = con.confrelid and att.attnum = k.num
                 order by k.ord) as parent_columns
    from pg_constraint con
    join pg_class child on child.oid = con.conrelid
    join pg_namespace n on n.oid = child.relnamespace
    where con.contype = 'f' and n.nspname = 'public'
      and exists (select 1 from pg_attribute a where a.attrelid = con.conrelid
                  and a.attname = 'store_id' and not a.attisdropped)
      -- A parent belongs to one store when its store_id is required (a person's row names a
      -- home store but the person works in several: not a store row).
      and exists (select 1 from pg_attribute a where a.attrelid = con.confrelid
                  and a.attname = 'store_id' and a.attnotnull and not a.attisdropped)
      and not exists (select 1 from unnest(con.conkey) k(num)
                      join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.num
                      where a.attname = 'store_id')
  loop
    -- The parent's (store_id, key) must be unique to be referenced.
    parent_key := format('%s_store_key_%s', (select relname from pg_class where oid = fk.parent),
                         array_to_string(fk.parent_columns, '_'));
    if not exists (
        select 1 from pg_index i
        where i.indrelid = fk.parent and i.indisunique and i.indpred is null
          and i.indexprs is null
          and (select array_agg(a.attname::text order by a.attname)
               from unnest(i.indkey::int2[]) k(num)
               join pg_attribute a on a.attrelid = i.indrelid and a.attnum = k.num)
              = (select array_agg(c order by c)
                 from unnest(array['store_id'] || fk.parent_columns::text[]) c)) then
      execute format('alter table %s add constraint %I unique (store_id, %s)', fk.parent,
                     parent_key, (select string_agg(quote_ident(c), ', ')
                                  from unnest(fk.parent_columns) c));
    end if;
    on_delete := case fk.confdeltype
      when 'c' then 'cascade' when 'r' then 'restrict' when 'd' then 'set default'
      when 'n' then format('set null (%s)', (select string_agg(quote_ident(c), ', ')
                                              from unnest(fk.columns) c))
      else 'no action' end;
    on_update := case fk.confupdtype
      when 'c' then 'cascade' when 'r' then 'restrict' else 'no action' end;
    execute format('alter table %s drop constraint %I', fk.child, fk.conname);
    execute format('alter table %s add constraint %I foreign key (store_id, %s) '
                   'references %s (store_id, %s) on delete %s on update %s',
                   fk.child, fk.conname,
                   (select string_agg(quote_ident(c), ', ') from unnest(fk.columns) c),
                   fk.parent,
                   (select string_agg(quote_ident(c), ', ') from unnest(fk.parent_columns) c),
                   on_delete, on_update);
  end loop;
end
$$;
