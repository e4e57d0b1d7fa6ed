#pragma once

// Where a host keeps what it is on the station network: its own identity (with the restaurant's
// station key on the till that made it, or the station's own secret once paired), and on the
// till the list of paired and removed stations. Folder and files are the owner's alone.

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "websocket_server/station_keys.hpp"

namespace qrn::stations {

// A till that may take over the station network, in the order of the list it belongs to.
struct HubCandidate {
    std::string station_id;
    std::string name;
    std::string address;
    std::uint16_t port = 0;
};

struct OwnIdentity {
    std::string station_id;
    std::optional<Key> restaurant_key;  // the till that made the key
    std::optional<Key> secret;          // a paired station's own secret
    // On a till after the key was replaced: the key before, and until when (Unix seconds) a
    // listed station that proves with it receives its new secret.
    std::optional<Key> previous_key;
    std::int64_t previous_key_until = 0;
    std::optional<Role> paired_role;
    std::string name;
    std::string restaurant_id;
    std::string hub_id;
    // The hub candidates as last given out by a hub (or set here, on a till that holds the key).
    std::vector<HubCandidate> candidates;
    std::uint64_t candidates_version = 0;
};

struct PairedStation {
    std::string id;
    std::string name;
    Role role = Role::Console;
    std::string paired_at;  // RFC 3339
};

struct PairedList {
    std::vector<PairedStation> stations;
    std::vector<std::string> removed;
};

// Far more tills than a restaurant runs; a longer list is not ours.
inline constexpr std::size_t kMaxHubCandidates = 8;

Json candidates_to_json(const std::vector<HubCandidate>& candidates);
// Checks each entry (ids, plain host names or addresses, ports) and refuses the list whole.
Result<std::vector<HubCandidate>> candidates_from_json(const Json& json);

class StationFiles {
  public:
    // No folder: nothing is kept (every start is a new, unpaired station).
    explicit StationFiles(std::optional<std::filesystem::path> folder);

    // A missing file reads as empty; a damaged or foreign one is an error (never overwritten).
    Result<std::optional<OwnIdentity>> read_identity() const;
    Result<void> write_identity(const OwnIdentity& identity) const;
    Result<PairedList> read_paired() const;
    Result<void> write_paired(const PairedList& list) const;

  private:
    Result<std::optional<std::string>> read(const char* name) const;
    Result<void> write(const char* name, const std::string& text) const;

    std::optional<std::filesystem::path> folder_;
};

}  // namespace qrn::stations
