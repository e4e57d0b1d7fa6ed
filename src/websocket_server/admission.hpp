#pragma once

// Who may use the station network and how much. Three parts, each in its own file:
// bounds.hpp (limits, rates, connection gate, refusal log), trust_store.hpp (key, secrets,
// pairing, proofs, roster) and role_table.hpp (what each role may send).
//
// - Origin: browser pages only from the host's own pages or from loopback.
// - Pairing: a station joins once with a short code the till shows (single use, a few minutes,
//   locked after a few wrong tries) and from then on proves, at every connection, that it holds
//   its station secret; a removed station is refused. `QRN_OPEN_STATION_NETWORK=true` turns this
//   off for legacy stations.
// - Roles: a station relays only the message types its role may send; the host names the sender.
// - Limits: message size, replay and channel bytes, per-connection rates, connection counts and
//   silence; each refusal is logged (cut short and escaped) and counted.

#include "websocket_server/bounds.hpp"
#include "websocket_server/role_table.hpp"
#include "websocket_server/trust_store.hpp"
