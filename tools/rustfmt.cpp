// run_rustfmt of rustfmt.hpp: posix_spawnp with the child's standard input
// and output on pipes and its standard error on /dev/null, and one poll loop
// that writes the source and reads the output together, so that neither side
// can block the other.
#include "rustfmt.hpp"

#if defined(__unix__) || defined(__APPLE__)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

extern char** environ;

namespace rillow {
namespace {

// The OS's message for `err`.
std::string os_message(int err) { return std::error_code(err, std::generic_category()).message(); }

// A file descriptor that is closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void assign(int fd) {
    reset();
    fd_ = fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A pipe whose two ends are closed on exec (the child gets copies through
// dup2, which clears the flag), or the error that prevented it.
int make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe(fds) != 0) return errno;
  read_end.assign(fds[0]);
  write_end.assign(fds[1]);
  if (::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0) {
    return errno;
  }
  return 0;
}

// Ignores SIGPIPE while it lives, so that writing to a rustfmt that has
// exited fails with EPIPE instead of ending this process; restores the
// previous disposition afterwards.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_ok_ = ::sigaction(SIGPIPE, &ignore, &saved_) == 0;
  }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;
  ~IgnoreSigpipe() {
    if (saved_ok_) ::sigaction(SIGPIPE, &saved_, nullptr);
  }

 private:
  struct sigaction saved_ {};
  bool saved_ok_ = false;
};

// Spawn attributes and file actions, destroyed when they go out of scope.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ok = false;
  bool attr_ok = false;
  SpawnSetup() {
    actions_ok = posix_spawn_file_actions_init(&actions) == 0;
    attr_ok = posix_spawnattr_init(&attr) == 0;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
};

// Waits for `pid`; its wait status, or -1.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

RustfmtResult run_rustfmt(std::string_view source, std::string_view edition_year) {
  RustfmtResult result;
  Fd in_read, in_write, out_read, out_write;
  if (int err = make_pipe(in_read, in_write)) {
    result.failure = "cannot make a pipe: " + os_message(err);
    return result;
  }
  if (int err = make_pipe(out_read, out_write)) {
    result.failure = "cannot make a pipe: " + os_message(err);
    return result;
  }
  // Only this process's end: rustfmt's standard input stays blocking.
  int flags = ::fcntl(in_write.get(), F_GETFL);
  if (flags < 0 || ::fcntl(in_write.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    result.failure = "cannot set up a pipe: " + os_message(errno);
    return result;
  }
  SpawnSetup setup;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (!setup.actions_ok || !setup.attr_ok ||
      posix_spawn_file_actions_adddup2(&setup.actions, in_read.get(), 0) != 0 ||
      posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 1) != 0 ||
      posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0) != 0 ||
      posix_spawnattr_setsigdefault(&setup.attr, &defaults) != 0 ||
      posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF) != 0) {
    result.failure = "cannot set up the rustfmt process";
    return result;
  }
  char program[] = "rustfmt";
  char edition_flag[] = "--edition";
  std::string edition(edition_year);
  char emit_flag[] = "--emit";
  char emit[] = "stdout";
  char* argv[] = {program, edition_flag, &edition[0], emit_flag, emit, nullptr};

  IgnoreSigpipe ignore_sigpipe;
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, program, &setup.actions, &setup.attr, argv, environ);
  in_read.reset();
  out_write.reset();
  if (spawned != 0) {
    result.missing = spawned == ENOENT;
    if (!result.missing) result.failure = "cannot run rustfmt: " + os_message(spawned);
    return result;
  }

  // Write the source and read the output until rustfmt closes its output.
  std::string output;
  size_t written = 0;
  if (written == source.size()) in_write.reset();
  bool write_failed = false;
  char buf[65536];
  while (out_read.get() >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    fds[n++] = pollfd{out_read.get(), POLLIN, 0};
    if (in_write.get() >= 0) fds[n++] = pollfd{in_write.get(), POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      result.failure = "cannot wait for rustfmt: " + os_message(errno);
      break;
    }
    if (n == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t k = ::write(in_write.get(), source.data() + written, source.size() - written);
      if (k > 0) {
        written += static_cast<size_t>(k);
      } else if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        write_failed = true;  // rustfmt stopped reading: it failed, or ended early
        written = source.size();
      }
      if (written == source.size()) in_write.reset();
    }
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      ssize_t k = ::read(out_read.get(), buf, sizeof buf);
      if (k > 0) {
        output.append(buf, static_cast<size_t>(k));
      } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
        out_read.reset();
      }
    }
  }
  in_write.reset();
  out_read.reset();
  int status = wait_for(pid);
  if (!result.failure.empty()) return result;
  if (status < 0) {
    result.failure = "cannot wait for rustfmt: " + os_message(errno);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    result.missing = true;  // the shell convention for a program that could not be run
  } else if (!WIFEXITED(status)) {
    result.failure = "rustfmt was ended by signal " + std::to_string(WTERMSIG(status));
  } else if (WEXITSTATUS(status) != 0) {
    result.failure = "rustfmt exited with status " + std::to_string(WEXITSTATUS(status));
  } else if (write_failed) {
    result.failure = "rustfmt did not read all of its input";
  } else {
    result.output = std::move(output);
  }
  return result;
}

}  // namespace rillow

#else

namespace rillow {

RustfmtResult run_rustfmt(std::string_view, std::string_view) {
  RustfmtResult result;
  result.missing = true;
  return result;
}

}  // namespace rillow

#endif
