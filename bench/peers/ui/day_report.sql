-- The day report as one would ask bare SQLite for it: totals, open against paid, by product, by hour.
.timer on
SELECT COUNT(*), ROUND(SUM(total), 2),
       SUM(lower(status) = 'served' OR payment_status = 'paid'), SUM(lower(status) = 'cancelled')
  FROM orders WHERE created_at >= '2025-01-01T00:00:00' AND created_at < '2025-01-02T00:00:00';
SELECT json_extract(j.value, '$.product_name') AS name, json_extract(j.value, '$.unit_price') AS unit,
       SUM(json_extract(j.value, '$.quantity')), ROUND(SUM(json_extract(j.value, '$.line_total')), 2)
  FROM orders, json_each(orders.items) AS j
 WHERE created_at >= '2025-01-01T00:00:00' AND created_at < '2025-01-02T00:00:00' AND lower(status) <> 'cancelled'
 GROUP BY name, unit ORDER BY 4 DESC LIMIT 3;
SELECT substr(created_at, 12, 2) AS hour, COUNT(*), ROUND(SUM(total), 2)
  FROM orders WHERE created_at >= '2025-01-01T00:00:00' AND created_at < '2025-01-02T00:00:00' AND lower(status) <> 'cancelled'
 GROUP BY hour LIMIT 2;
