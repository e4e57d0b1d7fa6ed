/*
 * Converts reservations to and from JSON and stores a new one together with its outgoing queue
 * item. create_reservation_local_first stamps the id and times, serialises the result once, and
 * then writes the reservation row and the sync_queue row in one transaction, so neither can exist
 * without the other. The same serialised text goes into the queue and, on tables with a `payload`
 * column, into the row itself.
 */
#include "store/reservations.hpp"

#include <algorithm>

#include "common/time.hpp"
#include "common/uuid.hpp"

namespace qrn::store {

// Name and phone must be present but are not checked for blank text; a missing email stays empty.
Result<Customer> Customer::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct Customer"));
    Customer c;
    c.name = QRN_TRY(r.required<std::string>("name"));
    c.phone = QRN_TRY(r.required<std::string>("phone"));
    c.email = QRN_TRY(r.optional<std::string>("email"));
    return c;
}

Json Customer::to_json() const {
    Json j = Json::object();
    j["name"] = name;
    j["phone"] = phone;
    j["email"] = email ? Json(*email) : Json(nullptr);
    return j;
}

// The id and both times are required here even though create_reservation_local_first replaces
// them, so input without them is refused. Dates and times are kept as plain text and their format
// is not checked.
Result<Reservation> Reservation::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct Reservation"));
    Reservation v;
    v.id = QRN_TRY(r.required<std::string>("id"));
    v.restaurant_id = QRN_TRY(r.required<std::string>("restaurant_id"));
    v.table_number = QRN_TRY(r.required<std::uint32_t>("table_number"));
    v.party_size = QRN_TRY(r.required<std::uint32_t>("party_size"));
    v.reservation_date = QRN_TRY(r.required<std::string>("reservation_date"));
    v.reservation_time = QRN_TRY(r.required<std::string>("reservation_time"));
    v.reservation_end_time = QRN_TRY(r.required<std::string>("reservation_end_time"));
    v.customer = QRN_TRY(r.required<Customer>("customer"));
    v.status = QRN_TRY(r.required<std::string>("status"));
    v.notes = QRN_TRY(r.optional<std::string>("notes"));
    v.created_at = QRN_TRY(r.required<std::string>("created_at"));
    v.updated_at = QRN_TRY(r.required<std::string>("updated_at"));
    return v;
}

// This output becomes the queued payload, so renaming a key changes what is stored for the backend
// as well.
Json Reservation::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["restaurant_id"] = restaurant_id;
    j["table_number"] = table_number;
    j["party_size"] = party_size;
    j["reservation_date"] = reservation_date;
    j["reservation_time"] = reservation_time;
    j["reservation_end_time"] = reservation_end_time;
    j["customer"] = customer.to_json();
    j["status"] = status;
    j["notes"] = notes ? Json(*notes) : Json(nullptr);
    j["created_at"] = created_at;
    j["updated_at"] = updated_at;
    return j;
}

// Takes the reservation by value, so the new id and times do not reach the caller's object; the
// returned id is how the caller learns it.
Result<std::string> create_reservation_local_first(Database& db, Reservation reservation) {
    reservation.id = new_uuid_v4();
    reservation.created_at = now_rfc3339();
    reservation.updated_at = now_rfc3339();
    // Serialised after the stamping, so the payload carries the same id and times as the row, and
    // before the writer is borrowed, which keeps the time it is held short.
    const std::string payload = dump_json(reservation.to_json());

    auto pooled = db.acquire_writer();
    if (!pooled) return fail("DB insert failed: " + pooled.error());
    Connection& conn = **pooled;
    // Takes the write lock at once, so the column test and both inserts work on one state of the
    // database. An early return below leaves the transaction uncommitted, and its guard rolls it
    // back before `pooled` gives the connection back.
    auto tx = Transaction::begin_immediate(conn);
    if (!tx) return fail("DB insert failed: " + tx.error());
    // Earlier tables keep the whole reservation in a `payload` column instead of its own columns.
    if (conn.has_column("reservations", "payload").value_or(false)) {
        // A failed column lookup counts as "no payload column" and leads to the other branch. Here
        // too the status column is fixed while the payload keeps what was sent: a reservation sent
        // as "pending" has "confirmed" in the column and "pending" in the payload.
        auto stmt = conn.prepare(
            "INSERT INTO reservations (id, payload, status, created_at, updated_at) "
            "VALUES (?1, ?2, 'confirmed', ?3, ?4)");
        if (!stmt) return fail("DB insert failed: " + stmt.error());
        stmt->bind(1, reservation.id)
            .bind(2, payload)
            .bind(3, reservation.created_at)
            .bind(4, reservation.updated_at);
        if (auto done = stmt->run(); !done) return fail("DB insert failed: " + done.error());
    } else {
        // The reservation's own columns; the row's status is always "confirmed" while the
        // queued payload keeps the status that was sent.
        auto stmt = conn.prepare(
            "INSERT INTO reservations (id, table_number, customer_name, customer_phone, "
            "customer_email, reservation_date, reservation_time, reservation_end_time, "
            "party_size, status, special_requests, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'confirmed', ?10, ?11, ?12)");
        if (!stmt) return fail("DB insert failed: " + stmt.error());
        // The notes go to special_requests. The restaurant_id has no column in this layout and is
        // kept in the queued payload alone. Widening the unsigned 32-bit numbers to signed 64-bit
        // loses no value.
        stmt->bind(1, reservation.id)
            .bind(2, static_cast<std::int64_t>(reservation.table_number))
            .bind(3, reservation.customer.name)
            .bind(4, reservation.customer.phone)
            .bind(5, reservation.customer.email)
            .bind(6, reservation.reservation_date)
            .bind(7, reservation.reservation_time)
            .bind(8, reservation.reservation_end_time)
            .bind(9, static_cast<std::int64_t>(reservation.party_size))
            .bind(10, reservation.notes)
            .bind(11, reservation.created_at)
            .bind(12, reservation.updated_at);
        if (auto done = stmt->run(); !done) return fail("DB insert failed: " + done.error());
    }
    {
        // The queue item has an id of its own and points to the reservation through entity_id.
        // Priority and max_retries are left to the table's defaults, 0 and 3.
        auto stmt = conn.prepare(
            "INSERT INTO sync_queue (id, entity_id, entity_type, action, payload, retries, "
            "queued_at) VALUES (?1, ?2, 'reservation', 'create', ?3, 0, ?4)");
        if (!stmt) return fail("Queue insert failed: " + stmt.error());
        stmt->bind(1, new_uuid_v4())
            .bind(2, reservation.id)
            .bind(3, payload)
            .bind(4, reservation.created_at);
        if (auto done = stmt->run(); !done) return fail("Queue insert failed: " + done.error());
    }
    // The id is returned after a successful commit, so a caller that holds one knows both rows are
    // stored.
    if (auto done = tx->commit(); !done) return fail("DB insert failed: " + done.error());
    return reservation.id;
}

}  // namespace qrn::store
