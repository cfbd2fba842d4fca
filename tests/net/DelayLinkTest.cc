// The delay link the PostgreSQL benchmarks measure through: bytes pass
// unchanged and in order, each direction is held back, several connections
// run at once, the client's flights are counted as round trips, and a
// refused target or a stop ends the client's connection. Round trips are
// only bounded from below and, generously, from above: the machine is shared.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

#include "kit/DelayLink.h"
#include "kit/LinkProbe.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kIdleWait{10000};

// True when the peer ended the stream (closed or reset it), as opposed to
// the receive timeout of ConnectLoopback running out.
bool StreamEnded(int fd) {
  char byte = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
}

TEST(DelayLinkTest, BytesPassUnchangedAndInOrderBothWays) {
  EchoServer echo;
  ASSERT_EQ(echo.Start(), 0);
  DelayLink link;
  ASSERT_EQ(link.Start("127.0.0.1", echo.Port(), milliseconds(2)), 0);
  FileDescriptor fd(platform::DefaultEnv(), ConnectLoopback(link.Port()));
  ASSERT_TRUE(fd.valid());

  // 4 MiB of noise in writes of every size up to 64 KiB, while the echo's
  // answer is read back at the same time.
  std::mt19937 random(7);
  std::string sent(4 << 20, '\0');
  for (char& c : sent) c = static_cast<char>(random());
  std::thread writer([&] {
    std::mt19937 sizes(11);
    for (size_t at = 0; at < sent.size();) {
      const size_t n = std::min<size_t>(sent.size() - at, 1 + sizes() % 65536);
      if (!SendAll(fd.get(), std::string_view(sent).substr(at, n))) break;
      at += n;
    }
    ::shutdown(fd.get(), SHUT_WR);
  });
  const std::string got = ReceiveExactly(fd.get(), sent.size());
  writer.join();
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "the bytes came back changed or out of order";
  // The echo's end of stream follows the last byte through the link.
  EXPECT_TRUE(StreamEnded(fd.get()));

  ASSERT_TRUE(link.WaitUntilIdle(kIdleWait, 1));
  const LinkCounts counts = link.Counts();
  ASSERT_EQ(counts.connections.size(), 1u);
  EXPECT_EQ(counts.client_bytes, sent.size());
  EXPECT_EQ(counts.server_bytes, sent.size());
  EXPECT_EQ(counts.connections[0].client_bytes, sent.size());
  EXPECT_FALSE(counts.connections[0].open);
}

TEST(DelayLinkTest, RoundTripIsAtLeastTheConfiguredOne) {
  EchoServer echo;
  ASSERT_EQ(echo.Start(), 0);
  DelayLink link;
  ASSERT_EQ(link.Start("127.0.0.1", echo.Port(), milliseconds(20)), 0);
  const std::vector<double> samples = PingPongMs(link.Port(), 10);
  ASSERT_EQ(samples.size(), 10u);
  EXPECT_GE(*std::min_element(samples.begin(), samples.end()), 20.0);
  EXPECT_LE(MedianMs(samples), 20.0 + 250.0);
}

// A client's script against an echo that answers once answer_every bytes
// have come: send n bytes (one write each), wait for n bytes back, or pause.
struct Step {
  enum Kind { kSend, kAwait, kPause } kind;
  int n;
};

struct FlightCase {
  const char* name;
  milliseconds round_trip;
  size_t answer_every;
  std::vector<Step> steps;
  uint64_t flights;
};

TEST(DelayLinkTest, CountsTheClientsFlights) {
  const Step send{Step::kSend, 1}, await{Step::kAwait, 1};
  const Step send3{Step::kSend, 3}, await3{Step::kAwait, 3};
  const std::vector<FlightCase> cases = {
      {"a connection without a byte", milliseconds(20), 1, {}, 0},
      {"each request awaited",
       milliseconds(20),
       1,
       {send, await, send, await, send, await, send, await, send, await},
       5},
      {"three requests before their answers, twice",
       milliseconds(20),
       3,
       {send3, await3, send3, await3},
       2},
      // The answer to the first byte has reached the link (after 1000 ms)
      // but not the client (after 2000 ms) when the second byte is sent:
      // the client has not waited for anything, so it is one flight.
      {"a request sent while the answer is still in the link",
       milliseconds(2000),
       1,
       {send, {Step::kPause, 1300}, send, {Step::kAwait, 2}},
       1},
  };
  for (const FlightCase& c : cases) {
    SCOPED_TRACE(c.name);
    EchoServer echo;
    ASSERT_EQ(echo.Start(c.answer_every), 0);
    DelayLink link;
    ASSERT_EQ(link.Start("127.0.0.1", echo.Port(), c.round_trip), 0);
    {
      FileDescriptor fd(platform::DefaultEnv(), ConnectLoopback(link.Port()));
      ASSERT_TRUE(fd.valid());
      for (const Step& step : c.steps) {
        switch (step.kind) {
          case Step::kSend:
            for (int i = 0; i < step.n; ++i) ASSERT_TRUE(SendAll(fd.get(), "x"));
            break;
          case Step::kAwait:
            ASSERT_EQ(ReceiveExactly(fd.get(), static_cast<size_t>(step.n)),
                      std::string(static_cast<size_t>(step.n), 'x'));
            break;
          case Step::kPause: std::this_thread::sleep_for(milliseconds(step.n)); break;
        }
      }
    }
    ASSERT_TRUE(link.WaitUntilIdle(kIdleWait, 1));
    const LinkCounts counts = link.Counts();
    ASSERT_EQ(counts.connections.size(), 1u);
    EXPECT_EQ(counts.flights, c.flights);
    EXPECT_EQ(counts.connections[0].flights, c.flights);
  }
}

// Every client keeps its connection open until all have had their answers:
// a link that served one connection at a time would never answer the second.
TEST(DelayLinkTest, ServesSeveralConnectionsAtOnce) {
  constexpr int kClients = 8, kRounds = 5;
  EchoServer echo;
  ASSERT_EQ(echo.Start(), 0);
  DelayLink link;
  ASSERT_EQ(link.Start("127.0.0.1", echo.Port(), milliseconds(20)), 0);
  std::barrier all_answered(kClients);
  std::vector<size_t> answers(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      FileDescriptor fd(platform::DefaultEnv(), ConnectLoopback(link.Port()));
      const std::string mine(1, static_cast<char>('A' + i));
      for (int r = 0; r < kRounds && fd.valid(); ++r) {
        if (SendAll(fd.get(), mine) && ReceiveExactly(fd.get(), 1) == mine) ++answers[i];
      }
      all_answered.arrive_and_wait();
    });
  }
  for (std::thread& t : clients) t.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(answers[i], size_t{kRounds}) << "client " << i;

  ASSERT_TRUE(link.WaitUntilIdle(kIdleWait, kClients));
  const LinkCounts counts = link.Counts();
  ASSERT_EQ(counts.connections.size(), size_t{kClients});
  EXPECT_EQ(counts.flights, uint64_t{kClients * kRounds});
  for (const LinkConnectionCounts& c : counts.connections) {
    EXPECT_EQ(c.flights, uint64_t{kRounds});
    EXPECT_EQ(c.client_bytes, uint64_t{kRounds});
    EXPECT_EQ(c.server_bytes, uint64_t{kRounds});
  }
}

TEST(DelayLinkTest, ATargetThatRefusesEndsTheClientsConnection) {
  // A port that was free a moment ago: nothing listens there.
  uint16_t refusing = 0;
  {
    EchoServer gone;
    ASSERT_EQ(gone.Start(), 0);
    refusing = gone.Port();
  }
  DelayLink link;
  ASSERT_EQ(link.Start("127.0.0.1", refusing, milliseconds(20)), 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileDescriptor fd(platform::DefaultEnv(), ConnectLoopback(link.Port()));
    ASSERT_TRUE(fd.valid());
    EXPECT_TRUE(StreamEnded(fd.get())) << "attempt " << attempt;
  }
  ASSERT_TRUE(link.WaitUntilIdle(kIdleWait, 2));
  EXPECT_EQ(link.Counts().connections.size(), 2u);
  EXPECT_EQ(link.Counts().flights, 0u);
}

TEST(DelayLinkTest, StopEndsOpenConnectionsAndTheLinkStartsAgain) {
  EchoServer echo;
  ASSERT_EQ(echo.Start(), 0);
  DelayLink link;
  ASSERT_EQ(link.Start("127.0.0.1", echo.Port(), milliseconds(20)), 0);
  EXPECT_EQ(link.Start("127.0.0.1", echo.Port(), milliseconds(20)), EALREADY);
  FileDescriptor fd(platform::DefaultEnv(), ConnectLoopback(link.Port()));
  ASSERT_EQ(PingPongMs(link.Port(), 1).size(), 1u);
  ASSERT_TRUE(SendAll(fd.get(), "held back"));  // still in the link when it stops
  link.Stop();
  EXPECT_TRUE(StreamEnded(fd.get()));
  EXPECT_EQ(link.Counts().Open(), 0u);

  ASSERT_EQ(link.Start("127.0.0.1", echo.Port(), milliseconds(20)), 0);
  EXPECT_EQ(PingPongMs(link.Port(), 3).size(), 3u);
  ASSERT_TRUE(link.WaitUntilIdle(kIdleWait, 1));
  EXPECT_EQ(link.Counts().flights, 3u) << "a new start counts afresh";
}

TEST(DelayLinkTest, StartTakesOnlyANumericAddress) {
  DelayLink link;
  EXPECT_EQ(link.Start("localhost", 5432, milliseconds(1)), EINVAL);
}

}  // namespace
