/*
 * Keeps two things in the store: one kitchen setup (stations, courses, modifier groups and the
 * routes that refer to them) and, for each order saved here, a service record with a call number.
 * Both ways of writing the setup pass through the same check, which rebuilds the document field by
 * field, so what is stored is the rebuilt form and not the caller's. An interactive save must name
 * the version it started from, while a replacement takes its version from the document. Call
 * numbers are picked from the records already stored, inside the transaction that writes the new
 * one. The tables must be prepared before the other calls can work.
 */
#include "store/kitchen.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <set>

#include "common/text.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"

namespace qrn::store {

namespace {

// The limits on lists count entries as sent, before repeats are refused or dropped. Limits on
// names and ids are in bytes, so a letter outside ASCII uses up more than one.
constexpr std::size_t kMaxStations = 32;
constexpr std::size_t kMaxCourses = 9;
constexpr std::size_t kMaxGroups = 100;
constexpr std::size_t kMaxOptions = 30;
constexpr std::size_t kMaxCategories = 200;
constexpr std::size_t kMaxProducts = 5000;
constexpr std::size_t kMaxServiceBytes = 64 * 1024;
constexpr std::size_t kMaxListedOrders = 1000;
constexpr double kMaxOptionPrice = 100000;

// Shown only while no setup has been saved. A saved setup that leaves out its courses is stored
// with an empty list and does not get these back.
const Json kDefaultCourses = Json::array({"Starters", "Mains", "Desserts"});

// Version 0 matches what a save assumes when the table has no row, so a client that loaded this
// document can send 0 back and make the first save.
Json empty_setup() {
    return Json{{"version", 0},
                {"stations", Json::array()},
                {"courses", kDefaultCourses},
                {"modifierGroups", Json::array()},
                {"categories", Json::array()},
                {"products", Json::array()}};
}

// A name staff typed: trimmed, 1 to `limit` bytes.
Result<std::string> name_field(const ObjectReader& r, std::string_view key, std::size_t limit,
                               std::string_view what) {
    // Trimming comes before both checks, so a name of spaces counts as empty and surrounding
    // spaces do not use up the limit. Callers get the trimmed form and must compare and store that
    // one.
    auto text = trim(QRN_TRY(r.required<std::string>(key)));
    if (text.empty()) return fail(std::string(what) + " has no name");
    if (text.size() > limit)
        return fail(std::string(what) + " `" + text + "` has a name longer than " +
                    std::to_string(limit) + " bytes");
    return text;
}

// Keys compared without case, so "Grill" and "grill" are one station.
class UniqueNames {
  public:
    // Returns false when the name is already there. Only ASCII letters are folded, so names
    // differing in the case of an accented letter count as two.
    bool add(std::string_view name) { return seen_.insert(ascii_lower(name)).second; }

  private:
    std::set<std::string> seen_;
};

// A missing key and an explicit null both give an empty list, so callers can loop over the result
// without a further check. Any other value that is not a list is refused.
Result<Json> array_field(const ObjectReader& r, std::string_view key, std::size_t limit) {
    auto value = QRN_TRY(r.if_present<Json>(key, Json::array()));
    if (value.is_null()) value = Json::array();
    if (!value.is_array()) return fail("`" + std::string(key) + "` must be a list");
    if (value.size() > limit)
        return fail("`" + std::string(key) + "` holds more than " + std::to_string(limit) +
                    " entries");
    return value;
}

// A list of ids that must all be known; null stays null where `nullable` (follow the category).
Result<Json> id_list(const ObjectReader& r, std::string_view key,
                     const std::set<std::string>& known, std::string_view kind, bool nullable) {
    auto it = r.object().find(std::string(key));
    // Null and an empty list mean different things for a product: null leaves the choice to its
    // category, while [] is kept as the product's own, empty choice. Where `nullable` is false, a
    // missing or null list becomes [].
    if (nullable && (it == r.object().end() || it->is_null())) return Json(nullptr);
    auto ids = QRN_TRY(read_json<std::vector<std::string>>(
        it == r.object().end() || it->is_null() ? Json::array() : *it));
    Json out = Json::array();
    for (const auto& id : ids) {
        if (!known.contains(id))
            return fail("it names the unknown " + std::string(kind) + " `" + id + "`");
        // A repeated id is dropped without an error and the first place is kept: ["a", "b", "a"]
        // becomes ["a", "b"].
        if (std::find(out.begin(), out.end(), Json(id)) == out.end()) out.push_back(id);
    }
    return out;
}

// Builds a new document from the fields it reads, so other keys in the input do not reach the
// store. Stations, courses and modifier groups must be handled before categories and products,
// because the routes are checked against the ids and names collected on the way. The first problem
// ends the check, and nothing has been written by then.
Result<Json> checked_setup(const Json& setup) {
    auto r = QRN_TRY(ObjectReader::open(setup, "a kitchen setup"));
    Json out = Json::object();
    // A placeholder: saving puts the next version here, and replacing removes the key before the
    // text is stored.
    out["version"] = 0;

    Json stations = Json::array();
    std::set<std::string> station_ids;
    UniqueNames station_names;
    for (const auto& s : QRN_TRY(array_field(r, "stations", kMaxStations))) {
        auto sr = QRN_TRY(ObjectReader::open(s, "a station"));
        auto name = QRN_TRY(name_field(sr, "name", 40, "a station"));
        auto id = trim(QRN_TRY(sr.or_default<std::string>("id")));
        // An entry without an id is new and gets one here. Routes in the same document cannot
        // refer to it yet, since the caller does not know the id; to add a station and route to it
        // in one save, the caller must supply the id itself.
        if (id.empty()) id = new_uuid_v4();
        if (id.size() > 64) return fail("a station id is longer than 64 bytes");
        if (!station_names.add(name)) return fail("two stations are called `" + name + "`");
        if (!station_ids.insert(id).second) return fail("two stations have the id `" + id + "`");
        stations.push_back({{"id", id}, {"name", name}});
    }
    out["stations"] = std::move(stations);

    Json courses = Json::array();
    // Two sets with different jobs: `unique_courses` ignores case to refuse near duplicates, while
    // `course_names` holds the exact spelling that categories must use. With "Mains" listed, a
    // second course "mains" is refused, and so is a category that names "mains".
    std::set<std::string> course_names;
    UniqueNames unique_courses;
    for (const auto& c : QRN_TRY(array_field(r, "courses", kMaxCourses))) {
        if (!c.is_string()) return fail(invalid_type(c, "a course name"));
        auto name = trim(c.get<std::string>());
        if (name.empty() || name.size() > 30) return fail("a course name must have 1 to 30 bytes");
        if (!unique_courses.add(name)) return fail("two courses are called `" + name + "`");
        course_names.insert(name);
        courses.push_back(name);
    }
    out["courses"] = std::move(courses);

    // Groups are told apart by id alone, so two of them may share a name. Options have no id,
    // which is why their names must be unique, ignoring case, within their group; another group
    // may use the same option name.
    Json groups = Json::array();
    std::set<std::string> group_ids;
    for (const auto& g : QRN_TRY(array_field(r, "modifierGroups", kMaxGroups))) {
        auto gr = QRN_TRY(ObjectReader::open(g, "a modifier group"));
        auto name = QRN_TRY(name_field(gr, "name", 60, "a modifier group"));
        auto id = trim(QRN_TRY(gr.or_default<std::string>("id")));
        if (id.empty()) id = new_uuid_v4();
        if (id.size() > 64) return fail("a modifier group id is longer than 64 bytes");
        if (!group_ids.insert(id).second)
            return fail("two modifier groups have the id `" + id + "`");
        Json options = Json::array();
        UniqueNames option_names;
        auto listed = QRN_TRY(array_field(gr, "options", kMaxOptions));
        if (listed.empty()) return fail("the modifier group `" + name + "` has no options");
        for (const auto& o : listed) {
            auto orr = QRN_TRY(ObjectReader::open(o, "a modifier option"));
            auto option = QRN_TRY(name_field(orr, "name", 60, "an option"));
            auto price = QRN_TRY(orr.or_default<double>("price", 0.0));
            // The finite test is needed because NaN compares false with both bounds and would pass
            // them.
            if (!std::isfinite(price) || price < 0 || price > kMaxOptionPrice)
                return fail("the option `" + option + "` must have a price of at least 0");
            if (!option_names.add(option))
                return fail("the modifier group `" + name + "` lists `" + option + "` twice");
            // The price is kept to two decimals: 2.499 becomes 249.9, rounds to 250 and is stored
            // as 2.5.
            options.push_back({{"name", option}, {"price", std::round(price * 100) / 100}});
        }
        auto required = QRN_TRY(gr.or_default<bool>("required", false));
        auto multiple = QRN_TRY(gr.or_default<bool>("multiple", false));
        groups.push_back({{"id", id},
                          {"name", name},
                          {"required", required},
                          {"multiple", multiple},
                          {"options", std::move(options)}});
    }
    out["modifierGroups"] = std::move(groups);

    Json categories = Json::array();
    UniqueNames category_names;
    for (const auto& c : QRN_TRY(array_field(r, "categories", kMaxCategories))) {
        auto cr = QRN_TRY(ObjectReader::open(c, "a category route"));
        auto name = QRN_TRY(name_field(cr, "category", 80, "a category"));
        if (!category_names.add(name)) return fail("the category `" + name + "` is routed twice");
        // A category without a course is allowed and stored with null; a course that is given must
        // match a listed one exactly.
        auto course = QRN_TRY(cr.optional<std::string>("course"));
        if (course && !course_names.contains(*course))
            return fail("the category `" + name + "` names the unknown course `" + *course + "`");
        auto route_stations = QRN_TRY(id_list(cr, "stations", station_ids, "station", false));
        auto route_groups =
            QRN_TRY(id_list(cr, "modifierGroups", group_ids, "modifier group", false));
        categories.push_back({{"category", name},
                              {"stations", std::move(route_stations)},
                              {"course", course ? Json(*course) : Json(nullptr)},
                              {"modifierGroups", std::move(route_groups)}});
    }
    out["categories"] = std::move(categories);

    Json products = Json::array();
    std::set<std::string> product_ids;
    for (const auto& p : QRN_TRY(array_field(r, "products", kMaxProducts))) {
        auto pr = QRN_TRY(ObjectReader::open(p, "a product route"));
        // Unlike the station and group ids, this one is neither trimmed nor generated: it has to
        // name a product already. It is not looked up in the store, so a route may name a product
        // that does not exist.
        auto id = QRN_TRY(pr.required<std::string>("productId"));
        if (id.empty() || id.size() > 64) return fail("a product route has no valid productId");
        if (!product_ids.insert(id).second) return fail("the product `" + id + "` is routed twice");
        Json allergens = Json::array();
        for (const auto& code : QRN_TRY(pr.or_default<std::vector<std::string>>("allergens"))) {
            if (std::ranges::find(kAllergenCodes, code) == std::end(kAllergenCodes))
                return fail("`" + code + "` is not one of the fourteen allergens");
            if (std::find(allergens.begin(), allergens.end(), Json(code)) == allergens.end())
                allergens.push_back(code);
        }
        auto route_stations = QRN_TRY(id_list(pr, "stations", station_ids, "station", true));
        auto route_groups =
            QRN_TRY(id_list(pr, "modifierGroups", group_ids, "modifier group", true));
        products.push_back({{"productId", id},
                            {"stations", std::move(route_stations)},
                            {"modifierGroups", std::move(route_groups)},
                            {"allergens", std::move(allergens)}});
    }
    out["products"] = std::move(products);
    return out;
}

// The CHECK allows a single row, with id 1. The upserts below rely on it: their conflict on `id`
// turns every write after the first into an update of that row.
constexpr const char* kCreateKitchenSetup = R"(CREATE TABLE IF NOT EXISTS kitchen_setup (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    version INTEGER NOT NULL,
    setup TEXT NOT NULL,
    updated_at TEXT NOT NULL
))";

// The table keeps SQLite's implicit rowid, which the queries below use as the order in which
// records were first saved. Making it WITHOUT ROWID would break both the choice of the next call
// number and the order of the listing.
constexpr const char* kCreateOrderService = R"(CREATE TABLE IF NOT EXISTS order_service (
    order_id TEXT PRIMARY KEY,
    day TEXT NOT NULL,
    call_number INTEGER NOT NULL,
    service TEXT NOT NULL,
    updated_at TEXT NOT NULL
))";

// Reads columns by position, so each SELECT that feeds it must list order_id, call_number, day,
// service in that order. Service text that does not parse is returned as an empty object, so one
// bad record does not fail a whole listing.
Json service_record(const Statement& stmt) {
    auto service = parse_json(stmt.text_view(3).value_or("{}"));
    return Json{{"orderId", stmt.text(0).value_or("")},
                {"callNumber", stmt.integer(1).value_or(0)},
                {"day", stmt.text(2).value_or("")},
                {"service", service ? std::move(*service) : Json::object()}};
}

}  // namespace

// Can be run on each start, as it creates only what is absent. The result of creating the index is
// ignored on purpose: without it the lookup by day is slower but finds the same rows.
Result<void> prepare_kitchen_tables(Connection& conn) {
    if (auto done = conn.execute(kCreateKitchenSetup); !done)
        return fail("failed creating kitchen_setup table: " + done.error());
    if (auto done = conn.execute(kCreateOrderService); !done)
        return fail("failed creating order_service table: " + done.error());
    (void)conn.execute("CREATE INDEX IF NOT EXISTS idx_order_service_day ON order_service(day)");
    return {};
}

Result<Json> get_kitchen_setup(Database& db) {
    const std::string prefix = "Failed to read the kitchen setup: ";
    auto pooled = db.acquire_reader();
    if (!pooled) return fail(prefix + pooled.error());
    auto stmt = (*pooled)->prepare("SELECT version, setup FROM kitchen_setup WHERE id = 1");
    if (!stmt) return fail(prefix + stmt.error());
    auto row = stmt->step();
    if (!row) return fail(prefix + row.error());
    if (!*row) return empty_setup();
    auto setup = parse_json(stmt->text_view(1).value_or(""));
    // Unreadable text is an error and does not fall back to the empty setup, which a client could
    // otherwise take for the real one and save over it.
    if (!setup || !setup->is_object()) return fail(prefix + "the stored setup cannot be read");
    Json out = {{"version", stmt->integer(0).value_or(0)}};
    // The version comes from its own column. The stored text has none, because both writers erase
    // the key first; if it were left in, this loop would overwrite the column's value.
    for (auto& [key, value] : setup->items()) out[key] = std::move(value);
    return out;
}

Result<Json> save_kitchen_setup(Database& db, const Json& setup, std::int64_t version) {
    const std::string prefix = "Failed to save the kitchen setup: ";
    // Checked before a writer is acquired, so a refused setup never holds up other writes.
    auto checked = checked_setup(setup);
    if (!checked) return fail(prefix + checked.error());

    auto pooled = db.acquire_writer();
    if (!pooled) return fail(prefix + pooled.error());
    Connection& conn = **pooled;
    // The write lock is taken before the version is read, so no other writer can change the row
    // between the comparison and the upsert.
    auto tx = Transaction::begin_immediate(conn);
    if (!tx) return fail(prefix + tx.error());
    std::int64_t stored = 0;
    {
        auto stmt = conn.prepare("SELECT version FROM kitchen_setup WHERE id = 1");
        if (!stmt) return fail(prefix + stmt.error());
        auto row = stmt->step();
        if (!row) return fail(prefix + row.error());
        if (*row) stored = stmt->integer(0).value_or(0);
    }
    // Two clients both load version 3. The first save finds 3 and writes 4; the second still sends
    // 3, finds 4 and is refused, so it cannot silently undo the first.
    if (stored != version)
        return fail(prefix + "it was changed elsewhere meanwhile (now version " +
                    std::to_string(stored) + "); load it again and redo the change");
    (*checked)["version"] = stored + 1;
    Json body = *checked;
    body.erase("version");
    auto stmt = conn.prepare(
        "INSERT INTO kitchen_setup (id, version, setup, updated_at) VALUES (1, ?1, ?2, ?3) "
        "ON CONFLICT(id) DO UPDATE SET version = ?1, setup = ?2, updated_at = ?3");
    if (!stmt) return fail(prefix + stmt.error());
    stmt->bind(1, stored + 1).bind(2, dump_json(body)).bind(3, now_rfc3339());
    if (auto done = stmt->run(); !done) return fail(prefix + done.error());
    if (auto done = tx->commit(); !done) return fail(prefix + done.error());
    return *checked;
}

// Writes on the caller's connection without a transaction of its own, so it can be one step of a
// larger one. It does not compare versions: whatever is stored is overwritten.
Result<void> replace_kitchen_setup(Connection& conn, const Json& setup) {
    auto checked = QRN_TRY(checked_setup(setup));
    std::int64_t version = 0;
    // The document's own version is kept as it is, not raised by one. A missing or non-integer
    // version counts as 0, and a negative one is raised to 0.
    if (auto v = setup.find("version"); v != setup.end() && v->is_number_integer())
        version = std::max<std::int64_t>(0, v->get<std::int64_t>());
    checked.erase("version");
    auto stmt = conn.prepare(
        "INSERT INTO kitchen_setup (id, version, setup, updated_at) VALUES (1, ?1, ?2, ?3) "
        "ON CONFLICT(id) DO UPDATE SET version = ?1, setup = ?2, updated_at = ?3");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, version).bind(2, dump_json(checked)).bind(3, now_rfc3339());
    QRN_TRY(stmt->run());
    return {};
}

// Null selects the default range. Otherwise both ends are required and belong to the range, so
// first and last may be equal, which leaves a single number.
Result<CallRange> call_range_from(const Json& value) {
    if (value.is_null()) return CallRange{};
    auto r = QRN_TRY(ObjectReader::open(value, "a range of call numbers"));
    CallRange range{QRN_TRY(r.required<int>("first")), QRN_TRY(r.required<int>("last"))};
    if (range.first < 1 || range.last > 999 || range.first > range.last)
        return fail("call numbers run from 1 to 999, first to last");
    return range;
}

// The date in the time zone of the machine running this, so it changes at local midnight and can
// differ from the UTC date.
std::string local_day() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// Creates or updates the record of one order and returns it as stored. `day` is compared only as
// text, so callers must write it in one form for the numbering of a day to hold together.
Result<Json> save_order_service(Database& db, std::string_view order_id, const Json& service,
                                CallRange range, std::string_view day) {
    const std::string prefix = "Failed to save the order's service: ";
    if (!service.is_object()) return fail(prefix + invalid_type(service, "an object"));
    const std::string text = dump_json(service);
    // Measures the text as it will be stored, not as the caller sent it.
    if (text.size() > kMaxServiceBytes)
        return fail(prefix + "it is larger than " + std::to_string(kMaxServiceBytes) + " bytes");

    auto pooled = db.acquire_writer();
    if (!pooled) return fail(prefix + pooled.error());
    Connection& conn = **pooled;
    // The number is chosen and taken in one transaction: two orders never get the same one.
    auto tx = Transaction::begin_immediate(conn);
    if (!tx) return fail(prefix + tx.error());
    {
        auto known = conn.prepare("SELECT 1 FROM orders WHERE id = ?1");
        if (!known) return fail(prefix + known.error());
        known->bind(1, order_id);
        auto row = known->step();
        if (!row) return fail(prefix + row.error());
        if (!*row) return fail(prefix + "no order with id " + std::string(order_id));
    }
    // The first record of a day within this range takes the first number.
    std::int64_t number = range.first;
    {
        // Finds the number given out most recently, not the highest, so counting carries on
        // properly after it has started over. Numbers outside the range are skipped, which lets
        // separate ranges count independently on the same day. Updating a record keeps its rowid,
        // so editing an older order does not move the sequence.
        auto last = conn.prepare(
            "SELECT call_number FROM order_service WHERE day = ?1 AND call_number BETWEEN ?2 AND "
            "?3 ORDER BY rowid DESC LIMIT 1");
        if (!last) return fail(prefix + last.error());
        last->bind(1, day).bind(2, range.first).bind(3, range.last);
        auto row = last->step();
        if (!row) return fail(prefix + row.error());
        if (*row) {
            auto previous = last->integer(0).value_or(range.last);
            // With a range of 1 to 99, a previous 41 gives 42 and a previous 99 gives 1 again.
            number = previous >= range.last ? range.first : previous + 1;
        }
    }
    {
        // A record already there keeps its day and number: only the service changes.
        auto stmt = conn.prepare(
            "INSERT INTO order_service (order_id, day, call_number, service, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT(order_id) DO UPDATE SET service = ?4, updated_at = ?5");
        if (!stmt) return fail(prefix + stmt.error());
        stmt->bind(1, order_id).bind(2, day).bind(3, number).bind(4, text).bind(5, now_rfc3339());
        if (auto done = stmt->run(); !done) return fail(prefix + done.error());
    }
    // Read back because the values just bound may not be those stored: for an order saved before,
    // `number` and `day` were discarded in favour of its existing ones.
    auto stmt = conn.prepare(
        "SELECT order_id, call_number, day, service FROM order_service WHERE order_id = ?1");
    if (!stmt) return fail(prefix + stmt.error());
    stmt->bind(1, order_id);
    auto row = stmt->step();
    if (!row) return fail(prefix + row.error());
    if (!*row) return fail(prefix + "the record was not kept");
    auto record = service_record(*stmt);
    if (auto done = tx->commit(); !done) return fail(prefix + done.error());
    return record;
}

// Orders without a record are left out, and an id given twice yields one entry, so callers must
// match results by orderId and not by position.
Result<Json> list_order_services(Database& db, const std::vector<std::string>& order_ids) {
    const std::string prefix = "Failed to read the orders' service: ";
    if (order_ids.size() > kMaxListedOrders)
        return fail(prefix + "at most " + std::to_string(kMaxListedOrders) + " orders at once");
    auto pooled = db.acquire_reader();
    if (!pooled) return fail(prefix + pooled.error());
    auto stmt = (*pooled)->prepare(
        "SELECT order_id, call_number, day, service FROM order_service "
        "WHERE order_id IN (SELECT value FROM json_each(?1)) ORDER BY rowid");
    if (!stmt) return fail(prefix + stmt.error());
    // The ids travel as one JSON text that json_each unpacks, so the statement stays the same for
    // any number of ids and none of them is pasted into the SQL.
    stmt->bind(1, dump_json(Json(order_ids)));
    Json out = Json::array();
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(prefix + row.error());
        if (!*row) break;
        out.push_back(service_record(*stmt));
    }
    return out;
}

}  // namespace qrn::store
