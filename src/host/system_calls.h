#pragma once
// The system calls the programs make, in one table a test can change: a full
// disk on one file, a signal in the middle of every call, no descriptors
// left, a connection reset under a line. The helpers below make each call
// through the table, and make it again when a signal interrupted it where
// that is safe. DOS's services in the machine, its lines, screens and host
// room, the event loop, the whole-file writes, the rule for links and the
// sockets all go through it.
//
// Each entry is an atomic pointer, so a test may change one while other
// threads (an event loop, an interrupt's delivery) call through the table;
// a call through it is async-signal-safe when the function it reaches is.

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// Not <termios.h>, whose macros (ECHO, B0 ...) would reach every includer.
struct termios;

namespace host {

// One entry of the table: the function in force, called as it stands and
// changed in one atomic step.
template <class Function>
class SystemCall;
template <class Result, class... Args>
class SystemCall<Result(Args...)> {
 public:
  using Pointer = Result (*)(Args...);
  constexpr SystemCall(Pointer function) noexcept : function_(function) {}
  SystemCall& operator=(const SystemCall&) = delete;
  SystemCall& operator=(Pointer function) noexcept {
    function_.store(function, std::memory_order_release);
    return *this;
  }
  Pointer Get() const noexcept { return function_.load(std::memory_order_acquire); }
  Result operator()(Args... args) const { return Get()(args...); }

 private:
  std::atomic<Pointer> function_;
};

struct SystemCalls {
  template <class Function>
  using Call = SystemCall<Function>;

  // ---- files and directories
  Call<int(const char* path, int flags, mode_t mode)> open;
  Call<int(int fd)> close;
  Call<ssize_t(int fd, void* buffer, size_t count)> read;
  Call<ssize_t(int fd, const void* buffer, size_t count)> write;
  Call<off_t(int fd, off_t offset, int whence)> lseek;
  Call<int(int fd, struct stat* st)> fstat;
  Call<int(int dirfd, const char* path, struct stat* st, int flags)> fstatat;
  Call<int(int fd, off_t length)> ftruncate;
  Call<int(int fd)> fsync;
  Call<int(int fd, mode_t mode)> fchmod;
  Call<int(int fd, uid_t owner, gid_t group)> fchown;
  Call<int(const char* from, const char* to)> rename;
  Call<int(const char* path)> unlink;
  Call<int(int fd, int command, struct flock* lock)> fcntl;  // the lock commands
  Call<long(int fd, void* buffer, size_t size)> getdents;
  Call<int(int dirfd, const char* name, int flags, mode_t mode)> openat;
  Call<int(int dirfd, const char* name, int flags)> unlinkat;
  Call<int(int fromDirfd, const char* from, int toDirfd, const char* to)> renameat;
  Call<ssize_t(const char* path, char* buffer, size_t size)> readlink;
  Call<int(const char* path, mode_t mode)> mkdir;
  Call<int(const char* target, const char* path)> symlink;
  Call<int(const char* path, mode_t mode)> chmod;
  Call<char*(char* buffer, size_t size)> getcwd;

  // ---- descriptors, devices and terminals
  Call<int(int fd, int command, int argument)> fcntlArg;  // the commands that take a number
  Call<int(int fd)> dup;
  Call<int(int fd, int target)> dup2;
  Call<int(int fds[2], int flags)> pipe2;
  Call<int(int fd, unsigned long request, void* argument)> ioctl;
  Call<int(int fd)> isatty;
  Call<int(int fd, int operation)> flock;
  Call<int(int fd, struct termios* t)> tcgetattr;
  Call<int(int fd, int when, const struct termios* t)> tcsetattr;
  Call<int(int fd, int queue)> tcflush;

  // ---- waiting
  Call<int(struct pollfd* fds, nfds_t count, int timeoutMillis)> poll;
  Call<int(int flags)> epoll_create1;
  Call<int(int epfd, int operation, int fd, struct epoll_event* event)> epoll_ctl;
  Call<int(int epfd, struct epoll_event* events, int most, int timeoutMillis)> epoll_wait;
  Call<int(unsigned initial, int flags)> eventfd;
  // The process's own futexes: FUTEX_WAIT_PRIVATE and FUTEX_WAKE_PRIVATE.
  Call<long(void* word, int operation, uint32_t value, const struct timespec* timeout)> futex;

  // ---- sockets
  Call<int(int domain, int type, int protocol)> socket;
  Call<int(int fd, const struct sockaddr* address, socklen_t length)> bind;
  Call<int(int fd, int backlog)> listen;
  Call<int(int fd, struct sockaddr* address, socklen_t* length, int flags)> accept4;
  Call<int(int fd, const struct sockaddr* address, socklen_t length)> connect;
  Call<int(int fd, int level, int name, void* value, socklen_t* length)> getsockopt;
  Call<int(int fd, int level, int name, const void* value, socklen_t length)> setsockopt;
  Call<int(int fd, struct sockaddr* address, socklen_t* length)> getsockname;
  Call<int(int fd, int how)> shutdown;
  Call<ssize_t(int fd, const void* buffer, size_t count, int flags)> send;
  Call<ssize_t(int fd, void* buffer, size_t count, int flags)> recv;
  Call<ssize_t(int fd, const void* buffer, size_t count, int flags, const struct sockaddr* to,
               socklen_t length)>
      sendto;
  Call<int(const char* node, const char* service, const struct addrinfo* hints,
           struct addrinfo** found)>
      getaddrinfo;
  Call<void(struct addrinfo* found)> freeaddrinfo;

  // ---- the process
  Call<pid_t()> getpid;
  Call<uid_t()> geteuid;
  Call<int(pid_t pid, int signal)> kill;
  Call<int(int signal)> raise;
  Call<int(int signal, const struct sigaction* action, struct sigaction* old)> sigaction;
  Call<int(int how, const sigset_t* set, sigset_t* old)> sigprocmask;
  Call<int(const struct timespec* duration, struct timespec* left)> nanosleep;
  Call<ssize_t(void* buffer, size_t count, unsigned flags)> getrandom;
  Call<int(int resource, struct rlimit* limit)> getrlimit;
};

// The table in force. Tests change entries and put the host's back with
// ResetSystemCalls; what a replacement needs must be ready before it is put
// in, as another thread may call it at once.
SystemCalls& SystemCallTable();
const SystemCalls& HostSystemCalls();
void ResetSystemCalls();

// Each call through the table. Made again when a signal interrupted it,
// unless the note says otherwise.
namespace sys {

// ---- files and directories
int Open(const char* path, int flags, mode_t mode = 0);
int OpenAt(int dirFd, const char* name, int flags, mode_t mode = 0);
// A close that a signal interrupted has closed the descriptor all the same
// on this host: it counts as done, and is never made twice.
int Close(int fd);
ssize_t Read(int fd, void* buffer, size_t count);
ssize_t Write(int fd, const void* buffer, size_t count);
off_t Seek(int fd, off_t offset, int whence);
int Stat(int fd, struct stat& st);
int StatPath(const char* path, struct stat& st, bool followLinks);
int StatAt(int dirFd, const char* name, struct stat& st);  // the name itself, never a link's target
int Truncate(int fd, off_t length);
int Sync(int fd);
int ChangeMode(int fd, mode_t mode);
int ChangeMode(const char* path, mode_t mode);
int ChangeOwner(int fd, uid_t owner, gid_t group);
int Rename(const char* from, const char* to);
int RenameAt(int dirFd, const char* from, const char* to);  // both names in one directory
int Unlink(const char* path);
int UnlinkAt(int dirFd, const char* name);
int Lock(int fd, int command, struct flock& lock);
long ReadDirectory(int fd, void* buffer, size_t size);
ssize_t ReadLink(const char* path, char* buffer, size_t size);
int MakeDirectory(const char* path, mode_t mode);
int SymbolicLink(const char* target, const char* path);
char* CurrentDirectory(char* buffer, size_t size);

// ---- descriptors, devices and terminals
// fcntl's commands that take or give a number (F_GETFD, F_SETFL, F_DUPFD_CLOEXEC ...).
int Control(int fd, int command, int argument = 0);
int Duplicate(int fd);
int DuplicateTo(int fd, int target);
int Pipe(int fds[2], int flags);
int DeviceControl(int fd, unsigned long request, void* argument);
bool IsTerminal(int fd);
int LockWhole(int fd, int operation);  // flock
int GetTerminal(int fd, termios& t);
int SetTerminal(int fd, int when, const termios& t);
int FlushTerminal(int fd, int queue);

// ---- waiting: passed through as they are, an interrupted wait returning
// EINTR, since only the caller knows how long is left to wait.
int Poll(pollfd* fds, nfds_t count, int timeoutMillis);
int EpollCreate(int flags);
int EpollControl(int epfd, int operation, int fd, epoll_event* event);
int EpollWait(int epfd, epoll_event* events, int most, int timeoutMillis);
int EventFd(unsigned initial, int flags);
// Sleeps while the 32-bit word holds expected, until woken or timeout
// (nullptr: no bound) has passed.
int FutexWait(void* word, uint32_t expected, const timespec* timeout);
// Wakes up to count of those asleep on the word.
int FutexWake(void* word, int count);

// ---- sockets
int Socket(int domain, int type, int protocol);
int Bind(int fd, const sockaddr* address, socklen_t length);
int Listen(int fd, int backlog);
int Accept(int fd, sockaddr* address, socklen_t* length, int flags);
// Never made again: an interrupted connect goes on by itself, and made
// again it would fail (EALREADY). Wait for it with Poll.
int Connect(int fd, const sockaddr* address, socklen_t length);
int GetSocketOption(int fd, int level, int name, void* value, socklen_t* length);
int SetSocketOption(int fd, int level, int name, const void* value, socklen_t length);
int SocketName(int fd, sockaddr* address, socklen_t* length);
int Shutdown(int fd, int how);
ssize_t Send(int fd, const void* buffer, size_t count, int flags);
ssize_t Receive(int fd, void* buffer, size_t count, int flags);
ssize_t SendTo(int fd, const void* buffer, size_t count, int flags, const sockaddr* to,
               socklen_t length);
// getaddrinfo's result (0 or an EAI_ code) as it is.
int Resolve(const char* node, const char* service, const addrinfo& hints, addrinfo*& found);
void FreeAddresses(addrinfo* found);

// ---- the process
pid_t ProcessId();
uid_t EffectiveUser();
int Kill(pid_t pid, int signal);
int Raise(int signal);
int SignalAction(int signal, const struct sigaction* action, struct sigaction* old);
int SignalMask(int how, const sigset_t* set, sigset_t* old);
// The whole of duration, what is left slept again after a signal.
int Sleep(timespec duration);
ssize_t Random(void* buffer, size_t count, unsigned flags);
int ResourceLimit(int resource, rlimit& limit);

}  // namespace sys

}  // namespace host
