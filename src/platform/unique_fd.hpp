#pragma once
// The one owner of a file descriptor: move-only, closed when it goes out of scope.

#include <utility>

namespace kavex::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (an error of close is ignored: the descriptor is gone either way)
  // and takes `fd` instead. Closing ends every lock taken through this descriptor.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

}  // namespace kavex::platform
