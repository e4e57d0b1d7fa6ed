#pragma once

// Table reservations: stored locally first and queued for the backend like orders.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "store/database.hpp"

namespace qrn::store {

struct Customer {
    std::string name;
    std::string phone;
    std::optional<std::string> email;

    static Result<Customer> from_json(const Json& j);
    Json to_json() const;
};

struct Reservation {
    std::string id;
    std::string restaurant_id;
    std::uint32_t table_number = 0;
    std::uint32_t party_size = 0;
    std::string reservation_date;
    std::string reservation_time;
    std::string reservation_end_time;
    Customer customer;
    std::string status;
    std::optional<std::string> notes;
    std::string created_at;
    std::string updated_at;

    static Result<Reservation> from_json(const Json& j);
    Json to_json() const;
};

// Gives the reservation a new id and times, stores it as "confirmed" and queues its `create`
// item, both in one transaction. Returns the new id.
Result<std::string> create_reservation_local_first(Database& db, Reservation reservation);

}  // namespace qrn::store
