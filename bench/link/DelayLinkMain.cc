// delay-link: the test kit's delay link as a program of its own, for
// measuring by hand what any client (psql, a Morvask_PG run started from a
// script) pays behind a slow network:
//
//   delay-link HOST:PORT RTT_MS [LISTEN_PORT]
//
// It listens on 127.0.0.1 (LISTEN_PORT, else a free port, printed), forwards
// each connection to HOST:PORT (a numeric address; IPv6 in brackets) with
// RTT_MS milliseconds of round trip, and runs until SIGINT or SIGTERM. Then
// it prints each connection's flights (round trips) and bytes and their sum.
// At the start it prints the round trip it measured through a link of the
// same delay to an echo of its own: what the link gives on this machine now.
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "kit/DelayLink.h"
#include "kit/LinkProbe.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: delay-link HOST:PORT RTT_MS [LISTEN_PORT]\n");
  return 2;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

// "host:port" or "[v6]:port".
bool ParseTarget(std::string_view text, std::string& host, uint16_t& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || !ParseNumber(text.substr(colon + 1), port)) return false;
  std::string_view name = text.substr(0, colon);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  host = name;
  return !host.empty();
}

// The median round trip through a link of this delay to an echo; 0 when
// the exchange failed.
double MeasuredRoundTripMs(std::chrono::microseconds round_trip) {
  EchoServer echo;
  DelayLink probe;
  if (echo.Start() != 0 || probe.Start("127.0.0.1", echo.Port(), round_trip) != 0) return 0;
  return MedianMs(PingPongMs(probe.Port(), 10));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return Usage();
  std::string host;
  uint16_t port = 0, listen_port = 0;
  double rtt_ms = 0;
  if (!ParseTarget(argv[1], host, port) || !ParseNumber(std::string_view(argv[2]), rtt_ms) ||
      rtt_ms < 0 || (argc == 4 && !ParseNumber(std::string_view(argv[3]), listen_port))) {
    return Usage();
  }
  const std::chrono::microseconds round_trip{static_cast<int64_t>(rtt_ms * 1000)};

  // The link's threads inherit the mask: the signals come to sigwait alone.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const double measured = MeasuredRoundTripMs(round_trip);
  DelayLink link;
  if (const int error = link.Start(host, port, round_trip, listen_port); error != 0) {
    std::fprintf(stderr, "delay-link: cannot link to %s: errno %d\n", argv[1], error);
    return 1;
  }
  std::printf(
      "delay-link: 127.0.0.1:%u -> %s, round trip %.3f ms (measured through an echo: "
      "%.3f ms); SIGINT or SIGTERM ends it\n",
      static_cast<unsigned>(link.Port()), argv[1], rtt_ms, measured);
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop_signals, &signal);
  link.Stop();

  const LinkCounts counts = link.Counts();
  for (size_t i = 0; i < counts.connections.size(); ++i) {
    const LinkConnectionCounts& c = counts.connections[i];
    std::printf(
        "connection %zu: %llu flights, %llu bytes to the server, %llu bytes to the "
        "client\n",
        i + 1, static_cast<unsigned long long>(c.flights),
        static_cast<unsigned long long>(c.client_bytes),
        static_cast<unsigned long long>(c.server_bytes));
  }
  std::printf(
      "in all, %zu connections: %llu flights, %llu bytes to the server, %llu bytes to the "
      "client\n",
      counts.connections.size(), static_cast<unsigned long long>(counts.flights),
      static_cast<unsigned long long>(counts.client_bytes),
      static_cast<unsigned long long>(counts.server_bytes));
  return 0;
}
