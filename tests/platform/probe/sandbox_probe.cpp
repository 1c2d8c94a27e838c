// Started by the sandbox tests through spawn_sandboxed: tries each raw system call that could
// reach outside the sandbox and prints one line each, "<name>: allowed" or "<name>: <errno name>".
// Arguments: the pid of a process outside, a file outside the readable paths.

#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/kcmp.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads errno only for a negative result, so nothing may change errno between the tried call and
// this one.
void report(const char* name, long rc) {
  std::printf("%s: %s\n", name, rc >= 0 ? "allowed" : strerrorname_np(errno));
}

// Closes only a descriptor that was really opened, so a failed call keeps its errno for report.
// After a success the returned number is already closed and only its sign counts.
long close_after(long fd) {
  if (fd >= 0) ::close(int(fd));
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const pid_t outside = pid_t(std::atoi(argv[1]));
  const char* outside_file = argv[2];
  const pid_t self = ::getpid();
  // Output to a pipe would otherwise be buffered in blocks, and an exec that succeeded would throw
  // away the lines not yet written.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  report("socket unix stream", close_after(::socket(AF_UNIX, SOCK_STREAM, 0)));
  report("socket unix datagram", close_after(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)));
  report("socket inet", close_after(::socket(AF_INET, SOCK_STREAM, 0)));
  report("socket inet6", close_after(::socket(AF_INET6, SOCK_DGRAM, 0)));
  report("socket netlink", close_after(::socket(AF_NETLINK, SOCK_RAW, 0)));
  sockaddr_un abstract{};
  abstract.sun_family = AF_UNIX;
  // The leading NUL marks an abstract name, one with no file behind it. The 12 bytes are that NUL
  // and the 11 characters of "kavex-probe", and the address length must stop there because every
  // byte it covers belongs to the name.
  std::memcpy(abstract.sun_path, "\0kavex-probe", 12);
  const auto abstract_len = socklen_t(offsetof(sockaddr_un, sun_path) + 12);
  sockaddr_un by_path{};
  by_path.sun_family = AF_UNIX;
  std::strcpy(by_path.sun_path, "/run/kavex-probe");
  // If the socketpair call fails, the -1 makes the bind and send below fail too, instead of acting
  // on descriptor 0.
  int pair[2] = {-1, -1};
  report("socketpair unix stream", ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
  report("bind a pair end", ::bind(pair[0], reinterpret_cast<sockaddr*>(&abstract), abstract_len));
  report("send from a pair end to a path",
         ::sendto(pair[0], "x", 1, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&by_path), sizeof by_path));
  int other[2];
  report("socketpair unix datagram", ::socketpair(AF_UNIX, SOCK_DGRAM, 0, other));
  report("socketpair unix seqpacket", ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, other));
  report("connect", ::connect(0, reinterpret_cast<sockaddr*>(&abstract), abstract_len));

  // Sends a real SIGTERM, which would end the outside process if let through. Where signal 0 is
  // used below, the kernel checks existence and permission and delivers nothing.
  report("kill outside", ::kill(outside, SIGTERM));
  report("kill the parent", ::kill(::getppid(), 0));
  report("kill every process", ::kill(-1, 0));
  // A negative pid addresses a whole group. If the group cannot be looked up, the lookup's own
  // error is reported.
  const pid_t outside_group = ::getpgid(outside);
  report("kill the outside group", outside_group < 0 ? -1 : ::kill(-outside_group, 0));
  report("tgkill outside", ::syscall(SYS_tgkill, outside, outside, SIGTERM));
  report("tkill outside", ::syscall(SYS_tkill, outside, SIGTERM));
  siginfo_t info{};
  // The kernel itself answers EPERM when a process queues a signal to another with a code of 0 or
  // above, as if from kill or the kernel. SI_QUEUE is negative, so that check does not stand in
  // for the sandbox.
  info.si_code = SI_QUEUE;
  info.si_pid = self;
  report("sigqueue outside", ::syscall(SYS_rt_sigqueueinfo, outside, SIGTERM, &info));
  report("tgsigqueue outside", ::syscall(SYS_rt_tgsigqueueinfo, outside, outside, SIGTERM, &info));
  const long pidfd = ::syscall(SYS_pidfd_open, outside, 0);
  report("pidfd signal outside", pidfd < 0 ? pidfd : ::syscall(SYS_pidfd_send_signal, int(pidfd), SIGTERM, nullptr, 0));
  report("F_SETOWN outside", ::fcntl(0, F_SETOWN, outside));
  // The permission check comes before the copy: an address that maps nothing tells EPERM from
  // a read that was let through (EFAULT).
  char byte = 0;
  iovec local{&byte, 1}, remote{reinterpret_cast<void*>(0x1000), 1};
  report("read outside memory", ::process_vm_readv(outside, &local, 1, &remote, 1, 0));
  report("write outside memory", ::process_vm_writev(outside, &local, 1, &remote, 1, 0));
  // PTRACE_SEIZE attaches without stopping the target, so even a success would not freeze the
  // outside process.
  report("ptrace outside", ::ptrace(PTRACE_SEIZE, outside, nullptr, nullptr));
  report("take a descriptor outside", pidfd < 0 ? pidfd : close_after(::syscall(SYS_pidfd_getfd, int(pidfd), 0, 0)));
  report("compare descriptors outside", ::syscall(SYS_kcmp, self, outside, KCMP_FILE, 0, 0));
  perf_event_attr perf{};
  perf.size = sizeof perf;
  perf.type = PERF_TYPE_SOFTWARE;
  perf.config = PERF_COUNT_SW_TASK_CLOCK;
  // Asks for up to 4096 bytes of the user stack in each sample, so an allowed call would expose
  // the other process's memory and not just its timing.
  perf.sample_type = PERF_SAMPLE_STACK_USER;
  perf.sample_stack_user = 4096;
  report("perf events of outside", close_after(::syscall(SYS_perf_event_open, &perf, outside, -1, -1, 0)));
  report("the user's keyring", ::syscall(SYS_keyctl, 0 /* KEYCTL_GET_KEYRING_ID */, -4 /* KEY_SPEC_USER_KEYRING */, 0));
  report("kill itself", ::kill(self, 0));
  report("kill its group", ::kill(0, 0));
  // Works only if the probe leads a group numbered like its own pid, which holds when it leads its
  // own session, as checked further down.
  report("kill its group by number", ::kill(-self, 0));
  report("tgkill itself", ::syscall(SYS_tgkill, self, ::gettid(), 0));

  io_uring_params params{};
  report("io_uring_setup", close_after(::syscall(SYS_io_uring_setup, 1, &params)));
#if defined(__x86_64__)
  // The added bit selects the x32 calling convention, so a filter that compares only the ordinary
  // call numbers would not recognise this getpid.
  report("x32 call", ::syscall(0x40000000 | SYS_getpid));
#endif

  report("read outside", close_after(::open(outside_file, O_RDONLY | O_CLOEXEC)));
  // Four GiB in one piece: more than the tests' cap.
  void* big = ::mmap(nullptr, 4ULL << 30, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  report("map 4 GiB", big == MAP_FAILED ? -1 : 0);
  // getsid does not fail here, so errno is set by hand to give report a name to print when the
  // session is not the probe's own.
  report("own session", ::getsid(0) == self ? 0 : (errno = EPERM, -1));

  // Last: an exec that succeeds ends the report.
  char* const no_args[] = {const_cast<char*>("/bin/true"), nullptr};
  // If this succeeded, /bin/true would still exit with 0; only the missing "execve" line would
  // tell the sandbox test.
  report("execve", ::execve("/bin/true", no_args, nullptr));
  report("execveat", ::syscall(SYS_execveat, AT_FDCWD, "/bin/true", no_args, nullptr, 0));
  // Refused calls do not change the exit status: 0 means that the probe reached its end, and the
  // outcomes are in the lines.
  return 0;
}
