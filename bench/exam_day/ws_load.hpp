#pragma once
// Hostile websocket scenarios of the exam-day driver:
//
//   wsflood: pupils whose two sockets each send, every second, two text
//     messages of 65,000 bytes and two pings, reopening a socket the server
//     closed; the server's cores with them alone, and an honest class's
//     submit latency alone and beside them.
//   churn: pupils reopening their websocket as fast as they can, several
//     handshakes in flight each, beside monitors: handshakes a second, the
//     server's cores and the events each monitor hears a second.
#include <functional>
#include <map>
#include <string>

namespace examday {

// Runs `scenario` ("wsflood" or "churn") with the driver's arguments
// (--port, --server-pidfile, sizes); `reset` clears every login and session
// of an earlier run. Gives the process's exit status.
int WsLoad(const std::string& scenario, const std::map<std::string, std::string>& args,
           const std::function<void()>& reset);

}  // namespace examday
