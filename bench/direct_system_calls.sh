#!/usr/bin/env bash
# Direct system calls per folder, as git tracks the files at a revision
# (default: the work tree's HEAD): calls of the C library's system-call
# functions written straight into the code (read(, ::send(, getaddrinfo( ...)
# and not through host::sys. A member call (x.read(, p->close() or another
# namespace's (std::remove() does not count, nor what stands in a string or
# a line comment. The host layer's own table (src/host/system_calls.cpp) is
# where they belong and is left out. Not counted: the C library's own
# buffered files (fopen, fdopen) and the clock's reads (clock_gettime,
# time), which are the machine's clock's business. Run by hand:
#   bench/direct_system_calls.sh [REV] [FOLDER ...]
# REV . reads the work tree as it stands. FOLDER defaults to every folder of
# src/ and tools/. -v after REV lists each call found.
set -eu
cd "$(dirname "$0")/.."
rev=${1:-HEAD}
shift || true
verbose=0
if [ "${1:-}" = -v ]; then verbose=1; shift; fi
tree=$rev
[ "$rev" != . ] || tree=HEAD
# The file at the revision, or as it stands.
contents() { if [ "$rev" = . ]; then cat "$1"; else git show "$rev:$1"; fi; }
if [ $# -eq 0 ]; then
  set -- $(git ls-tree -r --name-only "$tree" src tools |
    grep -E '\.(h|cpp)$' | sed -E 's|/[^/]*$||' | sort -u)
fi
calls='open|openat|creat|close|read|write|pread|pwrite|readv|writev|lseek|stat|fstat|lstat|fstatat'
calls+='|ftruncate|fsync|fdatasync|fchmod|chmod|fchown|chown|rename|renameat|unlink|unlinkat|mkdir'
calls+='|mkdirat|rmdir|symlink|symlinkat|readlink|link|access|faccessat|opendir|fdopendir|readdir'
calls+='|closedir|getdents64|send|recv|sendto|recvfrom|sendmsg|recvmsg|poll|ppoll|select|pselect'
calls+='|epoll_create1|epoll_ctl|epoll_wait|eventfd|signalfd|timerfd_create|socket|socketpair|bind'
calls+='|listen|accept|accept4|connect|getsockopt|setsockopt|getsockname|getpeername|shutdown'
calls+='|getaddrinfo|freeaddrinfo|ioctl|isatty|tcgetattr|tcsetattr|tcflush|tcdrain|tcsendbreak'
calls+='|dup|dup2|dup3|fcntl|pipe|pipe2|kill|raise|sigaction|sigprocmask'
calls+='|pthread_sigmask|fork|execve|execv|execvp|waitpid|_exit|getrlimit|setrlimit|getrandom'
calls+='|syscall|usleep|nanosleep|flock|mmap|munmap|sendfile|setuid|setgid|setgroups|initgroups'
calls+='|chdir|fchdir|chroot|umask|truncate|getcwd|getpid|getppid|geteuid|getuid'
pattern="(^|[^A-Za-z0-9_.>:])(::)?($calls)[[:space:]]*\\("
printf '%-24s %6s\n' folder calls
total=0
for dir in "$@"; do
  files=$(git ls-tree --name-only "$tree" "$dir/" | grep -E '\.(h|cpp)$' |
    grep -v '^src/host/system_calls\.cpp$' || true)
  [ -n "$files" ] || continue
  found=$(for f in $files; do
    contents "$f" | sed -E 's/"([^"\\]|\\.)*"/""/g; s|//.*$||' | grep -nE "$pattern" | sed "s|^|$f:|" || true
  done)
  count=0
  [ -z "$found" ] || count=$(echo "$found" | grep -oE "$pattern" | wc -l)
  total=$((total + count))
  printf '%-24s %6d\n' "$dir" "$count"
  if [ "$verbose" = 1 ] && [ -n "$found" ]; then echo "$found" | sed 's/^/    /'; fi
done
printf '%-24s %6d\n' total "$total"
