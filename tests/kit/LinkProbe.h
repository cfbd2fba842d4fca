// What a delay link is measured and tested with: an echo server on
// 127.0.0.1 and a ping-pong that times round trips to it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/FileDescriptor.h"

class EchoServer {
 public:
  EchoServer() = default;
  ~EchoServer();  // stops
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  // Listens on a free port of 127.0.0.1 and sends back what each connection
  // sends, once at least answer_every bytes have come since its last answer
  // (1: at once). A connection whose client closes its sending side gets
  // what is left and is closed. 0, or the errno of the call that failed.
  int Start(size_t answer_every = 1);
  uint16_t Port() const { return port_; }
  void Stop();

 private:
  void Accept();
  void Serve(int fd) const;

  size_t answer_every_ = 1;
  uint16_t port_ = 0;
  FileDescriptor listener_, wake_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<FileDescriptor>> connections_;
  std::vector<std::thread> workers_;
};

// A blocking TCP connection to 127.0.0.1:port with TCP_NODELAY and a 10 s
// receive timeout, so that a test that waits for bytes never hangs: its
// descriptor, for the caller to own, or -1 when the connect failed.
int ConnectLoopback(uint16_t port);
// Sends all of bytes; false on failure.
bool SendAll(int fd, std::string_view bytes);
// Receives exactly n bytes; fewer when the stream ended or failed first.
std::string ReceiveExactly(int fd, size_t n);

// Round trips to an echo at 127.0.0.1:port, in milliseconds: one byte sent,
// the same byte back, rounds times on one connection. Empty when the
// connection or an exchange failed.
std::vector<double> PingPongMs(uint16_t port, int rounds);
// The median of samples; 0 for none.
double MedianMs(std::vector<double> samples);
