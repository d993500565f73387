/*
 * Carries DOS file calls, time, interrupt vectors, command line, random numbers and program end
 * over to the host. A path call first goes through Resolve, which turns the DOS name into a host
 * path and tells whether it exists; Open, Create and CreateTemporary then take the sharing marks
 * and end in NewHandle, which files the descriptor in a fixed table. Later handle calls look that
 * entry up with Find before they touch the descriptor. Failures that need explaining pass through
 * Failed, FailedOn or Refused, which fill the one failure_ record; success does not clear it, so
 * it describes the latest recorded failure, not necessarily the latest call. Halt runs the exit
 * procedures and leaves by throwing ProgramEnd.
 */
#include "pc/dos/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/link_rule.h"
#include "host/system_calls.h"
#include "host/whole_file.h"
#include "pc/chips/activity.h"
#include "pc/dos/dos_errors.h"
#include "pc/dos/dos_names.h"
#include "pc/dos/dos_sharing.h"

namespace pc {

namespace sys = host::sys;

namespace {

// Slots 0..4 of the table stay unused, so a handle is its own index into files_ with no offset.
constexpr int FirstFileHandle = 5;

// Only the access bits are taken here; the caller adds O_CREAT where it wants a new file.
int OpenFlags(uint8_t access) {
  // Always readable, so the sharing marks (shared locks) can be taken; a
  // write-only handle is kept from reading by the access check instead.
  int flags = access == OpenMode::Read ? O_RDONLY : O_RDWR;
  // Non-blocking only for the open itself: a FIFO must not hang the door.
  return flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
}

// Kept as a pointer in the failure record, not copied, so the text must live as long as the
// program, as a literal does.
constexpr const char* NotAFile = "not a regular file";

// Only a regular file is a file here: a device would feed a reader for ever
// (a drop file linked to /dev/zero) and a FIFO would hang it.
uint16_t CheckKind(int fd, int& hostErrno) {
  // Stat works on the open descriptor, so the file judged is the very one that will be used,
  // whatever the name points to by then.
  struct stat st {};
  // Zero together with an error is how callers tell "wrong kind of file" from a failed stat, and
  // so choose between Refused and Failed.
  hostErrno = 0;
  if (sys::Stat(fd, st) != 0) {
    hostErrno = errno;
    return DosErrorFromErrno(errno);
  }
  if (!S_ISREG(st.st_mode)) return DosError::AccessDenied;
  // O_NONBLOCK has done its work once the file is known to be regular. A failed F_GETFL is
  // tolerated: the flag then just stays on.
  int flags = sys::Control(fd, F_GETFL);
  if (flags != -1) sys::Control(fd, F_SETFL, flags & ~O_NONBLOCK);
  return DosError::None;
}

// The directory of a host path, and the name in it.
bool SplitHostPath(std::string_view path, char (&dir)[PATH_MAX], std::string_view& name) {
  // Works on text alone. "/doors/game/a.dat" gives "/doors/game" and "a.dat"; a path with no
  // slash, or with nothing after the last one, is refused because there is no name to work on.
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos || slash + 1 >= path.size()) return false;
  // For "/a.dat" the part before the slash is empty, so the root has to be named outright.
  const std::string_view part = slash == 0 ? "/" : path.substr(0, slash);
  // Refuse instead of cutting: a shortened directory could name a different one. The equal case is
  // refused too, as the terminator needs a byte.
  if (part.size() >= sizeof dir) return false;
  dir[part.copy(dir, sizeof dir - 1)] = '\0';
  name = path.substr(slash + 1);
  return true;
}

// The open mode decides, not the descriptor, since a write-only handle sits on a descriptor that
// can also read.
bool MayRead(uint8_t access) { return access == OpenMode::Read || access == OpenMode::ReadWrite; }
bool MayWrite(uint8_t access) { return access == OpenMode::Write || access == OpenMode::ReadWrite; }

// Fills at most size - 1 characters and ends them with a zero, so size must be at least 1. Longer
// text loses its tail, which is acceptable because the copies serve messages only.
void CopyCut(std::string_view text, char* out, std::size_t size) {
  out[text.copy(out, size - 1)] = '\0';
}

}  // namespace

// A null cpu is allowed: the interrupt vectors then live in the object's own table. The clock is
// held by reference and must outlive this object.
Dos::Dos(Clock& clock, Cpu* cpu, Settings settings)
    : clock_(clock), cpu_(cpu), settings_(std::move(settings)) {}

// Files the program left open are closed here, so they do not outlive the object.
Dos::~Dos() {
  for (OpenFile& f : files_)
    if (f.fd >= 0) sys::Close(f.fd);
}

uint8_t Dos::MajorVersion() const { return settings_.majorVersion; }

// Gives null for a negative handle, a standard one, one past the table, or a free slot. The
// pointer leads into files_, so after Close it shows an empty entry or whatever file took the slot
// next.
Dos::OpenFile* Dos::Find(int16_t handle) {
  if (handle < FirstFileHandle || handle >= MaxHandles) return nullptr;
  OpenFile& f = files_[static_cast<std::size_t>(handle)];
  return f.fd >= 0 ? &f : nullptr;
}

// Success means only that the name could be mapped; the file may still be absent, which is why
// callers that need it also test name.exists.
uint16_t Dos::Resolve(std::string_view dosPath, ResolvedName& name) {
  return ResolveDosName(DriveTable{settings_.drives}, settings_.currentDirectory, dosPath, name);
}

// Takes over fd in both outcomes: it is stored in the lowest free slot, or closed when the table
// is full. Callers must not close it after this call. With 40 slots and the first 5 reserved, 35
// files can be open at once.
uint16_t Dos::NewHandle(int fd, uint8_t access, int16_t& handle) {
  for (int h = FirstFileHandle; h < MaxHandles; ++h) {
    OpenFile& f = files_[static_cast<std::size_t>(h)];
    if (f.fd >= 0) continue;
    f.fd = fd;
    f.access = access;
    handle = static_cast<int16_t>(h);
    return DosError::None;
  }
  sys::Close(fd);
  return DosError::TooManyOpenFiles;
}

// ---- handle calls

uint16_t Dos::Open(std::string_view path, uint8_t mode, int16_t& handle) {
  // Set before the first check, so a failed open leaves a handle that Find rejects.
  handle = -1;
  // Mode 0x42 splits into access 2 (ReadWrite) and sharing 4 (DenyNone). Bits 3 and 7 are dropped
  // without complaint. Sharing is passed on as 0..4, not as the shifted OpenMode constants.
  uint8_t access = mode & 0x07;
  uint8_t sharing = (mode >> 4) & 0x07;
  if (access > OpenMode::ReadWrite || sharing > 4)
    return Failed("open", DosError::InvalidAccessCode, 0, path, {});
  ResolvedName name;
  if (uint16_t error = Resolve(path, name)) return Failed("open", error, 0, path, {});
  if (!name.exists) return Failed("open", DosError::FileNotFound, ENOENT, path, name.host.View());
  char link[PATH_MAX];
  if (const char* why = MayWrite(access) ? host::UntrustedLink(name.host.CStr(), link) : nullptr)
    return Refused("open", DosError::AccessDenied, why, path, link);
  int fd = sys::Open(name.host.CStr(), OpenFlags(access));
  if (fd < 0) return Failed("open", DosErrorFromErrno(errno), errno, path, name.host.View());
  int hostErrno = 0;
  uint16_t error = CheckKind(fd, hostErrno);
  // An error with no errno at this point can only come from the file-kind test, because the
  // sharing check has not run yet. Asked after it, a sharing refusal would be reported as "not a
  // regular file".
  const char* reason = error != DosError::None && hostErrno == 0 ? NotAFile : nullptr;
  // The marks belong to the open description, so the close on the error path below gives up
  // whatever was taken.
  if (error == DosError::None) error = TakeShareMarks(fd, access, sharing);
  if (error != DosError::None) {
    sys::Close(fd);
    // Not a file, or another node's sharing mode: DOS's own refusal, no errno behind it.
    if (reason) return Refused("open", error, reason, path, name.host.View());
    return Failed("open", error, hostErrno, path, name.host.View());
  }
  return NewHandle(fd, access, handle);
}

uint16_t Dos::Create(std::string_view path, int16_t& handle) {
  handle = -1;
  ResolvedName name;
  // Unlike Open, an absent name is no error here; only a name that cannot be mapped is.
  if (uint16_t error = Resolve(path, name)) return Failed("create", error, 0, path, {});
  char link[PATH_MAX];
  if (const char* why = host::UntrustedLink(name.host.CStr(), link))
    return Refused("create", DosError::AccessDenied, why, path, link);
  // No O_TRUNC: the file is emptied only once the sharing check has let us in.
  int fd = sys::Open(name.host.CStr(), OpenFlags(OpenMode::ReadWrite) | O_CREAT, 0666);
  if (fd < 0) return Failed("create", DosErrorFromErrno(errno), errno, path, name.host.View());
  int hostErrno = 0;
  uint16_t error = CheckKind(fd, hostErrno);
  const char* reason = error != DosError::None && hostErrno == 0 ? NotAFile : nullptr;
  if (error == DosError::None) error = TakeShareMarks(fd, OpenMode::ReadWrite, 0);
  // Emptying comes last, after the link, kind and sharing checks, so a refusal by one of them
  // leaves the old contents whole.
  if (error == DosError::None && sys::Truncate(fd, 0) != 0) {
    hostErrno = errno;
    error = DosErrorFromErrno(errno);
  }
  if (error != DosError::None) {
    sys::Close(fd);
    if (reason) return Refused("create", error, reason, path, name.host.View());
    return Failed("create", error, hostErrno, path, name.host.View());
  }
  return NewHandle(fd, OpenMode::ReadWrite, handle);
}

uint16_t Dos::CreateTemporary(std::string_view path, int16_t& handle) {
  handle = -1;
  ResolvedName name;
  if (uint16_t error = Resolve(path, name)) return Failed("create", error, 0, path, {});
  char dir[PATH_MAX];
  std::string_view file;
  if (!SplitHostPath(name.host.View(), dir, file))
    return Failed("create", DosError::PathNotFound, 0, path, name.host.View());
  // The directory is opened first and the file is then made relative to it, so both steps work in
  // one directory even if the path to it changes meanwhile.
  const int dirFd = sys::Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return Failed("create", DosErrorFromErrno(errno), errno, path, dir);
  char fileName[NAME_MAX + 1];
  fileName[file.copy(fileName, NAME_MAX)] = '\0';
  // Only a name already in use needs the variant that clears it away; a free name is simply
  // created.
  const int fd = name.exists ? host::CreateTemporary(dirFd, fileName, 0666)
                             : host::CreateNew(dirFd, fileName, 0666);
  // Saved at once, since closing the directory may overwrite errno before the failure is reported.
  const int createErrno = errno;
  sys::Close(dirFd);
  if (fd < 0)
    return Failed("create", DosErrorFromErrno(createErrno), createErrno, path, name.host.View());
  // No kind check as in Create: the file has just been made here, so it cannot be a device or FIFO
  // that stood there before.
  if (uint16_t error = TakeShareMarks(fd, OpenMode::ReadWrite, 0)) {
    sys::Close(fd);
    return Failed("create", error, 0, path, name.host.View());
  }
  return NewHandle(fd, OpenMode::ReadWrite, handle);
}

uint16_t Dos::Read(int16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  // Zeroed before the checks, so a caller that looks only at done never sees an old count.
  done = 0;
  OpenFile* f = Find(handle);
  if (f == nullptr) return DosError::InvalidHandle;
  if (!MayRead(f->access)) return DosError::AccessDenied;
  auto* bytes = static_cast<char*>(buffer);
  // The host may deliver less than asked, so the loop goes on until count is met or the file ends.
  // A caller therefore recognises the end of the file by done < count with a result of 0.
  while (done < count) {
    ssize_t n = sys::Read(f->fd, bytes + done, count - done);
    // Bytes already delivered win over the error: they are reported as a short success, and the
    // error is neither returned nor recorded.
    if (n < 0)
      return done > 0 ? DosError::None : FailedOn("read", DosErrorFromErrno(errno), errno, f->fd);
    if (n == 0) break;
    // The cast loses nothing, as done never passes count, which is itself 16 bits.
    done = static_cast<uint16_t>(done + n);
  }
  return DosError::None;
}

uint16_t Dos::Write(int16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenFile* f = Find(handle);
  if (f == nullptr) return DosError::InvalidHandle;
  if (!MayWrite(f->access)) return DosError::AccessDenied;
  if (count == 0) {
    // Writing nothing cuts the file at the current position, as DOS does.
    off_t at = sys::Seek(f->fd, 0, SEEK_CUR);
    if (at < 0 || sys::Truncate(f->fd, at) != 0)
      return FailedOn("write", DosErrorFromErrno(errno), errno, f->fd);
    return DosError::None;
  }
  const auto* bytes = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = sys::Write(f->fd, bytes + done, count - done);
    // A short write (a full disk) is a success with fewer bytes, as DOS
    // reports it; what the host said is kept for the diagnostic.
    if (n < 0) {
      // Recorded before the choice of result, so LastFailure holds the host's reason even when the
      // call returns 0 because some bytes went out.
      const uint16_t error = FailedOn("write", DosErrorFromErrno(errno), errno, f->fd);
      return done > 0 ? DosError::None : error;
    }
    if (n == 0) break;
    done = static_cast<uint16_t>(done + n);
  }
  // A short write leaves no errno; what the disk said is kept for the diagnostic.
  if (done < count) FailedOn("write", DosError::DiskFull, ENOSPC, f->fd);
  return DosError::None;
}

uint16_t Dos::Close(int16_t handle) {
  // The standard handles have no entry in the table, so closing them succeeds and does nothing;
  // Find would call them invalid.
  if (handle >= 0 && handle < FirstFileHandle) return DosError::None;
  OpenFile* f = Find(handle);
  if (f == nullptr) return DosError::InvalidHandle;
  // The slot is emptied before the host close, so the handle is free again even if that close
  // reports an error, and the descriptor is never closed twice.
  int fd = f->fd;
  *f = OpenFile{};
  // Closing the description also drops its sharing marks and region locks.
  if (sys::Close(fd) != 0) return DosErrorFromErrno(errno);
  return DosError::None;
}

uint16_t Dos::Seek(int16_t handle, int32_t offset, uint8_t from, int32_t& position) {
  position = 0;
  OpenFile* f = Find(handle);
  if (f == nullptr) return DosError::InvalidHandle;
  // A value of from above End also lands on SEEK_END here, but the next check turns it away before
  // the file position moves.
  int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  if (from > SeekFrom::End) return DosError::InvalidFunction;
  off_t at = sys::Seek(f->fd, offset, whence);
  if (at < 0) return DosErrorFromErrno(errno);
  if (at > INT32_MAX) return DosError::InvalidFunction;
  position = static_cast<int32_t>(at);
  return DosError::None;
}

uint16_t Dos::Rename(std::string_view from, std::string_view to) {
  ResolvedName fromName, toName;
  if (uint16_t error = Resolve(from, fromName)) return Failed("rename", error, 0, from, {});
  if (!fromName.exists)
    return Failed("rename", DosError::FileNotFound, ENOENT, from, fromName.host.View());
  if (uint16_t error = Resolve(to, toName)) return Failed("rename", error, 0, to, {});
  // The host rename replaces an existing target, so toName.exists is not consulted. A failure is
  // recorded under the new name.
  if (sys::Rename(fromName.host.CStr(), toName.host.CStr()) != 0)
    return Failed("rename", DosErrorFromErrno(errno), errno, to, toName.host.View());
  return DosError::None;
}

uint16_t Dos::Delete(std::string_view path) {
  ResolvedName name;
  if (uint16_t error = Resolve(path, name)) return Failed("delete", error, 0, path, {});
  if (!name.exists) return Failed("delete", DosError::FileNotFound, ENOENT, path, name.host.View());
  if (sys::Unlink(name.host.CStr()) != 0)
    return Failed("delete", DosErrorFromErrno(errno), errno, path, name.host.View());
  return DosError::None;
}

uint16_t Dos::Commit(int16_t handle) {
  OpenFile* f = Find(handle);
  if (f == nullptr) return DosError::InvalidHandle;
  // EINVAL is what the host answers for a descriptor that cannot be synced; there is nothing to
  // wait for, so it counts as done.
  if (sys::Sync(f->fd) != 0 && errno != EINVAL)
    return FailedOn("commit", DosErrorFromErrno(errno), errno, f->fd);
  return DosError::None;
}

uint16_t Dos::Replace(int16_t handle, std::string_view temporary, std::string_view target) {
  OpenFile* f = Find(handle);
  if (f == nullptr) return DosError::InvalidHandle;
  ResolvedName from, to;
  if (uint16_t error = Resolve(temporary, from)) return Failed("rename", error, 0, temporary, {});
  if (uint16_t error = Resolve(target, to)) return Failed("rename", error, 0, target, {});
  char dir[PATH_MAX], targetDir[PATH_MAX];
  std::string_view fromName, toName;
  // Both names in one directory: the rename never moves a file elsewhere.
  if (!SplitHostPath(from.host.View(), dir, fromName) ||
      !SplitHostPath(to.host.View(), targetDir, toName) || std::strcmp(dir, targetDir) != 0)
    return Failed("rename", DosError::NotSameDevice, EXDEV, target, to.host.View());
  const int dirFd = sys::Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return Failed("rename", DosErrorFromErrno(errno), errno, target, dir);
  // Names relative to dirFd, ended with a zero, because the views from SplitHostPath point into
  // the full paths.
  char fromText[NAME_MAX + 1], toText[NAME_MAX + 1];
  fromText[fromName.copy(fromText, NAME_MAX)] = '\0';
  toText[toName.copy(toText, NAME_MAX)] = '\0';
  host::FileFailure failure;
  const bool placed = host::PutInPlace(dirFd, f->fd, fromText, toText, true, failure);
  sys::Close(dirFd);
  // A directory that did not reach the disk still holds the new file.
  if (placed || failure.step == host::FileFailure::Step::SyncDirectory) return DosError::None;
  // The failed step decides what the message names: a failed sync is a "commit" on the temporary,
  // a failed rename is put on the target, and other steps are a "rename" on the temporary.
  const char* call = failure.step == host::FileFailure::Step::Sync ? "commit" : "rename";
  const std::string_view on =
      failure.step == host::FileFailure::Step::Rename ? to.host.View() : from.host.View();
  // No errno means the host helper refused by its own rule, so its reason text is recorded in
  // place of an error number.
  if (failure.error == 0)
    return Refused(call, DosError::AccessDenied, failure.reason, temporary, on);
  return Failed(call, DosErrorFromErrno(failure.error), failure.error,
                failure.step == host::FileFailure::Step::Rename ? target : temporary, on);
}

FileLinks Dos::Links(std::string_view path) {
  ResolvedName name;
  // A name that cannot be mapped counts as missing, so callers get no separate error.
  if (Resolve(path, name) != DosError::None || !name.exists) return FileLinks::Missing;
  struct stat st {};
  // Looks at the name itself first, without following a link; otherwise a link could not be told
  // from a plain file.
  if (sys::StatPath(name.host.CStr(), st, false) != 0) return FileLinks::Missing;
  const bool link = S_ISLNK(st.st_mode);
  // From here st describes the link's target, so the tests below judge the real file. A link that
  // leads nowhere is Missing.
  if (link && sys::StatPath(name.host.CStr(), st, true) != 0) return FileLinks::Missing;
  if (!S_ISREG(st.st_mode)) return FileLinks::NotAFile;
  return link || st.st_nlink > 1 ? FileLinks::Shared : FileLinks::Single;
}

uint16_t Dos::Lock(int16_t handle, uint32_t offset, uint32_t length, uint32_t timeoutMs) {
  OpenFile* f = Find(handle);
  if (f == nullptr) return DosError::InvalidHandle;
  constexpr uint32_t RetryMs = 10;
  // Widened before multiplying: in 32 bits a timeout of 4,294,968 ms, about 71 minutes, would
  // already wrap around.
  uint64_t deadline = clock_.Micros() + uint64_t{timeoutMs} * 1000;
  for (;;) {
    uint16_t error = LockRegion(f->fd, offset, length, MayWrite(f->access));
    // Only a lock held by someone else is worth waiting for; success and other errors return at
    // once. The deadline is tested after the attempt, so a timeout of 0 still tries once.
    if (error != DosError::LockViolation || clock_.Micros() >= deadline) return error;
    clock_.Sleep(RetryMs);
  }
}

uint16_t Dos::Unlock(int16_t handle, uint32_t offset, uint32_t length) {
  OpenFile* f = Find(handle);
  if (f == nullptr) return DosError::InvalidHandle;
  return UnlockRegion(f->fd, offset, length);
}

bool Dos::Exists(std::string_view path) {
  ResolvedName name;
  return Resolve(path, name) == DosError::None && name.exists;
}

std::string_view Dos::DriveRoot(char letter) const {
  // Either case of letter works: 'c' becomes 'C' and reads drives[2]. Anything outside A..Z gives
  // an empty view, which also keeps the index within the 26 entries.
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return {};
  return settings_.drives[letter - 'A'];
}

uint16_t Dos::Failed(const char* call, uint16_t error, int hostErrno, std::string_view dosPath,
                     std::string_view hostPath) {
  failure_.error = error;
  failure_.hostErrno = hostErrno;
  // Cleared so that a reason from an earlier refusal cannot cling to this failure; Refused sets
  // its own after calling here.
  failure_.reason = nullptr;
  CopyCut(call, failure_.call, sizeof failure_.call);
  CopyCut(dosPath, failure_.dosPath, sizeof failure_.dosPath);
  CopyCut(hostPath, failure_.hostPath, sizeof failure_.hostPath);
  return error;
}

// Only the descriptor is at hand; the host knows which file it is.
uint16_t Dos::FailedOn(const char* call, uint16_t error, int hostErrno, int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  // ReadLink adds no terminating zero, so the length it returns bounds the text. If it fails, the
  // host path is recorded empty.
  ssize_t n = sys::ReadLink(link, path, sizeof path - 1);
  return Failed(call, error, hostErrno, {}, std::string_view(path, n > 0 ? std::size_t(n) : 0));
}

uint16_t Dos::Refused(const char* call, uint16_t error, const char* reason,
                      std::string_view dosPath, std::string_view hostPath) {
  Failed(call, error, 0, dosPath, hostPath);
  failure_.reason = reason;
  return error;
}

// Also answers for files that do not exist yet; an empty string means the name could not be
// mapped.
std::string Dos::HostPath(std::string_view dosPath) {
  ResolvedName name;
  if (Resolve(dosPath, name) != DosError::None) return {};
  return std::string(name.host.View());
}

// ---- time and date

void Dos::GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) {
  // Polled before the clock is read, so the time returned is not older than the poll.
  if (activity_) activity_->Poll();
  DateTime now = clock_.Now();
  hour = now.hour;
  minute = now.minute;
  second = now.second;
  hundredths = now.hundredths;
}

void Dos::GetDate(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& dayOfWeek) {
  DateTime now = clock_.Now();
  year = now.year;
  month = now.month;
  day = now.day;
  dayOfWeek = now.dayOfWeek;
}

// ---- interrupt vectors

InterruptVector Dos::GetIntVec(uint8_t number) {
  // Reading and setting must choose the same table, or a vector saved and restored by the program
  // would be lost. An 8-bit number cannot overrun the 256 entries.
  return cpu_ ? cpu_->GetVector(number) : vectors_[number];
}

void Dos::SetIntVec(uint8_t number, InterruptVector vector) {
  if (cpu_)
    cpu_->SetVector(number, vector);
  else
    vectors_[number] = vector;
}

// ---- command line

std::string_view Dos::GetEnv(std::string_view name) const {
  for (const std::string& entry : settings_.environment) {
    const std::string_view e = entry;
    // The size test comes first so that e[name.size()] exists. The '=' test keeps "PATH" from
    // matching "PATHEXT=...". Letter case counts, and the first match wins.
    if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=')
      return e.substr(name.size() + 1);
  }
  return {};
}

int Dos::ParamCount() const { return static_cast<int>(settings_.args.size()); }

std::string_view Dos::ParamStr(int n) const {
  // Valid numbers are 1..ParamCount(); 0, which DOS programs use for their own name, gives an
  // empty view.
  if (n < 1 || n > ParamCount()) return {};
  return settings_.args[static_cast<std::size_t>(n - 1)];
}

// ---- random numbers (splitmix64; uniform by rejection)

void Dos::Randomize() {
  DateTime now = clock_.Now();
  // Hundredths of a second since midnight: 01:00:00.00 gives 360000. It repeats daily, so the
  // microsecond counter is mixed in below.
  uint64_t seed =
      (((uint64_t{now.hour} * 60 + now.minute) * 60 + now.second) * 100 + now.hundredths);
  randomState_ = seed ^ (clock_.Micros() << 20) ^ 0x9E3779B97F4A7C15ULL;
}

uint64_t Dos::NextRandom() {
  // The state only steps by a constant; the mixing works on the copy z, so the sequence does not
  // depend on the scrambled output.
  uint64_t z = (randomState_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

uint32_t Dos::Random(uint32_t n) {
  if (n == 0) return 0;
  // Drop the top sliver that would favour small values.
  uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  // Limit is a multiple of n, so each remainder is equally likely below it. For n = 10, UINT64_MAX
  // leaves 5, so the six highest draws are rejected and the loop tries again; a retry is very
  // rare, since fewer than 2^32 + 1 of 2^64 values are refused.
  uint64_t r;
  do {
    r = NextRandom();
  } while (r >= limit);
  return static_cast<uint32_t>(r % n);
}

// ---- program end

ExitProcedure Dos::GetExitProc() const { return exitProc_; }

void Dos::SetExitProc(ExitProcedure p) { exitProc_ = p; }

// Never returns. ProgramEnd must reach the program entry, so code in between must not swallow it.
void Dos::Halt(int code) {
  exitCode_ = code;
  // Halt inside an exit procedure only changes the code; the chain goes on.
  if (halting_) throw ProgramEnd{code};
  halting_ = true;
  while (exitProc_) {
    // Copied and cleared before the call, so each installed procedure runs once. One that wants
    // its predecessor to run puts it back with SetExitProc, and the loop picks it up.
    ExitProcedure p = exitProc_;
    exitProc_ = {};
    try {
      p.code(p.context);
    } catch (const ProgramEnd& nested) {
      // A Halt from within the procedure lands here: the rest of that procedure is skipped, its
      // code replaces the earlier one, and the loop continues.
      exitCode_ = nested.code;
    }
  }
  halting_ = false;
  throw ProgramEnd{exitCode_};
}

// ---- path split

SplitPath FSplit(std::string_view path) {
  constexpr std::size_t DirMax = 67, NameMax = 8;
  SplitPath s;
  std::size_t dirEnd = path.find_last_of("\\/:");  // DOS takes either separator
  std::size_t nameStart = dirEnd == std::string_view::npos ? 0 : dirEnd + 1;
  // Only the copy handed out is cut to 67 characters; nameStart keeps its true value, so a long
  // directory does not spill into the name.
  s.dir = path.substr(0, std::min(nameStart, DirMax));
  std::string_view rest = path.substr(nameStart);
  std::size_t dot = rest.find('.');
  // With no dot, find gives npos and the minimum is 8. "LONGNAME12.TXT" gives name "LONGNAME" and
  // extension ".TXT"; the "12" is dropped.
  s.name = rest.substr(0, std::min(dot, NameMax));
  // Starts at the first dot and is not cut: "A.B.C" splits into "A" and ".B.C".
  if (dot != std::string_view::npos) s.ext = rest.substr(dot);
  return s;
}

}  // namespace pc
