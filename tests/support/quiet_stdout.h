// Keeps the library's diagnostic lines (file descriptor 1) out of a program's own output while alive;
// C stdio is flushed at both ends so that nothing crosses over.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace fltest {

class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
      dup2(devNull, 1);
      close(devNull);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

}  // namespace fltest
