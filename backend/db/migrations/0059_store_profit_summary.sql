-- A store's profit for a period, read from its books (POSTED lines dated within the period).

-- One row: revenue net of discounts (4003) and returns (4004), the cost of goods sold, the
-- expenses by kind (marketing 6004, marketplace commission 6017, processor fees 6009, the
-- rest operating expenses), profits and margins in percent of revenue (0 without revenue).
-- No carrier costs are booked to their own account yet: carrier_cost is 0.
-- cost_confidence is the share (0 to 1) of the units sold at the counter in the period whose
-- variant has a cost price (0 when none were sold). Missing bounds take the first day of the
-- books and today (UTC). Needs view_accounting or view_reports in the store (42501).
create function public.store_profit_summary(p_store_id uuid, p_from date default null,
                                            p_to date default null)
returns table (period_start date, period_end date, revenue numeric, gross_revenue numeric,
               discounts numeric, refunds numeric, cogs numeric, gross_profit numeric,
               gross_margin_pct numeric, operating_expenses numeric, marketing_spend numeric,
               commission numeric, carrier_cost numeric, processor_fees numeric,
               net_profit numeric, net_margin_pct numeric, cost_confidence numeric,
               currency text)
language plpgsql stable security definer set search_path = pg_catalog as $$
declare
  first_day date;
  last_day date := coalesce(p_to, (now() at time zone 'UTC')::date);
begin
  if auth.uid() is null or p_store_id is null
     or not (app.has_permission(p_store_id, 'view_accounting')
             or app.has_permission(p_store_id, 'view_reports')) then
    raise exception 'not authorized for store %', coalesce(p_store_id::text, '(none)')
      using errcode = '42501';
  end if;
  first_day := coalesce(p_from,
                        (select min(e.entry_date) from public.journal_entries e
                         where e.store_id = p_store_id and e.status = 'POSTED'),
                        last_day);
  return query
  with activity as (
    select a.account_code as code, t.id as type_id, t.category,
           sum(l.credit_amount - l.debit_amount) as credit_net
    from public.journal_entry_lines l
    join public.journal_entries e on e.id = l.journal_entry_id
    join public.chart_of_accounts a on a.id = l.account_id
    join public.account_types t on t.store_id = a.store_id and t.id = a.account_type_id
    where l.store_id = p_store_id and e.status = 'POSTED'
      and e.entry_date between first_day and last_day
    group by a.account_code, t.id, t.category
  ),
  figures as (
    select
      coalesce(sum(credit_net) filter (where category = 'REVENUE' and type_id <> 'CONTRA_REVENUE'
                                       and code not in ('4003', '4004')), 0) as gross,
      coalesce(sum(-credit_net) filter (where code = '4003'), 0) as discount_total,
      coalesce(sum(-credit_net) filter (where code = '4004'), 0) as refund_total,
      coalesce(sum(-credit_net) filter (where category = 'REVENUE' and type_id = 'CONTRA_REVENUE'
                                        and code not in ('4003', '4004')), 0) as other_contra,
      coalesce(sum(-credit_net) filter (where type_id = 'COST_OF_GOODS_SOLD'), 0) as cost,
      coalesce(sum(-credit_net) filter (where code = '6004'), 0) as marketing,
      coalesce(sum(-credit_net) filter (where code = '6017'), 0) as marketplace_commission,
      coalesce(sum(-credit_net) filter (where code = '6009'), 0) as fees,
      coalesce(sum(-credit_net) filter (where category = 'EXPENSE'
                                        and type_id <> 'COST_OF_GOODS_SOLD'
                                        and code not in ('6004', '6017', '6009')), 0) as other
    from activity
  ),
  profit as (
    select f.*, f.gross - f.discount_total - f.refund_total - f.other_contra as net_revenue
    from figures f
  ),
  sold as (
    select coalesce(sum(i.quantity), 0) as units,
           coalesce(sum(i.quantity) filter (where v.cost_price > 0), 0) as costed_units
    from public.sale_items i
    join public.sales s on s.id = i.sale_id
    left join public.product_variants v on v.id = i.inventory_id
    where s.store_id = p_store_id
      and (s.created_at at time zone 'UTC')::date between first_day and last_day
  )
  select first_day, last_day, p.net_revenue, p.gross, p.discount_total, p.refund_total, p.cost,
         p.net_revenue - p.cost,
         case when p.net_revenue = 0 then 0
              else round((p.net_revenue - p.cost) / p.net_revenue * 100, 2) end,
         p.other, p.marketing, p.marketplace_commission, 0::numeric, p.fees,
         p.net_revenue - p.cost - p.other - p.marketing - p.marketplace_commission - p.fees,
         case when p.net_revenue = 0 then 0
              else round((p.net_revenue - p.cost - p.other - p.marketing
                          - p.marketplace_commission - p.fees) / p.net_revenue * 100, 2) end,
         case when s.units = 0 then 0 else round(s.costed_units::numeric / s.units, 4) end,
         coalesce((select st.currency from public.stores st where st.id = p_store_id), 'USD')
  from profit p cross join sold s;
end
$$;
revoke execute on function public.store_profit_summary from public;
grant execute on function public.store_profit_summary to authenticated;
