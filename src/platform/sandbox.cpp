#include "platform/sandbox.hpp"

#include <elf.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/retry_eintr.hpp"

namespace kavex::platform {
namespace {

// --- Landlock, declared here so that the build does not depend on the headers' age ------------

constexpr std::uint64_t kFsExecute = 1ULL << 0;
constexpr std::uint64_t kFsReadFile = 1ULL << 2;
constexpr std::uint64_t kFsReadDir = 1ULL << 3;
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// The attribute grew with the ABI: fs rights (1), net rights (4), scopes (6). The kernel is given
// the prefix its ABI knows.
struct LandlockRulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

struct __attribute__((packed)) LandlockPathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};

#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

// Every file-system right the ABI knows, so that anything not allowed below is refused.
std::uint64_t handled_fs_rights(int abi) {
  std::uint64_t rights = (1ULL << 13) - 1;  // ABI 1: execute .. make_sym
  if (abi >= 2) rights |= 1ULL << 13;       // refer
  if (abi >= 3) rights |= 1ULL << 14;       // truncate
  if (abi >= 5) rights |= 1ULL << 15;       // ioctl_dev
  return rights;
}

void add_rule(int ruleset, const std::string& path, std::uint64_t access) {
  UniqueFd target(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!target) return;  // a library folder this system does not have
  struct stat st{};
  if (::fstat(target.get(), &st) != 0) return;
  LandlockPathBeneathAttr rule{access, target.get()};
  if (S_ISDIR(st.st_mode)) rule.allowed_access |= kFsReadDir;
  ::syscall(SYS_landlock_add_rule, ruleset, 1 /* LANDLOCK_RULE_PATH_BENEATH */, &rule, 0);
}

// Built in the parent, applied in the child. Invalid when `abi` is 0 or the kernel refuses.
UniqueFd build_ruleset(int abi, const SandboxedStart& start, const std::vector<std::string>& executables) {
  if (abi < 1) return UniqueFd();
  LandlockRulesetAttr attr{handled_fs_rights(abi), 0, 0};
  std::size_t size = sizeof attr.handled_access_fs;
  if (abi >= 4) {
    attr.handled_access_net = kNetBindTcp | kNetConnectTcp;  // handled, and no port allowed
    size = offsetof(LandlockRulesetAttr, scoped);
  }
  if (abi >= 6) {
    attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
    size = sizeof attr;
  }
  UniqueFd ruleset(int(::syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
  if (!ruleset) return UniqueFd();
  for (const auto& path : start.readable) add_rule(ruleset.get(), path, kFsReadFile);
  // Execute on these alone: a library folder is readable, so that the loader can map what it
  // needs, but nothing in it starts as a program.
  for (const auto& path : executables) add_rule(ruleset.get(), path, kFsExecute | kFsReadFile);
  return ruleset;
}

// --- seccomp ------------------------------------------------------------------------------------

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this target"
#endif
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "an argument's low word is read at its own offset");

#ifndef __NR_pidfd_send_signal
#define __NR_pidfd_send_signal 424
#endif
#ifndef __NR_pidfd_getfd
#define __NR_pidfd_getfd 438
#endif
#ifndef __NR_process_madvise
#define __NR_process_madvise 440
#endif
#ifndef __NR_io_uring_setup
#define __NR_io_uring_setup 425
#define __NR_io_uring_enter 426
#define __NR_io_uring_register 427
#endif

constexpr std::uint32_t refused(int err) { return SECCOMP_RET_ERRNO | (std::uint32_t(err) & SECCOMP_RET_DATA); }

// The low word of argument `n`: the kernel reads a pid or a command as a 32-bit int, whatever
// the upper half of the register holds.
constexpr std::uint32_t arg_low(int n) { return std::uint32_t(offsetof(seccomp_data, args) + 8 * n); }

// The filter, with the child's own pid left open: the child fills it in after fork, where it is
// the leader of its own process group.
struct Filter {
  std::vector<sock_filter> code;
  std::vector<std::size_t> own_pid;    // instructions whose constant is our pid
  std::vector<std::size_t> own_group;  // ... and minus our pid: our group for kill()
};

Filter build_filter() {
  Filter f;
  auto& c = f.code;
  auto stmt = [&](std::uint16_t code, std::uint32_t k) { c.push_back(BPF_STMT(code, k)); };
  auto jump = [&](std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
    c.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, jt, jf));
  };
  // One call: when the number matches, the block runs and returns; else it is jumped over.
  auto on_call = [&](int nr, auto&& block) {
    jump(std::uint32_t(nr), 0, 0);
    const std::size_t test = c.size() - 1;
    block();
    c[test].jf = std::uint8_t(c.size() - test - 1);
  };
  auto ret = [&](std::uint32_t action) { return [&, action] { stmt(BPF_RET | BPF_K, action); }; };
  // The target of kill() and the sigqueue calls: ourselves, or for kill our group (0) or our
  // group by its number; anything else is refused.
  auto signal_target = [&](bool group_forms) {
    return [&, group_forms] {
      stmt(BPF_LD | BPF_W | BPF_ABS, arg_low(0));
      f.own_pid.push_back(c.size());
      jump(0, group_forms ? 3 : 1, 0);
      if (group_forms) {
        jump(0, 2, 0);
        f.own_group.push_back(c.size());
        jump(0, 1, 0);
      }
      stmt(BPF_RET | BPF_K, refused(EPERM));
      stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    };
  };

  // Another architecture's calls (the 32-bit entry, say) would get none of the numbers below.
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  jump(kAuditArch, 1, 0);
  stmt(BPF_RET | BPF_K, refused(ENOSYS));
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  c.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000 /* x32 */, 0, 1));
  stmt(BPF_RET | BPF_K, refused(ENOSYS));
#endif
  for (int nr : {__NR_io_uring_setup, __NR_io_uring_enter, __NR_io_uring_register}) on_call(nr, ret(refused(ENOSYS)));
  // Node's own pipes are the inherited descriptors, and libuv makes pipes and eventfds, never a
  // socket: every socket is refused, with connect and bind, so no Unix socket of either kind.
  for (int nr : {__NR_socket, __NR_connect, __NR_bind}) on_call(nr, ret(refused(EACCES)));
  // A stream pair reaches only itself (a connected stream end refuses an address to send to);
  // the Typst engine's download thread needs one to fail with its own message. Datagram and
  // packet pairs could send to any socket path: refused.
  on_call(__NR_socketpair, [&] {
    stmt(BPF_LD | BPF_W | BPF_ABS, arg_low(0));
    jump(AF_UNIX, 0, 3);
    stmt(BPF_LD | BPF_W | BPF_ABS, arg_low(1));
    stmt(BPF_ALU | BPF_AND | BPF_K, ~std::uint32_t(SOCK_CLOEXEC | SOCK_NONBLOCK));
    jump(SOCK_STREAM, 1, 0);
    stmt(BPF_RET | BPF_K, refused(EACCES));
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  });
  // The parent answers the first exec (the program's own start) and then closes its end, after
  // which the kernel answers every exec with ENOSYS.
  for (int nr : {__NR_execve, __NR_execveat}) on_call(nr, ret(SECCOMP_RET_USER_NOTIF));
  on_call(__NR_kill, signal_target(true));
  on_call(__NR_rt_sigqueueinfo, signal_target(false));
  on_call(__NR_tgkill, signal_target(false));
  on_call(__NR_rt_tgsigqueueinfo, signal_target(false));
  // A thread id alone says nothing of its process; glibc and Node signal threads with tgkill.
  on_call(__NR_tkill, ret(refused(EPERM)));
  on_call(__NR_pidfd_send_signal, ret(refused(EPERM)));
  // Another process's memory, descriptors or samples of its stack: Landlock refuses these outside
  // its domain, and without Landlock nothing else would (same user, no Yama on many systems).
  for (int nr : {__NR_ptrace, __NR_process_vm_readv, __NR_process_vm_writev, __NR_process_madvise, __NR_pidfd_getfd,
                 __NR_kcmp, __NR_perf_event_open}) {
    on_call(nr, ret(refused(EPERM)));
  }
  // The user's kernel keyrings are shared by every process of the user.
  for (int nr : {__NR_add_key, __NR_request_key, __NR_keyctl}) on_call(nr, ret(refused(EPERM)));
  // F_SETOWN would have the kernel send SIGIO to any process of ours.
  on_call(__NR_fcntl, [&] {
    stmt(BPF_LD | BPF_W | BPF_ABS, arg_low(1));
    jump(F_SETOWN, 2, 0);
    jump(F_SETOWN_EX, 1, 0);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    stmt(BPF_RET | BPF_K, refused(EPERM));
  });
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  return f;
}

// --- the child, between fork and exec: async-signal-safe calls only ----------------------------

void write_text(const char* text) {
  ssize_t rc = ::write(2, text, std::strlen(text));
  (void)rc;
}

[[noreturn]] void die(const char* what) {
  const int err = errno;
  char digits[16];
  int n = 0;
  for (int v = err; n == 0 || v > 0; v /= 10) digits[n++] = char('0' + v % 10);
  char line[128] = "sandbox: ";
  std::size_t at = std::strlen(line);
  for (const char* p = what; *p && at < sizeof line - 32; ++p) line[at++] = *p;
  for (const char* p = " (errno "; *p; ++p) line[at++] = *p;
  while (n > 0) line[at++] = digits[--n];
  line[at++] = ')';
  line[at++] = '\n';
  line[at] = '\0';
  write_text(line);
  ::_exit(127);
}

// One byte carrying one descriptor: the child hands the filter's listener over in it. Lives on
// the stack, so the child may build it between fork and exec.
struct DescriptorMessage {
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  DescriptorMessage() {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

struct ChildPlan {
  int in_read, out_write, err_write, handoff;
  int ruleset;
  rlimit address_space;
  bool cap_address_space;
  Filter* filter;
  char** argv;
  char** envp;
};

[[noreturn]] void run_child(const ChildPlan& plan) {
  if (::dup2(plan.in_read, 0) < 0 || ::dup2(plan.out_write, 1) < 0 || ::dup2(plan.err_write, 2) < 0) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // A session of its own: its process group holds nothing of ours, and it has no terminal.
  if (::setsid() < 0) die("setsid failed");
  if (plan.cap_address_space && ::setrlimit(RLIMIT_AS, &plan.address_space) != 0) die("address space limit failed");
  // Running into the cap aborts the program: its end is reported by its text, not by a core of
  // gigabytes handed to the desktop's crash reporter.
  const rlimit no_core{0, 0};
  if (::setrlimit(RLIMIT_CORE, &no_core) != 0) die("core limit failed");
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) die("no_new_privs failed");
  if (plan.ruleset >= 0 && ::syscall(SYS_landlock_restrict_self, plan.ruleset, 0) != 0) die("landlock failed");

  const std::uint32_t self = std::uint32_t(::getpid());
  for (std::size_t i : plan.filter->own_pid) plan.filter->code[i].k = self;
  for (std::size_t i : plan.filter->own_group) plan.filter->code[i].k = std::uint32_t(-std::int32_t(self));
  sock_fprog program{static_cast<unsigned short>(plan.filter->code.size()), plan.filter->code.data()};
  const int listener = int(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
  if (listener < 0) die("seccomp failed");

  // The listener goes to the parent, which lets the exec below through and then closes it.
  DescriptorMessage message;
  cmsghdr* cm = CMSG_FIRSTHDR(&message.msg);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_RIGHTS;
  cm->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(cm), &listener, sizeof(int));
  if (::sendmsg(plan.handoff, &message.msg, MSG_NOSIGNAL) != 1) die("handing over the listener failed");
  ::close(listener);

  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (int fd = 3; fd < 65536; ++fd) ::close(fd);
  }
  ::execve(plan.argv[0], plan.argv, plan.envp);
  die("exec failed");
}

// --- the parent's side of the one exec ---------------------------------------------------------

constexpr int kHandshakeMillis = 10000;

// The listener the child sends, or -1 when it ended first.
int receive_listener(int handoff) {
  pollfd p{handoff, POLLIN, 0};
  if (retry_eintr([&] { return ::poll(&p, 1, kHandshakeMillis); }) <= 0) return -1;
  DescriptorMessage message;
  if (retry_eintr([&] { return ::recvmsg(handoff, &message.msg, MSG_CMSG_CLOEXEC); }) != 1) return -1;
  cmsghdr* cm = CMSG_FIRSTHDR(&message.msg);
  if (!cm || cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(cm), sizeof(int));
  return fd;
}

// Lets the child's exec of its program through. Closing the listener afterwards is what refuses
// every later one.
bool allow_first_exec(int listener, pid_t child) {
  pollfd p{listener, POLLIN, 0};
  if (retry_eintr([&] { return ::poll(&p, 1, kHandshakeMillis); }) <= 0 || !(p.revents & POLLIN)) return false;
  seccomp_notif request{};
  if (retry_eintr([&] { return ::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request); }) != 0) return false;
  seccomp_notif_resp response{};
  response.id = request.id;
  const bool ours = request.pid == std::uint32_t(child) && request.data.nr == __NR_execve;
  if (ours) {
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  } else {
    response.error = -EPERM;
  }
  return retry_eintr([&] { return ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response); }) == 0 && ours;
}

// What a child that ended before its exec wrote, else `fallback`, else how it ended.
std::string early_end(pid_t child, int errors, const char* fallback = nullptr) {
  ::kill(child, SIGKILL);
  int status = 0;
  retry_eintr([&] { return ::waitpid(child, &status, 0); });
  std::string text;
  char chunk[512];
  ::fcntl(errors, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = ::read(errors, chunk, sizeof chunk)) > 0 && text.size() < 4096;) text.append(chunk, std::size_t(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (auto nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
  if (!text.empty()) return text;
  if (fallback) return fallback;
  if (WIFEXITED(status)) return "sandbox: the program exited with status " + std::to_string(WEXITSTATUS(status));
  return "sandbox: the program was killed before it started";
}

}  // namespace

int landlock_abi() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1 /* LANDLOCK_CREATE_RULESET_VERSION */);
  return abi < 0 ? 0 : int(abi);
}

std::optional<std::string> elf_interpreter(const std::string& program) {
  UniqueFd fd(retry_eintr([&] { return ::open(program.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) return std::nullopt;
  Elf64_Ehdr header{};
  if (::pread(fd.get(), &header, sizeof header, 0) != ssize_t(sizeof header)) return std::nullopt;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_phentsize != sizeof(Elf64_Phdr)) {
    return std::nullopt;
  }
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr ph{};
    if (::pread(fd.get(), &ph, sizeof ph, off_t(header.e_phoff + i * sizeof ph)) != ssize_t(sizeof ph)) return std::nullopt;
    if (ph.p_type != PT_INTERP) continue;
    if (ph.p_filesz == 0 || ph.p_filesz > PATH_MAX) return std::nullopt;
    std::string path(ph.p_filesz, '\0');
    if (::pread(fd.get(), path.data(), path.size(), off_t(ph.p_offset)) != ssize_t(path.size())) return std::nullopt;
    path.resize(std::strlen(path.c_str()));
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string resolved = real;
    std::free(real);
    return resolved;
  }
  return std::nullopt;
}

core::Result<SandboxedProcess> spawn_sandboxed(const SandboxedStart& start) {
  if (start.argv.empty() || start.argv[0].empty() || start.argv[0][0] != '/') {
    return core::fail("sandbox: the program must be an absolute path");
  }
  const int abi = std::min(landlock_abi(), start.max_landlock_abi);
  std::vector<std::string> executables = {start.argv[0]};
  if (auto interpreter = elf_interpreter(start.argv[0])) executables.push_back(*interpreter);
  UniqueFd ruleset = build_ruleset(abi, start, executables);

  // Everything the child needs is made before fork.
  std::vector<std::string> argv_text = start.argv;
  std::vector<std::string> env_text = start.env;
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  Filter filter = build_filter();
  rlimit address_space{};
  ::getrlimit(RLIMIT_AS, &address_space);
  if (start.address_space_bytes > 0) {
    address_space.rlim_cur = std::min<rlim_t>(start.address_space_bytes, address_space.rlim_max);
    address_space.rlim_max = address_space.rlim_cur;
  }

  auto system_error = [](int err) { return core::fail(std::strerror(err)); };
  int in[2], out[2], err[2], handoff[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return system_error(errno);
  UniqueFd in_read(in[0]), in_write(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return system_error(errno);
  UniqueFd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return system_error(errno);
  UniqueFd err_read(err[0]), err_write(err[1]);
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handoff) != 0) return system_error(errno);
  UniqueFd handoff_ours(handoff[0]), handoff_child(handoff[1]);
  if (start.pipe_bytes > 0) {
    ::fcntl(out_write.get(), F_SETPIPE_SZ, start.pipe_bytes);
    ::fcntl(in_write.get(), F_SETPIPE_SZ, start.pipe_bytes);
  }

  const ChildPlan plan{in_read.get(),  out_write.get(), err_write.get(), handoff_child.get(),
                       ruleset.get(),  address_space,   start.address_space_bytes > 0,
                       &filter,        argv.data(),     envp.data()};
  const pid_t child = ::fork();
  if (child == 0) run_child(plan);
  if (child < 0) return system_error(errno);
  in_read.reset();
  out_write.reset();
  err_write.reset();
  handoff_child.reset();

  UniqueFd listener(receive_listener(handoff_ours.get()));
  if (!listener) return core::fail(early_end(child, err_read.get()));
  // A kernel before 5.5 hands over the listener but cannot let a call continue.
  if (!allow_first_exec(listener.get(), child)) {
    return core::fail(early_end(child, err_read.get(), "sandbox: the kernel cannot let the program start past its filter"));
  }
  listener.reset();

  SandboxedProcess process;
  process.pid = child;
  process.input = std::move(in_write);
  process.output = std::move(out_read);
  process.errors = std::move(err_read);
  process.landlock_abi = ruleset ? abi : 0;
  return process;
}

}  // namespace kavex::platform
