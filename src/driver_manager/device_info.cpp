/*
 * Converts driver statuses, drivers and devices to and from JSON. One table, kStatusNames, holds
 * both the exact name used in JSON and the label shown to people, and is used in both directions.
 * The from_json functions check as they read and hand back an error at the first field that does
 * not fit, so a caller gets a complete record or none. A DeviceInfo nests the JSON of its status
 * and of its driver, if it has one.
 */
#include "driver_manager/device_info.hpp"

#include <array>
#include <utility>

namespace qrn {

namespace {

// name is the JSON spelling and label the readable one; they differ where a space is needed, as in
// NotAvailable and "Not Available".
struct StatusName {
    DriverStatus::Kind kind;
    std::string_view name;
    std::string_view label;
};

// Rows must follow the order of DriverStatus::Kind, because entry() uses the enum value as an
// index. A new kind needs a row here, a larger array size and a mention in kVariants.
constexpr std::array<StatusName, 6> kStatusNames = {{
    {DriverStatus::Kind::Installed, "Installed", "Installed"},
    {DriverStatus::Kind::Available, "Available", "Available"},
    {DriverStatus::Kind::NotAvailable, "NotAvailable", "Not Available"},
    {DriverStatus::Kind::NeedsUpdate, "NeedsUpdate", "Needs Update"},
    {DriverStatus::Kind::Installing, "Installing", "Installing"},
    {DriverStatus::Kind::Error, "Error", "Error"},
}};

// Kind::NeedsUpdate has the value 3 and so picks the fourth row. There is no bounds check: kind
// must be one of the declared enumerators.
const StatusName& entry(DriverStatus::Kind kind) {
    return kStatusNames[static_cast<std::size_t>(kind)];
}

constexpr std::string_view kVariants =
    "`Installed`, `Available`, `NotAvailable`, `NeedsUpdate`, `Installing`, `Error`";

}  // namespace

std::string_view DriverStatus::label() const { return entry(kind).label; }

Json DriverStatus::to_json() const {
    // Error alone carries data, so it becomes an object such as {"Error": "no paper"}; the other
    // kinds become a bare string, and any message they hold is not written.
    if (kind == Kind::Error) return Json{{"Error", message}};
    return Json(std::string(entry(kind).name));
}

// Accepts the two shapes that to_json writes. "Installed" gives that kind with an empty message,
// and {"Error": "no paper"} gives an error with its text. "installed" is an unknown variant
// because case matters, and an object with no key or with two falls through to the type error at
// the end.
Result<DriverStatus> DriverStatus::from_json(const Json& j) {
    if (j.is_string()) {
        const auto& name = j.get_ref<const std::string&>();
        // Error is skipped here because as a bare string it lacks its message; the next check
        // gives it an error of its own.
        for (const auto& s : kStatusNames)
            if (s.kind != Kind::Error && s.name == name) return DriverStatus{s.kind, {}};
        if (name == "Error") return fail("invalid type: unit variant, expected newtype variant");
        return fail("unknown variant `" + name + "`, expected one of " + std::string(kVariants));
    }
    if (j.is_object() && j.size() == 1) {
        const std::string& key = j.begin().key();
        const Json& value = j.begin().value();
        if (key != "Error") {
            // A known name used as a key, as in {"Installed": null}, has the wrong shape and not
            // an unknown name, so it gets a different message.
            for (const auto& s : kStatusNames)
                if (s.name == key)
                    return fail("invalid type: newtype variant, expected unit variant");
            return fail("unknown variant `" + key + "`, expected one of " + std::string(kVariants));
        }
        // The value must be a string; otherwise the reader's own error is returned.
        return DriverStatus::error(QRN_TRY(read_json<std::string>(value)));
    }
    return fail(invalid_type(j, "enum DriverStatus"));
}

Json DriverInfo::to_json() const {
    return Json{
        {"name", name},
        {"version", version},
        {"download_url", download_url ? Json(*download_url) : Json(nullptr)},
        {"installation_script", installation_script ? Json(*installation_script) : Json(nullptr)},
        {"requirements", requirements},
        {"supported_os", supported_os}};
}

// Fields are read in this order, so when several are bad the first one here decides which error
// the caller sees.
Result<DriverInfo> DriverInfo::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct DriverInfo"));
    DriverInfo d;
    d.name = QRN_TRY(r.required<std::string>("name"));
    d.version = QRN_TRY(r.required<std::string>("version"));
    d.download_url = QRN_TRY(r.optional<std::string>("download_url"));
    d.installation_script = QRN_TRY(r.optional<std::string>("installation_script"));
    d.requirements = QRN_TRY(r.required<std::vector<std::string>>("requirements"));
    d.supported_os = QRN_TRY(r.required<std::vector<std::string>>("supported_os"));
    return d;
}

Json DeviceInfo::to_json() const {
    // An absent driver is written as null, which from_json accepts, so the record can be read
    // back.
    return Json{{"vendor_id", vendor_id},
                {"product_id", product_id},
                {"vendor_name", vendor_name},
                {"product_name", product_name},
                {"device_type", device_type},
                {"connection_type", connection_type},
                {"driver_status", driver_status.to_json()},
                {"driver_info", driver_info ? driver_info->to_json() : Json(nullptr)}};
}

Result<DeviceInfo> DeviceInfo::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct DeviceInfo"));
    DeviceInfo d;
    d.vendor_id = QRN_TRY(r.required<std::string>("vendor_id"));
    d.product_id = QRN_TRY(r.required<std::string>("product_id"));
    d.vendor_name = QRN_TRY(r.required<std::string>("vendor_name"));
    d.product_name = QRN_TRY(r.required<std::string>("product_name"));
    d.device_type = QRN_TRY(r.required<std::string>("device_type"));
    d.connection_type = QRN_TRY(r.required<std::string>("connection_type"));
    d.driver_status = QRN_TRY(r.required<DriverStatus>("driver_status"));
    d.driver_info = QRN_TRY(r.optional<DriverInfo>("driver_info"));
    return d;
}

Json to_json(const std::vector<DeviceInfo>& devices) {
    Json out = Json::array();
    for (const auto& d : devices) out.push_back(d.to_json());
    return out;
}

}  // namespace qrn
