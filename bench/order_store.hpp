/*
 * Fills an order store with rows computed purely from the order's index, so the same count gives
 * the same orders on every run. The caller passes a folder and a count; the store is opened there,
 * one writer connection inserts the rows, and each row's items column holds JSON built separately
 * from the same index. All inserts share one transaction, so the commit at the end must succeed
 * for the fill to count. The result is 0 on success and 1 on a reported error.
 */
#pragma once

// A store of N orders with 5 items each, one every 1.5 s from 2025-01-01T00:00:00Z (57 600 on
// that first day), for the benchmarks that read orders back.

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "common/json.hpp"
#include "common/time.hpp"
#include "store/orders.hpp"
#include "store/schema.hpp"

namespace qrn::bench {

// Order 20 starts with product 100 % 97 = 3, quantity 1 + 20 % 3 = 3 and price 4.25, so its line
// total is 12.75.
inline std::string items_text(int n) {
    Json items = Json::array();
    for (int i = 0; i < 5; ++i) {
        store::OrderItem item;
        item.product_id = "prod-" + std::to_string((n * 5 + i) % 97);
        item.quantity = static_cast<std::uint32_t>(1 + (n + i) % 3);
        item.product_name = "Product number " + std::to_string((n * 5 + i) % 97);
        item.unit_price = 4.25 + i;
        item.line_total = item.unit_price.value() * item.quantity;
        // Optional fields vary by position: items 0, 2 and 4 carry notes, 0 and 3 modifications, 1
        // ingredients.
        if (i % 2 == 0) item.notes = "extra napkins";
        if (i % 3 == 0) item.modifications = {"no onions", "well done"};
        if (i == 1) item.pizza_ingredients = Json{{"cheese", "extra"}, {"base", "thin"}};
        items.push_back(item.to_json());
    }
    return dump_json(items);
}

inline int populate(const std::filesystem::path& dir, int count) {
    auto db = store::open_local_store(dir);
    if (!db) {
        std::cerr << db.error() << "\n";
        return 1;
    }
    auto conn = (*db)->acquire_writer().value();
    auto tx = store::Transaction::begin_immediate(*conn).value();
    auto start = std::chrono::system_clock::from_time_t(1'735'689'600);  // 2025-01-01
    for (int n = 0; n < count; ++n) {
        auto stmt = conn->prepare(
                            "INSERT INTO orders (id, order_number, table_number, customer_name, "
                            "customer_phone, "
                            "customer_address, items, total, status, source, staff_member, "
                            "created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?8, 'pos', ?9, ?10, ?10)")
                        .value();
        // Order 7 falls at 00:00:10.5 and gets status 7 % 5 = 2, "ready". Parameter 10 fills both
        // created_at and updated_at.
        const std::string when = rfc3339_utc(start + std::chrono::milliseconds(1500) * n);
        static const char* statuses[] = {"pending", "preparing", "ready", "served", "cancelled"};
        stmt.bind(1, "order-" + std::to_string(n))
            .bind(2, "ORD-" + std::to_string(100000 + n))
            .bind(3, std::int64_t{1 + n % 40})
            .bind(4, "Customer " + std::to_string(n % 500))
            .bind(5, "+90 555 000 " + std::to_string(n % 1000))
            .bind(6, items_text(n))
            .bind(7, 21.75 + n % 50)
            .bind(8, statuses[n % 5])
            .bind(9, "staff-" + std::to_string(n % 7))
            .bind(10, when);
        // Returning here skips the commit below.
        if (auto done = stmt.run(); !done) {
            std::cerr << done.error() << "\n";
            return 1;
        }
    }
    if (auto done = tx.commit(); !done) {
        std::cerr << done.error() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace qrn::bench
