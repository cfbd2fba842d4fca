// Owns one open file descriptor and closes it, through the Env that opened
// it, when it goes out of scope.
#pragma once

#include "base/Platform.h"

class FileDescriptor {
 public:
  FileDescriptor() = default;
  FileDescriptor(platform::Env& env, int fd) : env_(&env), fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) env_->Close(fd_);
  }

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Another descriptor, opened by the Env this one has.
  void reset(int fd) {
    if (fd_ >= 0) env_->Close(fd_);
    fd_ = fd;
  }
  void reset(platform::Env& env, int fd) {
    reset(-1);
    env_ = &env;
    fd_ = fd;
  }
  // Closes now and reports the outcome, which counts where a write is only
  // done once its file is closed.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return env_->Close(fd);
  }

 private:
  platform::Env* env_ = nullptr;  // set with the first descriptor
  int fd_ = -1;
};
