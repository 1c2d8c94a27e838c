// The headless driver: the application's database start-up without a window, for tests and
// benchmarks. On a start-up failure it prints the same text as the application and exits 101.

#include <fmt/format.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "database/database.hpp"

int main() {
  if (auto opened = kavex::database::init_database(); !opened) {
    const std::string line = fmt::format("Failed to initialize database: {}\n", opened.error().display());
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 101;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
