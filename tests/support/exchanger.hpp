#pragma once
// A child process that swaps two directory entries (renameat2 RENAME_EXCHANGE) in a tight loop,
// the way a hostile program races a command between its check and its use.

#include <sys/types.h>

#include <filesystem>

namespace kavex::testing {

class ExchangingChild {
 public:
  ExchangingChild(const std::filesystem::path& a, const std::filesystem::path& b);
  ~ExchangingChild();  // ends the child (by its pid) and waits for it
  ExchangingChild(const ExchangingChild&) = delete;
  ExchangingChild& operator=(const ExchangingChild&) = delete;

  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace kavex::testing
