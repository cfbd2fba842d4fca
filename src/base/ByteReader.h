// Reads an open file byte by byte through an Env, a buffer at a time, with
// the last byte taken able to go back: what a line reader needs of a stream.
// The buffer is wiped when the reader goes: the files read this way (the
// settings file) hold passwords.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "base/Platform.h"

class ByteReader {
 public:
  ByteReader(platform::Env& env, int fd) : env_(env), fd_(fd) {}
  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;
  ~ByteReader() { platform::WipeSecret(buffer_.data(), buffer_.size()); }

  // The next byte, or -1 at the end of the file and from a failed read on.
  int Next() {
    if (next_ == end_ && !Fill()) return -1;
    return static_cast<unsigned char>(buffer_[next_++]);
  }

  // Undoes the last Next that returned a byte; its byte is still in the buffer.
  void Back(int) {
    if (next_ > 0) --next_;
  }

 private:
  bool Fill() {
    if (ended_) return false;
    for (;;) {
      const int64_t got = env_.Read(fd_, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ended_ = true;
        return false;
      }
      next_ = 0;
      end_ = static_cast<std::size_t>(got);
      return true;
    }
  }

  platform::Env& env_;
  int fd_;
  std::array<char, 4096> buffer_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};
