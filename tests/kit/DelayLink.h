// A slow network on one machine: a TCP proxy on 127.0.0.1 that forwards each
// accepted connection to a target (the PostgreSQL server) and holds every
// byte back by half a round-trip time in each direction. Bytes read at t are
// written at t + rtt/2, in the order they came, each read as one write
// (TCP_NODELAY on both sides), so a client sees the server as if it stood on
// another machine, and what a run costs behind such a link can be measured.
//
// The link also counts the client's flights: a flight begins when the client
// sends bytes after the link has delivered server bytes to it since the
// client's previous bytes (the first client bytes begin the first flight).
// Bytes still held back in the link do not end a flight, since the client
// cannot have seen them. A client that waits for each answer makes one
// flight per request; one that sends several requests before it reads
// their answers makes one for all of them. Flights per booking are the
// round trips a run pays per booking, whatever it does inside.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct LinkConnectionCounts {
  uint64_t flights = 0;
  uint64_t client_bytes = 0;  // forwarded to the target
  uint64_t server_bytes = 0;  // forwarded to the client
  bool open = true;
};

struct LinkCounts {
  uint64_t flights = 0;
  uint64_t client_bytes = 0;
  uint64_t server_bytes = 0;
  std::vector<LinkConnectionCounts> connections;  // in the order they came
  // Connections still open.
  size_t Open() const;
};

class DelayLink {
 public:
  DelayLink();
  ~DelayLink();  // stops
  DelayLink(const DelayLink&) = delete;
  DelayLink& operator=(const DelayLink&) = delete;

  // Listens on 127.0.0.1:listen_port (0: a free port, see Port()) and
  // forwards each connection to host:port with the given round trip; host
  // is a numeric IPv4 or IPv6 address. 0, or the errno of the call that
  // failed (EINVAL: host is no address, EALREADY: already started).
  int Start(const std::string& host, uint16_t port, std::chrono::microseconds round_trip,
            uint16_t listen_port = 0);
  uint16_t Port() const { return port_; }
  // Closes every connection at once, bytes still held back are dropped, and
  // ends the link's thread. Start may be called again afterwards.
  void Stop();

  LinkCounts Counts() const;
  // Waits until at least `connections` connections have come and every one
  // has closed on both sides; false when the timeout came first. (A client's
  // connect is complete before the link has accepted it: only a count the
  // caller knows of says that it has come.)
  bool WaitUntilIdle(std::chrono::milliseconds timeout, size_t connections = 0) const;

  struct Shared;  // the counts and the stop request, between the two threads

 private:
  std::unique_ptr<Shared> shared_;
  std::thread thread_;
  uint16_t port_ = 0;
};
