// What imgcover --watch asks of the system, on POSIX systems: the terminal, nice, and inotify on
// Linux, elsewhere a look at the directories' files at every wait.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "cover/watch/directory_look.h"
#include "cover/watch/watch_system.h"

namespace imgrebuild {
namespace {

// Set by the handler of SIGINT, SIGTERM and SIGHUP, which also writes a byte to the pipe that
// every wait polls, so that a signal coming just before the wait still ends it.
volatile std::sig_atomic_t stop_signalled = 0;
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int /*signal*/) {
  stop_signalled = 1;
  if (stop_pipe[1] >= 0) {
    const char byte = 1;
    const ssize_t written = write(stop_pipe[1], &byte, 1);
    (void)written;  // a full pipe already wakes the wait
  }
}

std::int64_t monotonic_ms() {
  timespec ts{};
  (void)clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

bool set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
         fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}
}  // namespace

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

bool terminal_size(int& columns, int& rows) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return false;
  }
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

void lower_priority() { (void)setpriority(PRIO_PROCESS, 0, 19); }

struct DirectoryWatch::State {
  std::string dirs[kMaxDirs];
  int count = 0;
  Ignore ignore = nullptr;
  const void* context = nullptr;
  int inotify = -1;
  int watches[kMaxDirs] = {};    // inotify's watch of each directory, -1 while it is not there
  dev_t devices[kMaxDirs] = {};  // the identity of each directory watched
  ino_t inodes[kMaxDirs] = {};
  std::uint64_t last = 0;
  mutable std::string path;  // look()'s, with room for any directory and any name in it
  // Room for many events at once; each is at most sizeof(inotify_event) + NAME_MAX + 1 bytes.
  alignas(8) char events[16384];

  // Without inotify: the names, sizes and modification times of the directories' files.
  std::uint64_t look() const {
    std::uint64_t hash = kHashStart;
    for (int d = 0; d < count; ++d) {
      DIR* dir = opendir(dirs[d].c_str());
      if (dir == nullptr) continue;
      while (const dirent* e = readdir(dir)) {
        if (is_dot(e->d_name) || ignore(d, e->d_name, context)) continue;
        path.assign(dirs[d]).append("/").append(e->d_name);
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue;
        hash = hash_bytes(hash, e->d_name, std::strlen(e->d_name));
        hash = hash_bytes(hash, &st.st_size, sizeof st.st_size);
        hash = hash_bytes(hash, &st.st_mtime, sizeof st.st_mtime);
#ifdef __linux__
        hash = hash_bytes(hash, &st.st_mtim.tv_nsec, sizeof st.st_mtim.tv_nsec);
#endif
      }
      closedir(dir);
      hash = hash_bytes(hash, &d, sizeof d);  // a file moved to another directory changes it too
    }
    return hash;
  }

  // After a poll (`readable`: inotify has events): true when a file that counts changed.
  bool changed(bool readable) {
    if (inotify >= 0) return readable && drain();
    const std::uint64_t now = look();
    if (now == last) return false;
    last = now;
    return true;
  }

  // Reads the pending events; true when one is about a name that counts.
  bool drain() {
    bool counts = false;
#ifdef __linux__
    for (;;) {
      const ssize_t got = read(inotify, events, sizeof events);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        // An event without a name is about a directory itself (or a lost queue), and one of no
        // directory watched is about a watch that ended: they count.
        int d = 0;
        while (d < count && watches[d] != e->wd) ++d;
        if (e->len == 0 || d == count || !ignore(d, e->name, context)) counts = true;
        // The directory went away, or moved: its name is watched again once it stands anew
        // (gone() looks for it).
        if (d < count && (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
          forget(e->wd);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
#endif
    return counts;
  }

#ifdef __linux__
  // Ends inotify's watch `wd`: every directory watched by it is left to gone().
  void forget(int wd) {
    (void)inotify_rm_watch(inotify, wd);  // a watch that ended already refuses: no matter
    for (int d = 0; d < count; ++d) {
      if (watches[d] == wd) watches[d] = -1;
    }
  }

  // Watches directory `d` by its name; true when it stands.
  bool watch(int d) {
    watches[d] =
        inotify_add_watch(inotify, dirs[d].c_str(),
                          IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    if (watches[d] < 0) return false;
    (void)identify(d);
    return true;
  }

  // Records the identity of the directory that directory `d`'s name leads to now.
  bool identify(int d) {
    struct stat st {};
    if (stat(dirs[d].c_str(), &st) != 0) return false;
    devices[d] = st.st_dev;
    inodes[d] = st.st_ino;
    return true;
  }
#endif

  // With inotify: true when a directory that was not there, or was replaced under its name by
  // another, now stands and is watched (its files may all be new).
  bool gone_back() {
    bool back = false;
#ifdef __linux__
    if (inotify < 0) return false;
    for (int d = 0; d < count; ++d) {
      if (watches[d] >= 0) {
        // A directory renamed away and another renamed onto its name: the watch follows the
        // old one, whose name is no longer the one given.
        struct stat st {};
        if (stat(dirs[d].c_str(), &st) == 0 && st.st_dev == devices[d] && st.st_ino == inodes[d]) {
          continue;
        }
        forget(watches[d]);
      }
      back |= watch(d);
    }
#endif
    return back;
  }
};

DirectoryWatch::DirectoryWatch(const char* const* dirs, int count, Ignore ignore,
                               const void* context)
    : s_(new State) {
  s_->count = count < kMaxDirs ? count : kMaxDirs;
  std::size_t longest = 0;
  for (int d = 0; d < s_->count; ++d) {
    s_->dirs[d] = *dirs[d] != '\0' ? dirs[d] : ".";
    if (s_->dirs[d].size() > longest) longest = s_->dirs[d].size();
  }
  s_->path.reserve(longest + 2 + 256);  // a name of at most 255 bytes
  s_->ignore = ignore;
  s_->context = context;
  if (stop_pipe[0] < 0 && pipe(stop_pipe) == 0) {
    (void)set_nonblocking(stop_pipe[0]);
    (void)set_nonblocking(stop_pipe[1]);
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  (void)sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a signal ends the poll at once
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) (void)sigaction(signal, &action, nullptr);
#ifdef __linux__
  s_->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // A directory that is not there yet is watched once it is; one that cannot be watched for
  // another reason leaves them all to the looks.
  for (int d = 0; d < s_->count && s_->inotify >= 0; ++d) {
    if (!s_->watch(d) && errno != ENOENT && errno != ENOTDIR) {
      (void)close(s_->inotify);
      s_->inotify = -1;
    }
  }
#endif
  if (s_->inotify < 0) s_->last = s_->look();
}

DirectoryWatch::~DirectoryWatch() {
  if (s_->inotify >= 0) (void)close(s_->inotify);
  delete s_;
}

DirectoryWatch::Wake DirectoryWatch::wait(std::int64_t timeout_ms) {
  const std::int64_t start = monotonic_ms();
  for (;;) {
    if (stop_signalled != 0) return Wake::kStopped;
    const std::int64_t spent = monotonic_ms() - start;
    if (timeout_ms >= 0 && spent >= timeout_ms) return Wake::kTimeout;
    std::int64_t step = timeout_ms < 0 ? -1 : timeout_ms - spent;
    // Without inotify the directories are looked at four times a second; with it, whether each
    // name still leads to the directory watched, as often.
    if (step < 0 || step > 250) step = 250;
    pollfd fds[2] = {{stop_pipe[0], POLLIN, 0}, {s_->inotify, POLLIN, 0}};
    const int ready = poll(fds, s_->inotify >= 0 ? 2 : 1, static_cast<int>(step));
    if (ready < 0 && errno != EINTR) return Wake::kTimeout;
    if (stop_signalled != 0) return Wake::kStopped;
    const bool changed = s_->changed(ready > 0 && (fds[1].revents & POLLIN) != 0);
    if (s_->gone_back() || changed) return Wake::kChanged;
  }
}

bool DirectoryWatch::stop_requested() { return stop_signalled != 0; }

}  // namespace imgrebuild
