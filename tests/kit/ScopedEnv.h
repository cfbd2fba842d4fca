// Environment variables set for one scope and restored after it, whatever
// the test's assertions do in between.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (auto s = saved_.rbegin(); s != saved_.rend(); ++s) {
      if (s->had)
        ::setenv(s->name, s->value.c_str(), 1);
      else
        ::unsetenv(s->name);
    }
  }

 private:
  struct Saved {
    const char* name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};
