#include "game/top_ten_store.h"

#include "common/number.h"
#include "files/share_device.h"
#include "files/text_file.h"
#include "game/prompts.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_errors.h"

namespace door {

namespace {

constexpr char ESC = 27;
// Opening the lock file can meet another node that is just creating it.
constexpr int LockOpenAttempts = 1000;

}  // namespace

void SortTopTen(TopTenTable& table) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    for (std::size_t j = i; j > 0 && table[j - 1].Percentage < table[j].Percentage; --j) {
      std::swap(table[j - 1], table[j]);
    }
  }
}

bool QualifiesFor(const TopTenTable& table, uint8_t percentage) {
  for (const TopTenEntry& entry : table) {
    if (entry.Percentage < percentage) return true;
  }
  return false;
}

uint8_t PercentageOfLine(std::string_view line) {
  return common::Low8(common::NumberOrZero(line.substr(0, 3)));
}

uint8_t ScorePercentage(int16_t right, int16_t wrong) {
  const int32_t answers = int32_t{right} + int32_t{wrong};
  if (answers <= 0) return 0;
  return common::Low8(int32_t{right} * 100 / answers);
}

TopTenStore::TopTenStore(const VisitState& visit, ShareDevice& share, TextFile& file, pc::Dos& dos)
    : visit_(visit), share_(share), file_(file), dos_(dos) {}

TopTenName TopTenStore::FileName(std::string_view ext) const {
  TopTenName name(visit_.TopTenBase);
  name.Append(ext);
  return name;
}

std::string_view TopTenStore::TableExt() const { return visit_.TopTenPathGiven ? ".BBS" : ".TOP"; }

void TopTenStore::SetDefaults(TopTenTable& table) {
  for (TopTenEntry& entry : table) {
    entry.Line = DefaultLine;
    entry.Percentage = 0;
  }
}

uint16_t TopTenStore::ReadTable(TopTenTable& table) {
  if (const uint16_t error = file_.Reset()) return error;
  Text skipped;
  file_.ReadLn(skipped);
  file_.ReadLn(skipped);
  for (TopTenEntry& entry : table) {
    if (file_.Eof()) break;
    file_.ReadLn(entry.Line);
    entry.Percentage = PercentageOfLine(entry.Line);
  }
  file_.Close();
  return 0;
}

bool TopTenStore::CreateMissingTable() {
  const LockResult lock = Lock();
  if (lock == LockResult::Refused) return false;
  // Checked again under the lock: another node may have just put its table in
  // place, and emptying that would lose it.
  bool made = true;
  if (lock == LockResult::Held) {
    const uint16_t error = file_.Reset();
    made = error == pc::DosError::FileNotFound ? file_.Rewrite() == 0 : error == 0;
    if (!made) Failed();
  }
  file_.Close();
  Unlock();
  return made;
}

uint16_t TopTenStore::CheckWritable() {
  lastError_ = 0;
  // Not a moment's wait at the start of a visit for a node that holds it.
  const LockResult lock = Lock(0);
  if (lock == LockResult::Refused) return lastError_;
  lastError_ = 0;  // busy: another node at work on it, which is no reason
  int16_t h = -1;
  const uint16_t error =
      dos_.Open(FileName(TableExt()), pc::OpenMode::Write | pc::OpenMode::DenyNone, h);
  if (error == 0) dos_.Close(h);
  // A node reading it holds it for a moment; that is no reason.
  if (error != 0 && error != pc::DosError::SharingViolation) Failed();
  Unlock();
  return lastError_;
}

TopTenStore::EntryResult TopTenStore::Enter(TopTenTable& table, std::string_view line,
                                            uint8_t percentage) {
  const LockResult lock = Lock();
  if (lock != LockResult::Held)
    return lock == LockResult::Busy ? EntryResult::Busy : EntryResult::Unwritable;
  // Entries that other nodes made since this visit's review count too.
  TopTenTable onDisk;
  SetDefaults(onDisk);
  const uint16_t error = ReadTable(onDisk);
  if (error == 0 || error == pc::DosError::FileNotFound) table = onDisk;
  EntryResult result = EntryResult::NotQualified;
  if (QualifiesFor(table, percentage)) {
    TopTenTable decided = table;
    decided[9].Line = line;
    decided[9].Percentage = percentage;
    if (WriteFiles(decided)) {
      table = decided;
      result = EntryResult::Entered;
    } else {
      result = EntryResult::Unwritable;
    }
  }
  Unlock();
  return result;
}

bool TopTenStore::WriteFiles(TopTenTable& table) {
  SortTopTen(table);
  const bool written = ReplaceFile(table, TableExt(), ".$$T", false);
  colourWritten_ = written && ReplaceFile(table, ".CLR", ".$$C", true);
  share_.ShareAssign(file_, FileName(TableExt()));
  return written;
}

bool TopTenStore::ReplaceFile(const TopTenTable& table, std::string_view ext,
                              std::string_view tempExt, bool colour) {
  const TopTenName target = FileName(ext);
  const pc::FileLinks links = dos_.Links(target);
  // A file the sysop made read-only stays as it is, just as a create over it
  // would fail; so does what is no file at all (a link to /dev/null).
  if (links != pc::FileLinks::Missing) {
    int16_t h = -1;
    const uint16_t refused = dos_.Open(target, pc::OpenMode::Write | pc::OpenMode::DenyNone, h);
    if (refused == 0) dos_.Close(h);
    if (refused == pc::DosError::AccessDenied) Failed();
    if (refused == pc::DosError::AccessDenied || links == pc::FileLinks::NotAFile) return false;
  }
  const std::size_t size = Compose(table, colour);
  if (links != pc::FileLinks::Shared) {
    const Beside beside = WriteBeside(target, tempExt, size);
    if (beside != Beside::NoRoom) return beside == Beside::Written;
    // The directory takes no new file, and there is none to rewrite.
    if (links == pc::FileLinks::Missing) {
      Failed();
      return false;
    }
  }
  return WriteInPlace(target, size);
}

std::size_t TopTenStore::Compose(const TopTenTable& table, bool colour) {
  std::size_t size = 0;
  auto add = [&](std::string_view text) {
    size += text.copy(content_.data() + size, content_.size() - size);
  };
  auto put = [&](std::string_view line) {
    if (colour) {
      add("\x1b[");
      add(IntToText(31 + static_cast<int32_t>(dos_.Random(7))));
      add(";40;1m");
    }
    add(line);
    if (colour) {
      add(std::string_view(&ESC, 1));
      add("[0;40m");
    }
    add("\r\n");
  };
  put(visit_.TopTenTitle);
  put(Heading);
  for (const TopTenEntry& entry : table) put(entry.Line);
  return size;
}

// Only a copy that reached the disk whole takes the old one's place. The
// copy is a file of our own, made new: what stands under its name (a copy
// left by a node that died, or a link someone put there) goes first, and
// is never written through.
TopTenStore::Beside TopTenStore::WriteBeside(std::string_view target, std::string_view tempExt,
                                             std::size_t size) {
  const TopTenName temp = FileName(tempExt);
  int16_t h = -1;
  if (const uint16_t error = dos_.CreateTemporary(temp, h)) {
    if (error == pc::DosError::AccessDenied) return Beside::NoRoom;
    Failed();
    return Beside::Failed;
  }
  const bool replaced = WriteAll(h, size) && dos_.Replace(h, temp, target) == 0;
  if (!replaced) Failed();
  dos_.Close(h);
  if (!replaced) dos_.Delete(temp);
  return replaced ? Beside::Written : Beside::Failed;
}

// No reader sees the old table end before the new one is there, as the
// whole file goes in one write.
bool TopTenStore::WriteInPlace(std::string_view target, std::size_t size) {
  int16_t h = -1;
  if (dos_.Open(target, pc::OpenMode::ReadWrite | pc::OpenMode::DenyNone, h) != 0) {
    Failed();
    return false;
  }
  uint16_t done = 0;
  const bool written =
      WriteAll(h, size) && dos_.Write(h, nullptr, 0, done) == 0 && dos_.Commit(h) == 0;
  if (!written) Failed();
  dos_.Close(h);
  return written;
}

bool TopTenStore::WriteAll(int16_t handle, std::size_t size) {
  uint16_t done = 0;
  return dos_.Write(handle, content_.data(), static_cast<uint16_t>(size), done) == 0 &&
         done == size;
}

TopTenStore::LockResult TopTenStore::Lock(uint32_t waitMs) {
  Unlock();
  const TopTenName name = FileName(".LCK");
  // The same limit as every other file of the door: such a table cannot be written either.
  if (name.Length() > ShareDevice::MaxPath) return LockResult::Refused;
  constexpr uint8_t shared = pc::OpenMode::ReadWrite | pc::OpenMode::DenyNone;
  int16_t h = -1;
  uint16_t error = pc::DosError::SharingViolation;
  for (int attempt = 0; attempt < LockOpenAttempts && error != 0; ++attempt) {
    error = dos_.Open(name, shared, h);
    if (error == pc::DosError::FileNotFound) {
      // First use here: make the lock file, then open it as every node does.
      int16_t made = -1;
      error = dos_.Create(name, made);
      // A directory that takes no new file: the table file is the lock,
      // and with no table either, the refused create is what to tell.
      if (error == pc::DosError::AccessDenied &&
          dos_.Links(FileName(TableExt())) != pc::FileLinks::Missing)
        return LockTableFile(waitMs);
      if (error != 0) {
        Failed();
        return LockResult::Refused;
      }
      dos_.Close(made);
      error = pc::DosError::SharingViolation;
    } else if (error != 0 && error != pc::DosError::SharingViolation) {
      Failed();
      return LockResult::Refused;
    }
  }
  if (error != 0) return LockResult::Busy;
  error = dos_.Lock(h, 0, 1, waitMs);
  if (error != 0) {
    lastError_ = error;
    dos_.Close(h);
    return error == pc::DosError::LockViolation ? LockResult::Busy : LockResult::Refused;
  }
  lockHandle_ = h;
  return LockResult::Held;
}

TopTenStore::LockResult TopTenStore::LockTableFile(uint32_t waitMs) {
  int16_t h = -1;
  constexpr uint8_t shared = pc::OpenMode::ReadWrite | pc::OpenMode::DenyNone;
  if (dos_.Open(FileName(TableExt()), shared, h) != 0) {
    Failed();
    return LockResult::Refused;
  }
  const uint16_t error = dos_.Lock(h, 0, 1, waitMs);
  if (error != 0) {
    lastError_ = error;
    dos_.Close(h);
    return error == pc::DosError::LockViolation ? LockResult::Busy : LockResult::Refused;
  }
  lockHandle_ = h;
  return LockResult::Held;
}

void TopTenStore::Failed() { lastError_ = dos_.LastFailure().error; }

void TopTenStore::Unlock() {
  if (lockHandle_ < 0) return;
  dos_.Unlock(lockHandle_, 0, 1);
  dos_.Close(lockHandle_);
  lockHandle_ = -1;
}

}  // namespace door
