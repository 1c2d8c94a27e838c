// CommandError's texts: one for each kind.

#include "workspaces/command_error.hpp"

#include <gtest/gtest.h>

namespace kavex::workspaces {
namespace {

// Builds one error through each of four factories and compares display() with the whole text:
// notifier and io put a prefix before the detail they are given, while the other two take no
// argument and give fixed text.
TEST(CommandErrorText, EachKindHasItsText) {
  static const struct {
    CommandError error;
    std::string_view text;
  } kCases[] = {
      {CommandError::notifier("inotify watch limit reached"), "File watcher error: inotify watch limit reached"},
      {CommandError::io("Permission denied"), "IO error: Permission denied"},
      {CommandError::file_locked(), "File is locked by another application"},
      {CommandError::watcher_not_initialized(), "Watcher not initialized"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.error.display(), c.text);
}

}  // namespace
}  // namespace kavex::workspaces
