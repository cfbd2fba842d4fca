/*
 * Runs a loopback TCP echo server and gives client helpers that time round trips to it. Start
 * binds port 0 to get a free port, and an acceptor thread polls the listener together with an
 * eventfd. Each accepted socket gets its own worker thread, which buffers what it receives and
 * echoes it back in chunks of at least answer_every bytes. Stop writes the eventfd to end the
 * acceptor, shuts down every connection so blocked workers return, joins them and closes the
 * descriptors. PingPongMs sends single bytes over ConnectLoopback and times each echo with a
 * steady clock, and MedianMs picks the middle sample.
 */
#include "LinkProbe.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

namespace {

void SetNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

EchoServer::~EchoServer() { Stop(); }

int EchoServer::Start(size_t answer_every) {
  // A joinable acceptor means Start already succeeded; assigning a new thread over a joinable one
  // would terminate the program.
  if (acceptor_.joinable()) return EALREADY;
  // 0 is raised to 1, so every received chunk is answered at once.
  answer_every_ = std::max<size_t>(answer_every, 1);
  listener_.reset(platform::DefaultEnv(), ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_.valid()) return errno;
  // Port 0 lets the kernel choose a free port; getsockname then reads back the one it chose.
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 64) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return errno;
  }
  port_ = ntohs(address.sin_port);
  wake_.reset(platform::DefaultEnv(), ::eventfd(0, EFD_CLOEXEC));
  if (!wake_.valid()) return errno;
  acceptor_ = std::thread([this] { Accept(); });
  return 0;
}

void EchoServer::Stop() {
  if (!acceptor_.joinable()) return;
  const uint64_t one = 1;
  // Any write makes the eventfd readable, which ends the acceptor's poll loop.
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  acceptor_.join();
  // A worker waiting in recv wakes to the end of its stream; the
  // descriptors are closed only once no worker uses them.
  for (const auto& c : connections_) ::shutdown(c->get(), SHUT_RDWR);
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  connections_.clear();
  listener_.reset(-1);
  wake_.reset(-1);
}

void EchoServer::Accept() {
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{wake_.get(), POLLIN, 0}, pollfd{listener_.get(), POLLIN, 0}};
    // With no timeout, poll returns only on an event or a signal. On EINTR the revents stay 0, so
    // the loop polls again.
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if ((fds[1].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    SetNoDelay(fd);
    std::lock_guard lock(mutex_);
    connections_.push_back(std::make_unique<FileDescriptor>(platform::DefaultEnv(), fd));
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void EchoServer::Serve(int fd) const {
  std::string pending;
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) pending.append(buffer.data(), static_cast<size_t>(n));
    // Example with answer_every 4: bytes arriving as 2 and then 3 are held, then echoed as 5
    // together. At end of stream or on an error, whatever remains is sent.
    if ((n > 0 && pending.size() >= answer_every_) || (n <= 0 && !pending.empty())) {
      if (!SendAll(fd, pending)) return;
      pending.clear();
    }
    // n of 0 is the peer's orderly close. Shutting the write side then tells the client that the
    // echo is complete.
    if (n <= 0) {
      ::shutdown(fd, SHUT_WR);
      return;
    }
  }
}

int ConnectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = Loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  SetNoDelay(fd);
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string ReceiveExactly(int fd, size_t n) {
  std::string got(n, '\0');
  size_t have = 0;
  while (have < n) {
    const ssize_t r = ::recv(fd, got.data() + have, n - have, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    have += static_cast<size_t>(r);
  }
  got.resize(have);
  return got;
}

std::vector<double> PingPongMs(uint16_t port, int rounds) {
  std::vector<double> samples;
  FileDescriptor fd(platform::DefaultEnv(), ConnectLoopback(port));
  if (!fd.valid()) return samples;
  for (int i = 0; i < rounds; ++i) {
    const std::string ball(1, static_cast<char>('a' + i % 26));
    const auto start = std::chrono::steady_clock::now();
    // The byte cycles through a to z, so a stale or wrong echo fails the round. Any failure
    // discards every sample taken so far.
    if (!SendAll(fd.get(), ball) || ReceiveExactly(fd.get(), 1) != ball) return {};
    const auto took = std::chrono::steady_clock::now() - start;
    samples.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  return samples;
}

double MedianMs(std::vector<double> samples) {
  if (samples.empty()) return 0;
  // For an even count this is the upper of the two middle values: 4 samples give the value at
  // index 2.
  const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  return *middle;
}
