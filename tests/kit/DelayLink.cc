#include "DelayLink.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>

#include "base/FileDescriptor.h"

using Clock = std::chrono::steady_clock;

// What the link's thread and its owner share.
struct DelayLink::Shared {
  std::mutex mutex;
  std::condition_variable closed;  // a connection closed, or the link stopped
  LinkCounts counts;
  FileDescriptor wake;      // an eventfd: Stop writes it, the link's thread ends
  FileDescriptor listener;  // used by the link's thread alone once it runs
};

size_t LinkCounts::Open() const {
  size_t open = 0;
  for (const LinkConnectionCounts& c : connections) open += c.open ? 1 : 0;
  return open;
}

namespace {

// As much as one read takes; what a read got is forwarded as one write.
constexpr size_t kReadSize = 64 * 1024;

// Bytes on their way through one direction of a connection.
struct Chunk {
  Clock::time_point due;
  std::string bytes;
  bool end = false;  // the sender closed its side: shut down the receiver's
};

struct Direction {
  std::deque<Chunk> queue;  // due times in the order the bytes came
  size_t sent = 0;          // bytes of the front chunk written so far
  bool read_end = false;    // nothing more comes from the sender
  bool write_end = false;   // the receiver got the end, or is gone
  bool blocked = false;     // the receiver took no more: wait until it can
};

struct Connection {
  FileDescriptor client, server;
  bool connecting = true;    // the connect to the target is under way
  Direction up, down;        // client to server, server to client
  bool server_spoke = true;  // server bytes delivered since the client's last bytes
  size_t index = 0;          // in the counts

  bool Done() const { return up.write_end && down.write_end; }
};

void SetNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// The link's thread: one poll loop over the listener, every connection's two
// sockets and the wake descriptor, which sleeps until the next chunk is due.
class LinkLoop {
 public:
  LinkLoop(DelayLink::Shared& shared, const sockaddr_storage& target, socklen_t target_size,
           Clock::duration half)
      : shared_(shared), target_(target), target_size_(target_size), half_(half) {}

  void Run();

 private:
  void Accept();
  void FinishConnect(Connection& c);
  void Read(Connection& c, bool from_client);
  void Forward(Connection& c, bool to_server, Clock::time_point now);
  void CloseDone();
  void CloseAll();

  DelayLink::Shared& shared_;
  sockaddr_storage target_;
  socklen_t target_size_;
  Clock::duration half_;
  std::list<Connection> connections_;
  std::array<char, kReadSize> buffer_{};
};

void LinkLoop::Run() {
  // The kernel may wake a timed wait up to the thread's timer slack late
  // (50 us by default) to merge wake-ups: a link wants its delay exact.
  ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  std::vector<pollfd> fds;
  for (;;) {
    const Clock::time_point now = Clock::now();
    for (Connection& c : connections_) {
      if (c.connecting) continue;
      Forward(c, true, now);
      Forward(c, false, now);
    }
    CloseDone();

    fds.clear();
    fds.push_back({shared_.wake.get(), POLLIN, 0});
    fds.push_back({shared_.listener.get(), POLLIN, 0});
    Clock::time_point next = Clock::time_point::max();
    for (const Connection& c : connections_) {
      const short client_events = (c.up.read_end ? 0 : POLLIN) | (c.down.blocked ? POLLOUT : 0);
      const short server_events =
          c.connecting ? POLLOUT : (c.down.read_end ? 0 : POLLIN) | (c.up.blocked ? POLLOUT : 0);
      // A descriptor with nothing to wait for stays out: a closed peer would
      // report POLLHUP at once, again and again.
      fds.push_back({client_events != 0 ? c.client.get() : -1, client_events, 0});
      fds.push_back({server_events != 0 ? c.server.get() : -1, server_events, 0});
      for (const Direction* d : {&c.up, &c.down}) {
        const bool waiting = d->blocked || (d == &c.up && c.connecting);
        if (!waiting && !d->write_end && !d->queue.empty() && d->queue.front().due < next) {
          next = d->queue.front().due;
        }
      }
    }
    timespec timeout{};
    if (next != Clock::time_point::max()) {
      const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now());
      if (wait.count() > 0) {
        timeout.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
        timeout.tv_nsec = static_cast<long>(wait.count() % 1000000000);
      }
    }
    const int ready = ::ppoll(fds.data(), fds.size(),
                              next == Clock::time_point::max() ? nullptr : &timeout, nullptr);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (fds[0].revents != 0) break;  // Stop

    size_t k = 2;
    for (Connection& c : connections_) {
      const short client = fds[k++].revents;
      const short server = fds[k++].revents;
      constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
      constexpr short kWritable = POLLOUT | POLLHUP | POLLERR;
      if (c.connecting) {
        if (server != 0) FinishConnect(c);
      } else {
        if ((server & kWritable) != 0) c.up.blocked = false;
        if ((server & kReadable) != 0 && !c.down.read_end) Read(c, false);
      }
      if ((client & kWritable) != 0) c.down.blocked = false;
      if ((client & kReadable) != 0 && !c.up.read_end) Read(c, true);
    }
    if ((fds[1].revents & POLLIN) != 0) Accept();
  }
  CloseAll();
}

void LinkLoop::Accept() {
  for (;;) {
    const int client =
        ::accept4(shared_.listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return;  // none waiting (or gone again before the accept)
    Connection& c = connections_.emplace_back();
    c.client.reset(platform::DefaultEnv(), client);
    SetNoDelay(client);
    {
      std::lock_guard lock(shared_.mutex);
      c.index = shared_.counts.connections.size();
      shared_.counts.connections.emplace_back();
    }
    c.server.reset(platform::DefaultEnv(),
                   ::socket(target_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!c.server.valid()) {
      c.up.write_end = c.down.write_end = true;  // closed with the next CloseDone
      continue;
    }
    SetNoDelay(c.server.get());
    if (::connect(c.server.get(), reinterpret_cast<const sockaddr*>(&target_), target_size_) == 0) {
      c.connecting = false;
    } else if (errno != EINPROGRESS) {
      c.up.write_end = c.down.write_end = true;
    }
  }
}

// The target answered the connect: forward from now on, or, refused, close
// the client's connection (it sees its end of stream).
void LinkLoop::FinishConnect(Connection& c) {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(c.server.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  if (error == 0) {
    c.connecting = false;
  } else {
    c.up.write_end = c.down.write_end = true;
  }
}

void LinkLoop::Read(Connection& c, bool from_client) {
  Direction& d = from_client ? c.up : c.down;
  const ssize_t n =
      ::recv(from_client ? c.client.get() : c.server.get(), buffer_.data(), buffer_.size(), 0);
  if (n < 0 && (errno == EINTR || WouldBlock(errno))) return;
  const Clock::time_point due = Clock::now() + half_;
  if (n <= 0) {  // the end of the stream, or a reset: passed on as the end
    d.read_end = true;
    if (!d.write_end) d.queue.push_back({due, {}, true});
    return;
  }
  if (from_client && c.server_spoke) {
    c.server_spoke = false;
    std::lock_guard lock(shared_.mutex);
    ++shared_.counts.flights;
    ++shared_.counts.connections[c.index].flights;
  }
  // A receiver already gone takes nothing more.
  if (!d.write_end) {
    d.queue.push_back({due, std::string(buffer_.data(), static_cast<size_t>(n)), false});
  }
}

// Writes what is due in one direction, as far as the receiver takes it.
void LinkLoop::Forward(Connection& c, bool to_server, Clock::time_point now) {
  Direction& d = to_server ? c.up : c.down;
  const int to = to_server ? c.server.get() : c.client.get();
  while (!d.blocked && !d.write_end && !d.queue.empty() && d.queue.front().due <= now) {
    Chunk& chunk = d.queue.front();
    if (chunk.end) {
      ::shutdown(to, SHUT_WR);
      d.write_end = true;
      d.queue.clear();
      return;
    }
    const ssize_t n =
        ::send(to, chunk.bytes.data() + d.sent, chunk.bytes.size() - d.sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (WouldBlock(errno)) {
        d.blocked = true;
      } else {  // the receiver is gone: what is left has nowhere to go
        d.write_end = true;
        d.queue.clear();
      }
      return;
    }
    d.sent += static_cast<size_t>(n);
    if (!to_server) c.server_spoke = true;
    {
      std::lock_guard lock(shared_.mutex);
      LinkConnectionCounts& counts = shared_.counts.connections[c.index];
      (to_server ? counts.client_bytes : counts.server_bytes) += static_cast<uint64_t>(n);
      (to_server ? shared_.counts.client_bytes : shared_.counts.server_bytes) +=
          static_cast<uint64_t>(n);
    }
    if (d.sent == chunk.bytes.size()) {
      d.queue.pop_front();
      d.sent = 0;
    }
  }
}

void LinkLoop::CloseDone() {
  bool closed = false;
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!it->Done()) {
      ++it;
      continue;
    }
    {
      std::lock_guard lock(shared_.mutex);
      shared_.counts.connections[it->index].open = false;
    }
    it = connections_.erase(it);
    closed = true;
  }
  if (closed) shared_.closed.notify_all();
}

void LinkLoop::CloseAll() {
  connections_.clear();
  shared_.listener.reset(-1);
  {
    std::lock_guard lock(shared_.mutex);
    for (LinkConnectionCounts& c : shared_.counts.connections) c.open = false;
  }
  shared_.closed.notify_all();
}

}  // namespace

DelayLink::DelayLink() : shared_(std::make_unique<Shared>()) {}

DelayLink::~DelayLink() { Stop(); }

int DelayLink::Start(const std::string& host, uint16_t port, std::chrono::microseconds round_trip,
                     uint16_t listen_port) {
  if (thread_.joinable()) return EALREADY;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return EINVAL;
  }
  sockaddr_storage target{};
  const socklen_t target_size = found->ai_addrlen;
  std::memcpy(&target, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);

  auto shared = std::make_unique<Shared>();
  FileDescriptor& listener = shared->listener;
  listener.reset(platform::DefaultEnv(),
                 ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return errno;
  int one = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(listen_port);
  socklen_t size = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 64) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return errno;
  }
  shared->wake.reset(platform::DefaultEnv(), ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!shared->wake.valid()) return errno;
  shared_ = std::move(shared);
  port_ = ntohs(address.sin_port);
  const auto half = std::chrono::duration_cast<Clock::duration>(round_trip) / 2;
  thread_ = std::thread(
      [this, target, target_size, half] { LinkLoop(*shared_, target, target_size, half).Run(); });
  return 0;
}

void DelayLink::Stop() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(shared_->wake.get(), &one, sizeof one);
  thread_.join();
}

LinkCounts DelayLink::Counts() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->counts;
}

bool DelayLink::WaitUntilIdle(std::chrono::milliseconds timeout, size_t connections) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->closed.wait_for(lock, timeout, [this, connections] {
    return shared_->counts.connections.size() >= connections && shared_->counts.Open() == 0;
  });
}
