// build/kavex: the desktop application.

#include <string_view>

#include "app/startup.hpp"

int main(int argc, char** argv) {
  kavex::shell::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    // Given only by WebKitWebDriver, which starts the program to drive it.
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  kavex::app::run(options, argv);
}
