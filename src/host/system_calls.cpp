/*
 * Gives the host's system calls one table of function pointers and the wrappers that go through
 * it. The same constexpr list fills two copies: a constant one that keeps the host's functions,
 * and a live one that the wrappers in sys read at each call. An entry changed through
 * SystemCallTable so redirects the calls that follow, and ResetSystemCalls copies the constant's
 * entries back. A wrapper either passes its call straight on or runs it through Retried, which
 * repeats it while it fails with EINTR.
 */
#include "host/system_calls.h"

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace host {

namespace {

// An atomic that fell back on a lock could hang: a handler that interrupted the lock's holder
// would wait for it forever.
static_assert(std::atomic<void (*)()>::is_always_lock_free,
              "a call through the table must be safe in a signal handler");
// Put divides the table into pointer-sized entries to count them, which works only while an entry
// adds nothing to its pointer.
static_assert(sizeof(SystemCall<void()>) == sizeof(void (*)()), "an entry is its pointer");

// The host's own calls whose declarations take more than one form.
int HostOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
// openat is variadic, and an entry holds a function with fixed parameters. The mode can be passed
// each time, as it is ignored unless flags create a file.
int HostOpenAt(int dirfd, const char* name, int flags, mode_t mode) {
  return ::openat(dirfd, name, flags, mode);
}
// What fcntl takes third depends on the command, so two functions fix its type: a pointer to a
// lock here, a number in HostFcntlArg.
int HostFcntl(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
int HostFcntlArg(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
// syscall turns the kernel's error into -1 and errno, so Retried can judge this call like the
// others. The result is the number of bytes filled with records, 0 at the end of the directory.
long HostGetdents(int fd, void* buffer, size_t size) {
  return ::syscall(SYS_getdents64, fd, buffer, size);
}
int HostIoctl(int fd, unsigned long request, void* argument) {
  return ::ioctl(fd, request, argument);
}
// The last two arguments, a second word and its value, serve other operations than waiting and
// waking.
long HostFutex(void* word, int operation, uint32_t value, const struct timespec* timeout) {
  return ::syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

// Named, so an entry can only stand where its name is.
constexpr SystemCalls HostTable() {
  // The names must stand in the order SystemCalls declares them. An entry left out does not
  // compile, since a SystemCall cannot be made without a function. The table is built straight
  // into the variable it initialises, as atomics cannot be copied.
  return {
      .open = HostOpen,
      .close = ::close,
      .read = ::read,
      .write = ::write,
      .lseek = ::lseek,
      .fstat = ::fstat,
      .fstatat = ::fstatat,
      .ftruncate = ::ftruncate,
      .fsync = ::fsync,
      .fchmod = ::fchmod,
      .fchown = ::fchown,
      .rename = ::rename,
      .unlink = ::unlink,
      .fcntl = HostFcntl,
      .getdents = HostGetdents,
      .openat = HostOpenAt,
      .unlinkat = ::unlinkat,
      .renameat = ::renameat,
      .readlink = ::readlink,
      .mkdir = ::mkdir,
      .symlink = ::symlink,
      .chmod = ::chmod,
      .getcwd = ::getcwd,
      .fcntlArg = HostFcntlArg,
      .dup = ::dup,
      .dup2 = ::dup2,
      .pipe2 = ::pipe2,
      .ioctl = HostIoctl,
      .isatty = ::isatty,
      .flock = ::flock,
      .tcgetattr = ::tcgetattr,
      .tcsetattr = ::tcsetattr,
      .tcflush = ::tcflush,
      .poll = ::poll,
      .epoll_create1 = ::epoll_create1,
      .epoll_ctl = ::epoll_ctl,
      .epoll_wait = ::epoll_wait,
      .eventfd = ::eventfd,
      .futex = HostFutex,
      .socket = ::socket,
      .bind = ::bind,
      .listen = ::listen,
      .accept4 = ::accept4,
      .connect = ::connect,
      .getsockopt = ::getsockopt,
      .setsockopt = ::setsockopt,
      .getsockname = ::getsockname,
      .shutdown = ::shutdown,
      .send = ::send,
      .recv = ::recv,
      .sendto = ::sendto,
      .getaddrinfo = ::getaddrinfo,
      .freeaddrinfo = ::freeaddrinfo,
      .getpid = ::getpid,
      .geteuid = ::geteuid,
      .kill = ::kill,
      .raise = ::raise,
      .sigaction = ::sigaction,
      .sigprocmask = ::sigprocmask,
      .nanosleep = ::nanosleep,
      .getrandom = ::getrandom,
      .getrlimit = ::getrlimit,
  };
}

constexpr SystemCalls Host = HostTable();
// Filled at compile time, so a static object's constructor in another source file can already make
// calls through it.
constinit SystemCalls table = HostTable();

// Each entry is copied by its own atomic store. The table as a whole does not change in one step:
// another thread may meet some entries already put back and others not yet.
template <auto... Entries>
void Put(SystemCalls& to, const SystemCalls& from) {
  // Compares sizes: with pointers of 8 bytes, a list one entry short comes out 8 bytes below the
  // table and stops the build.
  static_assert(sizeof...(Entries) * sizeof(void (*)()) == sizeof(SystemCalls),
                "every entry of the table, once");
  (((to.*Entries) = (from.*Entries).Get()), ...);
}

// For calls that report failure as -1 with errno, and that may be repeated with the same
// arguments. There is no limit on the repeats, so a replacement that fails with EINTR every time
// would never let the caller go.
template <typename Call>
auto Retried(Call call) {
  // Keeps the call's own type, so that an off_t or ssize_t is not cut down to int.
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace

SystemCalls& SystemCallTable() { return table; }
// A replacement can reach the real function through this one; through the live table it would call
// itself.
const SystemCalls& HostSystemCalls() { return Host; }

void ResetSystemCalls() {
  using S = SystemCalls;
  // A new entry of SystemCalls has to be listed here too, or the count in Put no longer agrees.
  Put<&S::open, &S::close, &S::read, &S::write, &S::lseek, &S::fstat, &S::fstatat, &S::ftruncate,
      &S::fsync, &S::fchmod, &S::fchown, &S::rename, &S::unlink, &S::fcntl, &S::getdents,
      &S::openat, &S::unlinkat, &S::renameat, &S::readlink, &S::mkdir, &S::symlink, &S::chmod,
      &S::getcwd, &S::fcntlArg, &S::dup, &S::dup2, &S::pipe2, &S::ioctl, &S::isatty, &S::flock,
      &S::tcgetattr, &S::tcsetattr, &S::tcflush, &S::poll, &S::epoll_create1, &S::epoll_ctl,
      &S::epoll_wait, &S::eventfd, &S::futex, &S::socket, &S::bind, &S::listen, &S::accept4,
      &S::connect, &S::getsockopt, &S::setsockopt, &S::getsockname, &S::shutdown, &S::send,
      &S::recv, &S::sendto, &S::getaddrinfo, &S::freeaddrinfo, &S::getpid, &S::geteuid, &S::kill,
      &S::raise, &S::sigaction, &S::sigprocmask, &S::nanosleep, &S::getrandom, &S::getrlimit>(table,
                                                                                              Host);
}

namespace sys {

// ---- files and directories

int Open(const char* path, int flags, mode_t mode) {
  return Retried([&] { return table.open(path, flags, mode); });
}
int OpenAt(int dirFd, const char* name, int flags, mode_t mode) {
  return Retried([&] { return table.openat(dirFd, name, flags, mode); });
}
int Close(int fd) {
  const int result = table.close(fd);
  // If descriptor 5 was closed by the interrupted call, another thread may have been given 5
  // since, and a second close would take it away. Other errors are passed on.
  return result == -1 && errno == EINTR ? 0 : result;
}
ssize_t Read(int fd, void* buffer, size_t count) {
  // A signal that comes after some bytes have arrived gives a short count, not -1, so a repeat
  // loses nothing. The caller still has to ask for the rest.
  return Retried([&] { return table.read(fd, buffer, count); });
}
ssize_t Write(int fd, const void* buffer, size_t count) {
  // May take fewer bytes than count; going on from there is the caller's part, as WriteWholeFile
  // does.
  return Retried([&] { return table.write(fd, buffer, count); });
}
off_t Seek(int fd, off_t offset, int whence) {
  return Retried([&] { return table.lseek(fd, offset, whence); });
}
int Stat(int fd, struct stat& st) {
  return Retried([&] { return table.fstat(fd, &st); });
}
int StatPath(const char* path, struct stat& st, bool followLinks) {
  // AT_FDCWD makes a relative path start at the current directory, so this acts as stat or,
  // without followLinks, as lstat.
  return Retried(
      [&] { return table.fstatat(AT_FDCWD, path, &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW); });
}
int StatAt(int dirFd, const char* name, struct stat& st) {
  return Retried([&] { return table.fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW); });
}
int Truncate(int fd, off_t length) {
  return Retried([&] { return table.ftruncate(fd, length); });
}
int Sync(int fd) {
  return Retried([&] { return table.fsync(fd); });
}
int ChangeMode(int fd, mode_t mode) {
  return Retried([&] { return table.fchmod(fd, mode); });
}
int ChangeMode(const char* path, mode_t mode) {
  return Retried([&] { return table.chmod(path, mode); });
}
int ChangeOwner(int fd, uid_t owner, gid_t group) {
  return Retried([&] { return table.fchown(fd, owner, group); });
}
int Rename(const char* from, const char* to) {
  return Retried([&] { return table.rename(from, to); });
}
int RenameAt(int dirFd, const char* from, const char* to) {
  return Retried([&] { return table.renameat(dirFd, from, dirFd, to); });
}
int Unlink(const char* path) {
  return Retried([&] { return table.unlink(path); });
}
int UnlinkAt(int dirFd, const char* name) {
  // With flags 0 this removes files and links, but not directories.
  return Retried([&] { return table.unlinkat(dirFd, name, 0); });
}
int Lock(int fd, int command, struct flock& lock) {
  // With a command that waits, F_SETLKW, the wait begins again after a signal, so a signal cannot
  // be used to give up on a lock.
  return Retried([&] { return table.fcntl(fd, command, &lock); });
}
long ReadDirectory(int fd, void* buffer, size_t size) {
  return Retried([&] { return table.getdents(fd, buffer, size); });
}
ssize_t ReadLink(const char* path, char* buffer, size_t size) {
  // The kernel adds no terminating zero and cuts a long target without an error: a result equal to
  // size may mean that more was there.
  return Retried([&] { return table.readlink(path, buffer, size); });
}
int MakeDirectory(const char* path, mode_t mode) {
  return Retried([&] { return table.mkdir(path, mode); });
}
int SymbolicLink(const char* target, const char* path) {
  return Retried([&] { return table.symlink(target, path); });
}
// Failure is a null pointer here, not the -1 that Retried looks for.
char* CurrentDirectory(char* buffer, size_t size) { return table.getcwd(buffer, size); }

// ---- descriptors, devices and terminals

int Control(int fd, int command, int argument) {
  return Retried([&] { return table.fcntlArg(fd, command, argument); });
}
int Duplicate(int fd) {
  return Retried([&] { return table.dup(fd); });
}
int DuplicateTo(int fd, int target) {
  return Retried([&] { return table.dup2(fd, target); });
}
int Pipe(int fds[2], int flags) { return table.pipe2(fds, flags); }
int DeviceControl(int fd, unsigned long request, void* argument) {
  return Retried([&] { return table.ioctl(fd, request, argument); });
}
bool IsTerminal(int fd) { return table.isatty(fd) == 1; }
int LockWhole(int fd, int operation) {
  return Retried([&] { return table.flock(fd, operation); });
}
int GetTerminal(int fd, termios& t) {
  return Retried([&] { return table.tcgetattr(fd, &t); });
}
int SetTerminal(int fd, int when, const termios& t) {
  // tcsetattr reports success when any of the changes could be made; to be sure of all of them,
  // read the settings back with GetTerminal.
  return Retried([&] { return table.tcsetattr(fd, when, &t); });
}
int FlushTerminal(int fd, int queue) {
  return Retried([&] { return table.tcflush(fd, queue); });
}

// ---- waiting

int Poll(pollfd* fds, nfds_t count, int timeoutMillis) {
  return table.poll(fds, count, timeoutMillis);
}
int EpollCreate(int flags) { return table.epoll_create1(flags); }
int EpollControl(int epfd, int operation, int fd, epoll_event* event) {
  return table.epoll_ctl(epfd, operation, fd, event);
}
int EpollWait(int epfd, epoll_event* events, int most, int timeoutMillis) {
  return table.epoll_wait(epfd, events, most, timeoutMillis);
}
int EventFd(unsigned initial, int flags) { return table.eventfd(initial, flags); }
int FutexWait(void* word, uint32_t expected, const timespec* timeout) {
  // Returns -1 with EAGAIN at once when the word no longer holds expected, so a wake between the
  // caller's look at the word and this call is not missed. The timeout is a length of time, not a
  // point in time.
  return static_cast<int>(table.futex(word, FUTEX_WAIT_PRIVATE, expected, timeout));
}
int FutexWake(void* word, int count) {
  return static_cast<int>(
      table.futex(word, FUTEX_WAKE_PRIVATE, static_cast<uint32_t>(count), nullptr));
}

// ---- sockets

int Socket(int domain, int type, int protocol) { return table.socket(domain, type, protocol); }
int Bind(int fd, const sockaddr* address, socklen_t length) {
  return table.bind(fd, address, length);
}
int Listen(int fd, int backlog) { return table.listen(fd, backlog); }
int Accept(int fd, sockaddr* address, socklen_t* length, int flags) {
  return Retried([&] { return table.accept4(fd, address, length, flags); });
}
int Connect(int fd, const sockaddr* address, socklen_t length) {
  return table.connect(fd, address, length);
}
int GetSocketOption(int fd, int level, int name, void* value, socklen_t* length) {
  return table.getsockopt(fd, level, name, value, length);
}
int SetSocketOption(int fd, int level, int name, const void* value, socklen_t length) {
  return table.setsockopt(fd, level, name, value, length);
}
int SocketName(int fd, sockaddr* address, socklen_t* length) {
  return table.getsockname(fd, address, length);
}
int Shutdown(int fd, int how) { return table.shutdown(fd, how); }
ssize_t Send(int fd, const void* buffer, size_t count, int flags) {
  // The flags go on as given: without MSG_NOSIGNAL, sending on a stream whose other end is gone
  // raises SIGPIPE.
  return Retried([&] { return table.send(fd, buffer, count, flags); });
}
ssize_t Receive(int fd, void* buffer, size_t count, int flags) {
  return Retried([&] { return table.recv(fd, buffer, count, flags); });
}
ssize_t SendTo(int fd, const void* buffer, size_t count, int flags, const sockaddr* to,
               socklen_t length) {
  return Retried([&] { return table.sendto(fd, buffer, count, flags, to, length); });
}
int Resolve(const char* node, const char* service, const addrinfo& hints, addrinfo*& found) {
  // Not for Retried: an EAI_ code can itself be -1, and an old EINTR in errno would then repeat
  // the call. On success the list in found must go back through FreeAddresses.
  return table.getaddrinfo(node, service, &hints, &found);
}
void FreeAddresses(addrinfo* found) { table.freeaddrinfo(found); }

// ---- the process

pid_t ProcessId() { return table.getpid(); }
uid_t EffectiveUser() { return table.geteuid(); }
int Kill(pid_t pid, int signal) { return table.kill(pid, signal); }
// Signals the calling thread, where Kill addresses a whole process.
int Raise(int signal) { return table.raise(signal); }
int SignalAction(int signal, const struct sigaction* action, struct sigaction* old) {
  return table.sigaction(signal, action, old);
}
int SignalMask(int how, const sigset_t* set, sigset_t* old) {
  return table.sigprocmask(how, set, old);
}
int Sleep(timespec duration) {
  // The time left is written over duration, this function's own copy, so each repeat sleeps only
  // the remainder: 10 seconds interrupted after 4 go on with 6.
  return Retried([&] { return table.nanosleep(&duration, &duration); });
}
ssize_t Random(void* buffer, size_t count, unsigned flags) {
  // A large request may be cut short by a signal and return fewer bytes than count.
  return Retried([&] { return table.getrandom(buffer, count, flags); });
}
int ResourceLimit(int resource, rlimit& limit) { return table.getrlimit(resource, &limit); }

}  // namespace sys

}  // namespace host
