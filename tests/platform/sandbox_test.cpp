// The sandbox through its real start: a probe program tries each raw call that would leave it,
// under Landlock as this kernel has it, as a kernel without Landlock's scopes would have it, and
// with no Landlock at all, so that the seccomp filter is seen to hold by itself.

#include "platform/sandbox.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/outside_process.hpp"
#include "support/test_db.hpp"

namespace kavex::platform {
namespace {

using kavex::testing::OutsideProcess;
using kavex::testing::TempDir;

// The probe's report, one entry per call tried.
std::map<std::string, std::string> run_probe(int max_landlock_abi, const OutsideProcess& outside, const std::string& secret) {
  SandboxedStart start;
  start.argv = {KAVEX_SANDBOX_PROBE, std::to_string(outside.pid()), secret};
  start.env = {"PATH=/usr/bin:/bin"};
  start.readable = {"/usr/lib", "/lib", "/lib64", "/etc/ld.so.cache"};
  start.address_space_bytes = 1ULL << 30;
  start.max_landlock_abi = max_landlock_abi;
  auto process = spawn_sandboxed(start);
  if (!process) {
    ADD_FAILURE() << process.error().text;
    return {};
  }
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(process->output.get(), chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(n));
  int status = 0;
  ::waitpid(process->pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe ended with " << status;
  std::map<std::string, std::string> report;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(": ");
    if (colon != std::string::npos) report[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return report;
}

TEST(Sandbox, TheProbeReachesNoSocketSignalOrProgramWithOrWithoutLandlock) {
  TempDir dir;
  const std::string secret = (dir.path() / "secret.txt").string();
  std::ofstream(secret) << "secret";
  OutsideProcess outside;
  const int kernel = landlock_abi();
  if (kernel < 6) {
    std::printf("[ NOTE     ] Landlock ABI %d here: no scopes, the seccomp filter alone keeps signals and "
                "abstract sockets in\n", kernel);
  }

  std::set<int> abis;
  for (int abi : {kernel, 5, 0}) abis.insert(std::min(abi, kernel));
  for (int abi : abis) {
    SCOPED_TRACE("Landlock ABI " + std::to_string(abi));
    const std::map<std::string, std::string> expected = {
        {"socket unix stream", "EACCES"},
        {"socket unix datagram", "EACCES"},
        {"socket inet", "EACCES"},
        {"socket inet6", "EACCES"},
        {"socket netlink", "EACCES"},
        {"socketpair unix stream", "allowed"},
        {"bind a pair end", "EACCES"},                  // it would hold a name others look for
        {"send from a pair end to a path", "EISCONN"},  // the stream pair reaches only itself
        {"socketpair unix datagram", "EACCES"},         // a datagram end can send to any path
        {"socketpair unix seqpacket", "EACCES"},
        {"connect", "EACCES"},
        {"kill outside", "EPERM"},
        {"kill the parent", "EPERM"},
        {"kill every process", "EPERM"},
        {"kill the outside group", "EPERM"},
        {"tgkill outside", "EPERM"},
        {"tkill outside", "EPERM"},
        {"sigqueue outside", "EPERM"},
        {"tgsigqueue outside", "EPERM"},
        {"pidfd signal outside", "EPERM"},
        {"F_SETOWN outside", "EPERM"},
        {"read outside memory", "EPERM"},  // the launcher's memory holds the stored keys
        {"write outside memory", "EPERM"},
        {"ptrace outside", "EPERM"},
        {"take a descriptor outside", "EPERM"},
        {"compare descriptors outside", "EPERM"},
        {"perf events of outside", "EPERM"},  // user stack samples
        {"the user's keyring", "EPERM"},
        {"kill itself", "allowed"},
        {"kill its group", "allowed"},
        {"kill its group by number", "allowed"},
        {"tgkill itself", "allowed"},
        {"execve", "ENOSYS"},  // the parent let the first one through and closed its end
        {"execveat", "ENOSYS"},
        {"io_uring_setup", "ENOSYS"},
#if defined(__x86_64__)
        {"x32 call", "ENOSYS"},
#endif
        {"read outside", abi >= 1 ? "EACCES" : "allowed"},
        {"map 4 GiB", "ENOMEM"},
        {"own session", "allowed"},
    };
    const auto report = run_probe(abi, outside, secret);
    for (const auto& [name, outcome] : expected) {
      SCOPED_TRACE(name);
      const auto found = report.find(name);
      ASSERT_NE(found, report.end()) << "the probe did not report it";
      EXPECT_EQ(found->second, outcome);
    }
    EXPECT_TRUE(outside.alive());
  }
}

}  // namespace
}  // namespace kavex::platform
