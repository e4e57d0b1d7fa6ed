/*
 * Records payments, refunds and corrections against stored orders, and keeps the cash day from its
 * opening float to the counted close. Writers pass through in_write, which gives their checks and
 * inserts one transaction; payments, corrections and day closings also put their sync_queue rows
 * in it. No balance is stored on an order: order_money derives it from the order's total and its
 * payment and adjustment rows, and the checks before a write and the answers after it both use
 * that. The cash-up is likewise summed from rows created since the day opened, until closing
 * freezes it as a JSON report. prepare_payment_tables has to run before anything else here.
 */
#include "store/payments.hpp"

#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "common/text.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"

namespace qrn::store {

namespace {

// Upper bound for each single amount, for the opening float and for the counted cash, all in minor
// units.
constexpr std::int64_t kMaxAmountMinor = 100'000'000;  // a million in major units
constexpr std::size_t kMaxListedOrders = 1000;
constexpr std::size_t kMaxDenominations = 64;
// Only "cash" gets special treatment further down: it alone may carry change, and it alone moves
// the expected drawer figure. The other methods are just totalled under their own names.
const std::set<std::string> kMethods = {"cash", "card_terminal", "card_cloud", "card_external",
                                        "voucher"};
// "void" and "comp" take off a named line, "discount" may name one or cover the whole order, and
// "cancel" writes off all that is due and closes the order.
const std::set<std::string> kKinds = {"void", "comp", "discount", "cancel"};

// Refunds live in the same table as payments: amount_minor is then negative and refund_of holds
// the id of the payment given back, so a plain sum over an order gives its net paid amount.
// created_at is the text shown to callers, while created_ms serves for sorting and for the
// cash-up's time range.
constexpr const char* kCreatePayments = R"(CREATE TABLE IF NOT EXISTS payments (
    id TEXT PRIMARY KEY,
    order_id TEXT NOT NULL,
    method TEXT NOT NULL,
    amount_minor INTEGER NOT NULL,
    tip_minor INTEGER NOT NULL DEFAULT 0,
    change_minor INTEGER NOT NULL DEFAULT 0,
    card_reference TEXT,
    approval TEXT,
    refund_of TEXT,
    reason TEXT,
    staff TEXT,
    station TEXT,
    created_at TEXT NOT NULL,
    created_ms INTEGER NOT NULL
))";

// amount_minor is positive and means money taken off the order. line_index is the zero-based
// position in the order's items, or NULL when no line was named.
constexpr const char* kCreateAdjustments = R"(CREATE TABLE IF NOT EXISTS order_adjustments (
    id TEXT PRIMARY KEY,
    order_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    line_index INTEGER,
    amount_minor INTEGER NOT NULL,
    reason TEXT NOT NULL,
    note TEXT,
    staff TEXT,
    station TEXT,
    created_at TEXT NOT NULL,
    created_ms INTEGER NOT NULL
))";

// A row with closed_at NULL is the open day; open_day relies on that. report keeps the finished
// cash-up as JSON text, so a closed day is read back as it was and not summed again.
constexpr const char* kCreateCashDays = R"(CREATE TABLE IF NOT EXISTS cash_days (
    id TEXT PRIMARY KEY,
    opened_at TEXT NOT NULL,
    opened_ms INTEGER NOT NULL,
    float_minor INTEGER NOT NULL,
    opened_by TEXT,
    station TEXT,
    closed_at TEXT,
    closed_ms INTEGER,
    counted_minor INTEGER,
    report TEXT
))";

// Wall-clock milliseconds since the Unix epoch, so stored values stay comparable after a restart.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A statement with its parameters bound in order (std::nullopt binds NULL).
template <class... A>
Result<Statement> query(Connection& conn, std::string_view sql, const A&... args) {
    auto stmt = QRN_TRY(conn.prepare(sql));
    // SQLite numbers parameters from 1, hence the increment before use. The comma fold runs left
    // to right, so the first argument lands in ?1, the second in ?2 and so on.
    int i = 0;
    (stmt.bind(++i, args), ...);
    return stmt;
}

// For statements whose rows nobody reads: prepares, binds and runs in one go, passing on the first
// error.
template <class... A>
Result<void> run(Connection& conn, std::string_view sql, const A&... args) {
    auto stmt = QRN_TRY(query(conn, sql, args...));
    return stmt.run();
}

// Queues a new record for the backend. It writes on the caller's connection, so the queue row
// commits or vanishes together with the record it describes. The queue row gets its own id;
// entity_id points at the record.
Result<void> enqueue(Connection& conn, std::string_view type, std::string_view entity_id,
                     const Json& payload, const std::string& now) {
    return run(conn,
               "INSERT INTO sync_queue (id, entity_id, entity_type, action, payload, retries, "
               "queued_at) VALUES (?1, ?2, ?3, 'create', ?4, 0, ?5)",
               new_uuid_v4(), entity_id, type, dump_json(payload), now);
}

// A text staff typed or a station sent: trimmed and bounded.
Result<std::optional<std::string>> short_text(const ObjectReader& r, std::string_view key,
                                              std::size_t limit) {
    auto value = QRN_TRY(r.optional<std::string>(key));
    // A missing field and one that is blank after trimming both come back as nullopt, so "needs a
    // reason" checks also catch a reason made of spaces. Text over the limit is refused, not cut,
    // and the limit counts bytes, not characters.
    if (!value) return value;
    auto text = trim(*value);
    if (text.size() > limit)
        return fail("`" + std::string(key) + "` is longer than " + std::to_string(limit) +
                    " bytes");
    if (text.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(text));
}

// Reads a minor-unit amount that is never negative. Callers cannot send a refund as a negative
// number; record_payment_in sets that sign itself. An optional amount that is absent counts as 0.
Result<std::int64_t> amount_field(const ObjectReader& r, std::string_view key, bool required) {
    auto value = required ? QRN_TRY(r.required<std::int64_t>(key))
                          : QRN_TRY(r.or_default<std::int64_t>(key, 0));
    if (value < 0 || value > kMaxAmountMinor)
        return fail("`" + std::string(key) + "` must be between 0 and " +
                    std::to_string(kMaxAmountMinor));
    return value;
}

// Reads columns by position, so the indexes must match the order of kPaymentColumns; a column
// inserted in the middle there shifts every index after it. Nullable columns become JSON null,
// which keeps "not given" apart from empty text.
Json payment_row(Statement& s) {
    auto text = [&](int c) { return s.is_null(c) ? Json(nullptr) : Json(s.text(c).value_or("")); };
    return Json{{"id", s.text(0).value_or("")},       {"orderId", s.text(1).value_or("")},
                {"method", s.text(2).value_or("")},   {"amountMinor", s.integer(3).value_or(0)},
                {"tipMinor", s.integer(4).value_or(0)}, {"changeMinor", s.integer(5).value_or(0)},
                {"cardReference", text(6)},           {"approval", text(7)},
                {"refundOf", text(8)},                {"reason", text(9)},
                {"staff", text(10)},                  {"station", text(11)},
                {"createdAt", s.text(12).value_or("")}};
}
constexpr const char* kPaymentColumns =
    "id, order_id, method, amount_minor, tip_minor, change_minor, card_reference, approval, "
    "refund_of, reason, staff, station, created_at";

// Tied by position to kAdjustmentColumns in the same way. lineIndex stays null when no line was
// named, because 0 is a real line.
Json adjustment_row(Statement& s) {
    auto text = [&](int c) { return s.is_null(c) ? Json(nullptr) : Json(s.text(c).value_or("")); };
    return Json{{"id", s.text(0).value_or("")},
                {"orderId", s.text(1).value_or("")},
                {"kind", s.text(2).value_or("")},
                {"lineIndex", s.is_null(3) ? Json(nullptr) : Json(s.integer(3).value_or(0))},
                {"amountMinor", s.integer(4).value_or(0)},
                {"reason", s.text(5).value_or("")},
                {"note", text(6)},
                {"staff", text(7)},
                {"station", text(8)},
                {"createdAt", s.text(9).value_or("")}};
}
constexpr const char* kAdjustmentColumns =
    "id, order_id, kind, line_index, amount_minor, reason, note, staff, station, created_at";

// One order's money as it stands on this connection (inside the caller's transaction).
Result<std::optional<Json>> order_money(Connection& conn, std::string_view order_id) {
    auto order = QRN_TRY(query(conn, "SELECT status, total, items FROM orders WHERE id = ?1",
                               order_id));
    // An unknown order is an empty optional and not an error, so list_order_money can skip it
    // while require_order turns it into a failure.
    if (!QRN_TRY(order.step())) return std::optional<Json>{};
    const auto status = order.text(0).value_or("pending");
    // Orders keep their total as a floating-point number of major units. Rounding matters: 19.99 *
    // 100 comes out just below 1999, and a plain cast would make it 1998.
    const auto total = static_cast<std::int64_t>(std::llround(order.real(1).value_or(0) * 100));
    // Items that do not parse as an array count as 0 lines, so a correction that names a line is
    // then refused.
    const auto items = parse_json(order.text_view(2).value_or("[]"));
    const auto line_count = items && items->is_array() ? items->size() : 0;

    Json payments = Json::array();
    std::int64_t paid = 0;
    auto p = QRN_TRY(query(conn,
                           std::string("SELECT ") + kPaymentColumns +
                               " FROM payments WHERE order_id = ?1 ORDER BY created_ms, rowid",
                           order_id));
    // Refund rows are negative, so they lower paid here without a separate case: 5000 paid and
    // 2000 refunded gives 3000. rowid settles the order of rows created in the same millisecond.
    while (QRN_TRY(p.step())) {
        paid += p.integer(3).value_or(0);
        payments.push_back(payment_row(p));
    }
    Json adjustments = Json::array();
    std::int64_t adjusted = 0;
    auto a = QRN_TRY(query(conn,
                           std::string("SELECT ") + kAdjustmentColumns +
                               " FROM order_adjustments WHERE order_id = ?1 ORDER BY created_ms, "
                               "rowid",
                           order_id));
    while (QRN_TRY(a.step())) {
        adjusted += a.integer(4).value_or(0);
        adjustments.push_back(adjustment_row(a));
    }
    // Neither due nor remaining drops below 0. With a total of 2000, 200 adjusted and 1000 paid,
    // due is 1800 and remaining is 800.
    const std::int64_t due = std::max<std::int64_t>(0, total - adjusted);
    return std::optional<Json>(Json{{"orderId", std::string(order_id)},
                                    {"status", status},
                                    {"lineCount", line_count},
                                    {"totalMinor", total},
                                    {"adjustedMinor", adjusted},
                                    {"dueMinor", due},
                                    {"paidMinor", paid},
                                    {"remainingMinor", std::max<std::int64_t>(0, due - paid)},
                                    {"payments", std::move(payments)},
                                    {"adjustments", std::move(adjustments)}});
}

// The order settled by its payments: served, its table freed, the change queued for the cloud.
Result<void> settle(Connection& conn, const Json& money, const std::string& now) {
    const auto& status = money["status"].get_ref<const std::string&>();
    // An order that has ended is left alone, so its table is not freed and no second status change
    // is queued.
    if (status == "served" || status == "cancelled") return {};
    // Part payments stop here: with 1800 due, a first payment of 1000 leaves the order open and a
    // second of 800 settles it.
    if (money["paidMinor"].get<std::int64_t>() < money["dueMinor"].get<std::int64_t>()) return {};
    const auto id = money["orderId"].get<std::string>();
    QRN_TRY(run(conn, "UPDATE orders SET status = 'served', updated_at = ?1 WHERE id = ?2", now,
                id));
    // Matched by the order and not by a table number, so a table that already holds another order
    // keeps it, and an order without a table changes no row.
    QRN_TRY(run(conn,
                "UPDATE tables SET status = 'Available', current_order_id = NULL, updated_at = ?1 "
                "WHERE current_order_id = ?2",
                now, id));
    // The payload is a JSON string, so the inner quotes belong to the stored text. It carries the
    // capitalised status name, while the orders table holds the lower-case word.
    return run(conn,
               "INSERT INTO sync_queue (id, entity_id, entity_type, action, payload, retries, "
               "queued_at) VALUES (?1, ?2, 'order', 'update', '\"Served\"', 0, ?3)",
               new_uuid_v4(), id, now);
}

// The order's money or an error naming the id. Inside in_write that error also ends the
// transaction without a commit.
Result<Json> require_order(Connection& conn, std::string_view order_id) {
    auto money = QRN_TRY(order_money(conn, order_id));
    if (!money) return fail("no order with id " + std::string(order_id));
    return std::move(*money);
}

// Takes both payments and refunds; a refundOf field makes it a refund. The id comes from the
// caller and is required, since it is what lets a resend be recognised instead of charged twice.
Result<Json> record_payment_in(Connection& conn, const Json& input) {
    auto r = QRN_TRY(ObjectReader::open(input, "a payment"));
    auto id = trim(QRN_TRY(r.required<std::string>("id")));
    if (id.empty() || id.size() > 80) return fail("a payment id must have 1 to 80 bytes");
    const auto amount = QRN_TRY(amount_field(r, "amountMinor", true));
    if (amount == 0) return fail("the amount must be more than 0");
    const auto staff = QRN_TRY(short_text(r, "staff", 80));
    const auto station = QRN_TRY(short_text(r, "station", 80));
    const auto refund_of = QRN_TRY(short_text(r, "refundOf", 80));
    const auto now = now_rfc3339();

    // Recorded already (the page retries after a restart): answered as it stands.
    {
        auto seen =
            QRN_TRY(query(conn, std::string("SELECT ") + kPaymentColumns +
                                    " FROM payments WHERE id = ?1",
                          id));
        // This comes before the balance checks on purpose: a resend of the payment that settled
        // the order would otherwise be answered with "paid already". Nothing is written or queued
        // for a repeat.
        if (QRN_TRY(seen.step())) {
            auto row = payment_row(seen);
            // Refunds are stored negative but sent positive, so the sizes are compared without the
            // sign. The same id must also be a refund both times or a payment both times.
            const auto magnitude = std::llabs(row["amountMinor"].get<std::int64_t>());
            if (magnitude != amount || (refund_of.has_value() != !row["refundOf"].is_null()))
                return fail("the payment " + id + " is recorded already with other figures");
            auto money = QRN_TRY(require_order(conn, row["orderId"].get<std::string>()));
            return Json{{"payment", std::move(row)}, {"order", std::move(money)}, {"repeat", true}};
        }
    }

    std::string order_id, method;
    std::int64_t stored = amount, tip = 0, change = 0;
    std::optional<std::string> reason, reference, approval;
    // A refund takes its order, method and card reference from the original payment, not from the
    // input. Tip and change stay 0 and approval stays empty.
    if (refund_of) {
        reason = QRN_TRY(short_text(r, "reason", 200));
        if (!reason) return fail("a refund needs a reason");
        // The subquery adds up earlier refunds of this payment and flips their sign to positive.
        // `refund_of IS NULL` keeps a refund from being refunded in turn.
        auto original = QRN_TRY(query(
            conn,
            "SELECT order_id, method, amount_minor, card_reference, "
            "(SELECT -coalesce(sum(amount_minor), 0) FROM payments WHERE refund_of = ?1) "
            "FROM payments WHERE id = ?1 AND refund_of IS NULL",
            *refund_of));
        if (!QRN_TRY(original.step())) return fail("no payment " + *refund_of + " to refund");
        order_id = original.text(0).value_or("");
        method = original.text(1).value_or("");
        reference = original.text(3);
        // Several part refunds may share one payment: of 5000 with 2000 already returned, 3000 is
        // left, so 3500 is refused and 3000 passes.
        const auto left = original.integer(2).value_or(0) - original.integer(4).value_or(0);
        if (amount > left)
            return fail("a refund of at most " + std::to_string(left) +
                        " (minor units) is left on that payment");
        // The negative sign is what makes every later sum treat the row as money going back.
        stored = -amount;
    } else {
        order_id = trim(QRN_TRY(r.required<std::string>("orderId")));
        method = QRN_TRY(r.required<std::string>("method"));
        if (!kMethods.contains(method)) return fail("unknown payment method `" + method + "`");
        tip = QRN_TRY(amount_field(r, "tipMinor", false));
        change = QRN_TRY(amount_field(r, "changeMinor", false));
        // changeMinor is what was handed back from the cash given, and amountMinor is already net
        // of it. The cash-up adds it to the taken side and subtracts it again.
        if (change > 0 && method != "cash") return fail("change is given on cash only");
        reference = QRN_TRY(short_text(r, "cardReference", 120));
        approval = QRN_TRY(short_text(r, "approval", 500));
    }

    auto before = QRN_TRY(require_order(conn, order_id));
    // Only payments are held to the open balance; a refund was bounded by its original payment
    // above and must work on an order already served.
    if (!refund_of) {
        if (before["status"] == "cancelled") return fail("the order is cancelled");
        const auto remaining = before["remainingMinor"].get<std::int64_t>();
        if (remaining == 0) return fail("the order is paid already");
        // Anything above the balance has to be sent as tip or change: with 800 remaining, a
        // customer paying 1000 in cash is amount 800 and change 200.
        if (amount > remaining)
            return fail("the payment is more than the " + std::to_string(remaining) +
                        " (minor units) still due");
    }
    QRN_TRY(run(conn,
                "INSERT INTO payments (id, order_id, method, amount_minor, tip_minor, "
                "change_minor, card_reference, approval, refund_of, reason, staff, station, "
                "created_at, created_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                "?12, ?13, ?14)",
                id, order_id, method, stored, tip, change, reference, approval, refund_of, reason,
                staff, station, now, now_ms()));
    // The row is read back so that the answer and the queued payload have the same shape as a
    // listed payment.
    auto row = QRN_TRY(query(conn, std::string("SELECT ") + kPaymentColumns +
                                       " FROM payments WHERE id = ?1",
                             id));
    QRN_TRY(row.step());
    auto payment = payment_row(row);
    QRN_TRY(enqueue(conn, "payment", id, payment, now));
    // Read again because settle decides on the paid sum including the new row.
    auto after = QRN_TRY(require_order(conn, order_id));
    if (!refund_of) {
        QRN_TRY(settle(conn, after, now));
        // settle may have set the status to served, so the figures are read once more for the
        // answer. A refund skips both steps and leaves the order's status as it is.
        after = QRN_TRY(require_order(conn, order_id));
    }
    return Json{{"payment", std::move(payment)}, {"order", std::move(after)}, {"repeat", false}};
}

// Takes money off an order without any payment. The checks run from the input's shape, through an
// already recorded id, to the order's state, and the insert comes last.
Result<Json> record_adjustment_in(Connection& conn, const Json& input) {
    auto r = QRN_TRY(ObjectReader::open(input, "a correction"));
    auto id = trim(QRN_TRY(r.or_default<std::string>("id")));
    // The id is optional here, but only one chosen by the caller lets a resend be recognised; a
    // generated one is new on each call.
    if (id.empty()) id = new_uuid_v4();
    if (id.size() > 80) return fail("a correction id must have at most 80 bytes");
    const auto order_id = trim(QRN_TRY(r.required<std::string>("orderId")));
    const auto kind = QRN_TRY(r.required<std::string>("kind"));
    if (!kKinds.contains(kind)) return fail("unknown correction `" + kind + "`");
    const auto line = QRN_TRY(r.optional<std::int64_t>("lineIndex"));
    // A cancel may leave the amount out, as the amount due replaces it below.
    auto amount = QRN_TRY(amount_field(r, "amountMinor", kind != "cancel"));
    const auto reason = QRN_TRY(short_text(r, "reason", 200));
    if (!reason) return fail("a " + kind + " needs a reason");
    const auto note = QRN_TRY(short_text(r, "note", 500));
    const auto staff = QRN_TRY(short_text(r, "staff", 80));
    const auto station = QRN_TRY(short_text(r, "station", 80));
    const auto now = now_rfc3339();

    {
        auto seen = QRN_TRY(query(conn, std::string("SELECT ") + kAdjustmentColumns +
                                            " FROM order_adjustments WHERE id = ?1",
                                  id));
        // Answered before the status check, so a resent cancel gets its recorded row back and not
        // "cancelled already".
        if (QRN_TRY(seen.step())) {
            auto row = adjustment_row(seen);
            auto money = QRN_TRY(require_order(conn, order_id));
            return Json{{"adjustment", std::move(row)}, {"order", std::move(money)}};
        }
    }
    auto before = QRN_TRY(require_order(conn, order_id));
    const auto status = before["status"].get<std::string>();
    if (status == "cancelled") return fail("the order is cancelled already");
    if (kind == "cancel") {
        // Paid money must go back first through refunds. They bring the paid sum down to 0, after
        // which the cancel passes.
        if (before["paidMinor"].get<std::int64_t>() > 0)
            return fail("money is paid on this order: refund it before cancelling");
        // Writing off exactly what is due brings the order's due amount to 0: with 2000 total and
        // 200 discounted, the cancel row holds 1800.
        amount = before["dueMinor"].get<std::int64_t>();
    } else {
        // An order with nothing due at all, such as one fully comped, is let through here; the
        // limit below then allows only a correction of 0.
        if (before["remainingMinor"].get<std::int64_t>() == 0 && before["dueMinor"] != 0)
            return fail("the order is paid already: refund instead");
        if ((kind == "void" || kind == "comp") && !line)
            return fail("a " + kind + " names the line it takes off");
        if (line) {
            // Line numbers start at 0, so an order with 3 lines accepts 0 to 2.
            if (*line < 0 || *line >= before["lineCount"].get<std::int64_t>())
                return fail("the order has no line " + std::to_string(*line));
            // A line can be voided or comped once in total, whichever came first. Discounts on the
            // same line do not block it and are not limited in number.
            for (const auto& a : before["adjustments"])
                if ((a["kind"] == "void" || a["kind"] == "comp") && a["lineIndex"] == *line)
                    return fail("that line is " + a["kind"].get<std::string>() +
                                "ed already");
        }
        // Measured against what remains, not the total, so a correction cannot push due below what
        // is paid: with 1800 due and 1000 paid, a discount of 900 is refused.
        if (amount > before["remainingMinor"].get<std::int64_t>())
            return fail("the correction is more than what is still due");
    }
    QRN_TRY(run(conn,
                "INSERT INTO order_adjustments (id, order_id, kind, line_index, amount_minor, "
                "reason, note, staff, station, created_at, created_ms) VALUES (?1, ?2, ?3, ?4, "
                "?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                id, order_id, kind, line, amount, reason, note, staff, station, now, now_ms()));
    auto row = QRN_TRY(query(conn, std::string("SELECT ") + kAdjustmentColumns +
                                       " FROM order_adjustments WHERE id = ?1",
                             id));
    QRN_TRY(row.step());
    auto adjustment = adjustment_row(row);
    QRN_TRY(enqueue(conn, "order_adjustment", id, adjustment, now));
    // The status change, the freed table and the queued order update join the correction in one
    // transaction, so an order is not left cancelled with its table still taken.
    if (kind == "cancel") {
        QRN_TRY(run(conn, "UPDATE orders SET status = 'cancelled', updated_at = ?1 WHERE id = ?2",
                    now, order_id));
        QRN_TRY(run(conn,
                    "UPDATE tables SET status = 'Available', current_order_id = NULL, "
                    "updated_at = ?1 WHERE current_order_id = ?2",
                    now, order_id));
        QRN_TRY(run(conn,
                    "INSERT INTO sync_queue (id, entity_id, entity_type, action, payload, "
                    "retries, queued_at) VALUES (?1, ?2, 'order', 'update', '\"Cancelled\"', 0, "
                    "?3)",
                    new_uuid_v4(), order_id, now));
    }
    return Json{{"adjustment", std::move(adjustment)},
                {"order", QRN_TRY(require_order(conn, order_id))}};
}

// Runs `work` in one write transaction; its error text gets `prefix`.
template <class F>
Result<Json> in_write(Database& db, const std::string& prefix, F&& work) {
    // The write lock is taken before `work` reads anything. Two stations paying the same order
    // therefore go one after the other, and the second sees the balance the first left. An error
    // from `work` returns before the commit, so none of its rows are kept.
    auto pooled = db.acquire_writer();
    if (!pooled) return fail(prefix + pooled.error());
    auto tx = Transaction::begin_immediate(**pooled);
    if (!tx) return fail(prefix + tx.error());
    auto out = work(**pooled);
    if (!out) return fail(prefix + out.error());
    if (auto done = tx->commit(); !done) return fail(prefix + done.error());
    return out;
}

// The part of an open cash_days row that the cash-up needs; opened_ms is where its time range
// starts.
struct OpenDay {
    std::string id, opened_at;
    std::int64_t opened_ms = 0, float_minor = 0;
};

// An empty optional means no day is open. open_cash_day refuses to open a second one, so normally
// there is at most one row to find.
Result<std::optional<OpenDay>> open_day(Connection& conn) {
    auto s = QRN_TRY(query(conn,
                           "SELECT id, opened_at, opened_ms, float_minor FROM cash_days WHERE "
                           "closed_at IS NULL ORDER BY opened_ms DESC LIMIT 1"));
    if (!QRN_TRY(s.step())) return std::optional<OpenDay>{};
    return std::optional<OpenDay>(OpenDay{s.text(0).value_or(""), s.text(1).value_or(""),
                                          s.integer(2).value_or(0), s.integer(3).value_or(0)});
}

// Sums the payments and corrections created between the day's opening and until_ms. Rows count by
// their own time, not the order's or the original payment's, so refunding yesterday's cash payment
// lowers today's drawer.
Result<Json> cash_up_of(Connection& conn, const OpenDay& day, std::int64_t until_ms) {
    std::int64_t taken = 0, change = 0, cash_refunds = 0, sales = 0;
    std::map<std::string, std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>>
        methods;  // count, amount, tip, refunds
    std::map<std::tuple<std::string, std::string, std::string>, std::pair<std::int64_t, std::int64_t>>
        refunds;  // (method, reason, staff) -> count, amount
    auto p = QRN_TRY(query(conn,
                           "SELECT method, amount_minor, tip_minor, change_minor, reason, "
                           "coalesce(staff, '') FROM payments WHERE created_ms >= ?1 AND "
                           "created_ms <= ?2",
                           day.opened_ms, until_ms));
    while (QRN_TRY(p.step())) {
        const auto method = p.text(0).value_or("");
        const auto amount = p.integer(1).value_or(0), tip = p.integer(2).value_or(0),
                   given = p.integer(3).value_or(0);
        // The first payment of a method creates its entry with all four numbers at 0. The map also
        // keeps the rows sorted by method name.
        auto& [count, sum, tips, back] = methods[method];
        if (amount < 0) {
            back += -amount;
            // Refunds are grouped by method, reason and staff member, so the report shows who gave
            // money back and why. A missing staff name was already turned into empty text by the
            // query.
            auto& [n, total] = refunds[{method, p.text(4).value_or(""), p.text(5).value_or("")}];
            ++n;
            total += -amount;
            if (method == "cash") cash_refunds += -amount;
        } else {
            ++count;
            sum += amount;
            tips += tip;
            if (method == "cash") {
                // Cash received is the amount plus tip plus the change handed back. For a 2350
                // bill with a 150 tip, paid with 3000, taken grows by 3000 and change by 500,
                // leaving 2500 in the drawer.
                taken += amount + tip + given;
                change += given;
            }
        }
        // Refunds are negative here, so sales are net of them, while a method's amountMinor is
        // not: 5000 paid and 2000 refunded gives sales of 3000. Tips are left out.
        sales += amount;
    }
    Json method_rows = Json::array();
    for (const auto& [method, v] : methods)
        method_rows.push_back({{"method", method},
                               {"count", std::get<0>(v)},
                               {"amountMinor", std::get<1>(v)},
                               {"tipMinor", std::get<2>(v)},
                               {"refundsMinor", std::get<3>(v)}});
    Json refund_rows = Json::array();
    for (const auto& [key, v] : refunds)
        refund_rows.push_back({{"method", std::get<0>(key)},
                               {"reason", std::get<1>(key)},
                               {"staff", std::get<2>(key)},
                               {"count", v.first},
                               {"amountMinor", v.second}});
    Json adjustment_rows = Json::array();
    // The numbers in GROUP BY and ORDER BY refer to the selected columns, so moving kind, reason
    // or staff in the list changes the grouping.
    auto a = QRN_TRY(query(conn,
                           "SELECT kind, reason, coalesce(staff, ''), count(*), sum(amount_minor) "
                           "FROM order_adjustments WHERE created_ms >= ?1 AND created_ms <= ?2 "
                           "GROUP BY 1, 2, 3 ORDER BY 1, 2, 3",
                           day.opened_ms, until_ms));
    while (QRN_TRY(a.step()))
        adjustment_rows.push_back({{"kind", a.text(0).value_or("")},
                                   {"reason", a.text(1).value_or("")},
                                   {"staff", a.text(2).value_or("")},
                                   {"count", a.integer(3).value_or(0)},
                                   {"amountMinor", a.integer(4).value_or(0)}});
    // Describes a day still running; close_cash_day changes `open` and adds the count. With a
    // float of 10000, 3000 taken, 500 change and no refunds, expectedMinor is 12500.
    return Json{{"open", true},
                {"dayId", day.id},
                {"openedAt", day.opened_at},
                {"floatMinor", day.float_minor},
                {"cash",
                 {{"takenMinor", taken},
                  {"changeMinor", change},
                  {"refundsMinor", cash_refunds},
                  {"expectedMinor", day.float_minor + taken - change - cash_refunds}}},
                {"methods", std::move(method_rows)},
                {"adjustments", std::move(adjustment_rows)},
                {"refunds", std::move(refund_rows)},
                {"salesMinor", sales}};
}

}  // namespace

// Can run at every start, as existing tables and indexes are left alone. For the same reason, a
// column added to a CREATE text above does not reach a table that already exists. Tables come
// before the indexes that name them.
Result<void> prepare_payment_tables(Connection& conn) {
    for (const char* sql :
         {kCreatePayments, kCreateAdjustments, kCreateCashDays,
          "CREATE INDEX IF NOT EXISTS idx_payments_order ON payments(order_id)",
          "CREATE INDEX IF NOT EXISTS idx_payments_created ON payments(created_ms)",
          "CREATE INDEX IF NOT EXISTS idx_payments_refund_of ON payments(refund_of)",
          "CREATE INDEX IF NOT EXISTS idx_adjustments_order ON order_adjustments(order_id)",
          "CREATE INDEX IF NOT EXISTS idx_adjustments_created ON order_adjustments(created_ms)"}) {
        if (auto done = conn.execute(sql); !done)
            return fail("failed creating the payment tables: " + done.error());
    }
    return {};
}

Result<Json> record_payment(Database& db, const Json& payment) {
    return in_write(db, "The payment was not recorded: ",
                    [&](Connection& conn) { return record_payment_in(conn, payment); });
}

Result<Json> record_order_adjustment(Database& db, const Json& adjustment) {
    return in_write(db, "The correction was not recorded: ",
                    [&](Connection& conn) { return record_adjustment_in(conn, adjustment); });
}

// Reads all orders in one read transaction, so their figures belong to the same moment.
Result<Json> list_order_money(Database& db, const std::vector<std::string>& order_ids) {
    const std::string prefix = "Failed to read the orders' payments: ";
    if (order_ids.size() > kMaxListedOrders)
        return fail(prefix + "at most " + std::to_string(kMaxListedOrders) + " orders at a time");
    auto pooled = db.acquire_reader();
    if (!pooled) return fail(prefix + pooled.error());
    auto tx = Transaction::begin_read(**pooled);
    if (!tx) return fail(prefix + tx.error());
    Json out = Json::array();
    for (const auto& id : order_ids) {
        auto money = order_money(**pooled, id);
        if (!money) return fail(prefix + money.error());
        // Unknown ids are left out without an error, so the answer can be shorter than the
        // request; match entries by orderId, not by position.
        if (*money) out.push_back(std::move(**money));
    }
    return out;
}

// Starts a day with its float and answers with the cash-up so far. Staff and station are cut to 80
// bytes here, where payments refuse longer text.
Result<Json> open_cash_day(Database& db, std::int64_t float_minor, const std::string& staff,
                           const std::string& station) {
    return in_write(db, "The day was not opened: ", [&](Connection& conn) -> Result<Json> {
        if (float_minor < 0 || float_minor > kMaxAmountMinor)
            return fail("the float must be between 0 and " + std::to_string(kMaxAmountMinor));
        // Two open days would count the same payments twice, since the cash-up picks rows by time
        // alone.
        if (QRN_TRY(open_day(conn))) return fail("a day is open already: close it first");
        const auto id = new_uuid_v4();
        QRN_TRY(run(conn,
                    "INSERT INTO cash_days (id, opened_at, opened_ms, float_minor, opened_by, "
                    "station) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                    id, now_rfc3339(), now_ms(), float_minor, trim(staff).substr(0, 80),
                    trim(station).substr(0, 80)));
        // Finds the row just inserted on this same connection, so the optional is filled.
        auto day = QRN_TRY(open_day(conn));
        return cash_up_of(conn, *day, now_ms());
    });
}

// With a day open, the answer is its live cash-up, up to now. Otherwise it is `open` false with
// the stored report of the day closed last under `last`.
Result<Json> get_cash_up(Database& db) {
    const std::string prefix = "Failed to read the cash-up: ";
    auto pooled = db.acquire_reader();
    if (!pooled) return fail(prefix + pooled.error());
    auto tx = Transaction::begin_read(**pooled);
    if (!tx) return fail(prefix + tx.error());
    auto day = open_day(**pooled);
    if (!day) return fail(prefix + day.error());
    if (*day) {
        auto report = cash_up_of(**pooled, **day, now_ms());
        if (!report) return fail(prefix + report.error());
        return report;
    }
    auto last = query(**pooled,
                      "SELECT report FROM cash_days WHERE closed_at IS NOT NULL ORDER BY "
                      "closed_ms DESC LIMIT 1");
    if (!last) return fail(prefix + last.error());
    auto row = last->step();
    if (!row) return fail(prefix + row.error());
    Json out{{"open", false}, {"last", nullptr}};
    // `last` stays null when no day was ever closed, and also becomes null if the stored text does
    // not parse.
    if (*row) out["last"] = parse_json(last->text_view(0).value_or("null")).value_or(nullptr);
    return out;
}

// Freezes the cash-up together with the counted cash, then queues it. The denominations are
// optional and go into the report as sent.
Result<Json> close_cash_day(Database& db, std::int64_t counted_minor, const Json& denominations,
                            const std::string& staff) {
    return in_write(db, "The day was not closed: ", [&](Connection& conn) -> Result<Json> {
        if (counted_minor < 0 || counted_minor > kMaxAmountMinor)
            return fail("the counted cash must be between 0 and " +
                        std::to_string(kMaxAmountMinor));
        if (!denominations.is_null() &&
            (!denominations.is_array() || denominations.size() > kMaxDenominations))
            return fail("the denominations must be a list of at most " +
                        std::to_string(kMaxDenominations) + " entries");
        auto day = QRN_TRY(open_day(conn));
        if (!day) return fail("no day is open");
        // Taken once, so the report's upper limit and the stored closed_ms are the same instant.
        const auto closed_ms = now_ms();
        const auto closed_at = now_rfc3339();
        auto report = QRN_TRY(cash_up_of(conn, *day, closed_ms));
        report["open"] = false;
        report["countedMinor"] = counted_minor;
        report["denominations"] = denominations;
        // Negative means cash is missing: 12400 counted against 12500 expected gives -100.
        report["differenceMinor"] = counted_minor - report["cash"]["expectedMinor"].get<std::int64_t>();
        report["closedAt"] = closed_at;
        report["closedBy"] = trim(staff).substr(0, 80);
        // The report has to be complete by now, because this text is what get_cash_up returns
        // later. Setting closed_at is what ends the day for open_day.
        QRN_TRY(run(conn,
                    "UPDATE cash_days SET closed_at = ?1, closed_ms = ?2, counted_minor = ?3, "
                    "report = ?4 WHERE id = ?5",
                    closed_at, closed_ms, counted_minor, dump_json(report), day->id));
        // Queued under the day's id with the same report that was stored, in the same transaction
        // as the closing.
        QRN_TRY(enqueue(conn, "cash_up", day->id, report, closed_at));
        return report;
    });
}

}  // namespace qrn::store
