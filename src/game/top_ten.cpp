#include "game/top_ten.h"

#include "common/elapsed.h"
#include "common/number.h"
#include "console/door_console.h"
#include "files/share_device.h"
#include "files/text_file.h"
#include "game/color_output.h"
#include "game/prompts.h"
#include "pc/dos.h"

namespace door {

namespace {

constexpr char CR = 13;
constexpr char ESC = 27;
constexpr int32_t KeyWaitSeconds = 45;

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The table file is shown to every later caller: a control character in a
// name (ESC above all) must not reach their terminals.
char Visible(char c) {
  const auto b = static_cast<uint8_t>(c);
  return (b < 32 || b == 127) ? '?' : UpperCase(c);
}

}  // namespace

TopTen::TopTen(VisitState& visit, ColorOutput& color, DoorConsole& console, Prompts& prompts,
               ShareDevice& share, TextFile& topTenFile, pc::Dos& dos)
    : visit_(visit),
      color_(color),
      console_(console),
      prompts_(prompts),
      share_(share),
      file_(topTenFile),
      dos_(dos) {}

uint8_t TopTen::PercentageOf(std::string_view line) {
  return Low8(NumberOrZero(line.substr(0, 3)));
}

bool TopTen::QualifiesForTopTen(uint8_t percentage) const {
  for (const TopTenEntry& entry : table_) {
    if (entry.Percentage < percentage) return true;
  }
  return false;
}

Text TopTen::EntryLine(uint8_t percentage) {
  Text line;
  const Text digits = IntToText(percentage);
  for (std::size_t i = digits.Length(); i < 3; ++i) line.Append(' ');
  line.Append(digits);
  line.Append("% ");
  const std::string_view name = visit_.Caller.UserName.View().substr(0, 25);
  for (std::size_t i = name.size(); i < 30; ++i) line.Append('.');
  for (char c : name) line.Append(Visible(c));
  line.Append("..");
  line.Append(DateText(dos_));
  return line;
}

void TopTen::EnterTopTen() {
  const int32_t answers = int32_t{visit_.RightCount} + int32_t{visit_.WrongCount};
  if (answers <= 0) return;
  const auto percentage = static_cast<uint8_t>(int32_t{visit_.RightCount} * 100 / answers);
  // Decide on the table as it is on disk now: another node may have entered
  // since this visit's review. The lock is held until the rewrite is done.
  LockTable();
  SetDefaults();
  ReadTable();
  if (!QualifiesForTopTen(percentage)) {
    UnlockTable();
    ShowTopTen(false, false);
    return;
  }
  color_.ColorWriteLn("CONGRATULATIONS... You have entered the TOP TEN WINNERS!", 1, true);
  table_[9].Line = EntryLine(percentage);
  table_[9].Percentage = percentage;
  ShowTopTen(true, false);
}

void TopTen::ShowTopTen(bool newEntry, bool startOfVisit) {
  if (!newEntry) SetDefaults();
  if (newEntry) WriteTopTen();
  if (!ReadTable()) {
    // A missing table is created empty; one that cannot be made is not shown.
    if (file_.Rewrite() != 0) return;
    file_.Close();
  }
  ShowTable();
  if (startOfVisit && !newEntry) {
    console_.DoorNewLine();
    color_.ColorWriteLn("  You must answer at least 20 questions to", 1, false);
    color_.ColorWriteLn("   be eligible to be a top ten winner!", 1, false);
    console_.DoorNewLine();
    color_.ColorWrite("     Do you want ANSI/GRAPHICS? [y/n] ", 0, false);
    WaitForKey(true);
    console_.DoorNewLine();
  } else {
    // After a game, with or without a new entry, the caller gets a moment to
    // read the table; asking about colour again would make no sense.
    console_.DoorNewLine();
    color_.ColorWrite("     Press your ENTER key to continue ", 1, false);
    WaitForKey(false);
    console_.DoorNewLine();
  }
}

void TopTen::SetDefaults() {
  for (TopTenEntry& entry : table_) {
    entry.Line = DefaultLine;
    entry.Percentage = 0;
  }
}

bool TopTen::ReadTable() {
  if (file_.Reset() != 0) return false;
  Text skipped;
  file_.ReadLn(skipped);
  file_.ReadLn(skipped);
  for (TopTenEntry& entry : table_) {
    if (file_.Eof()) break;
    file_.ReadLn(entry.Line);
    entry.Percentage = PercentageOf(entry.Line);
  }
  file_.Close();
  return true;
}

void TopTen::ShowTable() {
  console_.DoorNewLine();
  color_.ColorWriteLn(visit_.TopTenTitle, 2, false);
  color_.ColorWriteLn(Heading, 2, false);
  for (TopTenEntry& entry : table_) {
    color_.ColorWriteLn(entry.Line, 2, false);
    entry.Percentage = PercentageOf(entry.Line);
  }
}

// The ANSI question ends on Y, N or Enter; the Enter wait on Enter alone;
// both after 45 seconds, counted across midnight.
void TopTen::WaitForKey(bool ansiQuestion) {
  visit_.LastKey = 0;
  const int32_t start = console_.ClockSeconds();
  console_.FlushInput();
  for (;;) {
    visit_.LastKey = UpperCase(prompts_.PollKey());
    const char k = visit_.LastKey;
    if (k == CR || (ansiQuestion && (k == 'Y' || k == 'N'))) break;
    if (ElapsedSeconds(start, console_.ClockSeconds()) > KeyWaitSeconds) break;
  }
  if (ansiQuestion && visit_.LastKey == 'Y') visit_.AnsiEnabled = true;
}

void TopTen::SortTable() {
  // Stable: an entry moves up only past strictly lower percentages.
  for (std::size_t i = 1; i < table_.size(); ++i) {
    for (std::size_t j = i; j > 0 && table_[j - 1].Percentage < table_[j].Percentage; --j) {
      std::swap(table_[j - 1], table_[j]);
    }
  }
}

void TopTen::WriteTopTen() {
  SortTable();
  const std::string_view ext = visit_.TopTenPathGiven ? ".BBS" : ".TOP";
  if (ReplaceFile(ext, ".$$T", false)) ReplaceFile(".CLR", ".$$C", true);
  UnlockTable();
  share_.ShareAssign(file_, FileName(ext));
}

CountedString<83> TopTen::FileName(std::string_view ext) const {
  CountedString<83> name(visit_.TopTenBase);
  name.Append(ext);
  return name;
}

bool TopTen::ReplaceFile(std::string_view ext, std::string_view tempExt, bool colour) {
  const CountedString<83> temp = FileName(tempExt);
  share_.ShareAssign(file_, temp);
  if (file_.Rewrite() != 0) return false;
  int32_t expected = 0;
  auto put = [&](std::string_view line) {
    if (!colour) {
      file_.WriteLn(line);
      expected += static_cast<int32_t>(line.size()) + 2;
      return;
    }
    Text wrapped;
    wrapped.Append(ESC);
    wrapped.Append('[');
    wrapped.Append(IntToText(31 + static_cast<int32_t>(dos_.Random(7))));
    wrapped.Append(";40;1m");
    wrapped.Append(line);
    wrapped.Append(ESC);
    wrapped.Append("[0;40m");
    file_.WriteLn(wrapped);
    expected += static_cast<int32_t>(wrapped.Length()) + 2;
  };
  put(visit_.TopTenTitle);
  put(Heading);
  for (const TopTenEntry& entry : table_) put(entry.Line);
  file_.Close();

  // Only a copy that reached the disk whole takes the old one's place.
  int16_t h = -1;
  int32_t size = -1;
  bool whole = dos_.Open(temp, pc::OpenMode::Read | pc::OpenMode::DenyNone, h) == 0;
  if (whole) {
    whole = dos_.Seek(h, 0, pc::SeekFrom::End, size) == 0 && size == expected &&
            dos_.Commit(h) == 0;
    dos_.Close(h);
  }
  if (!whole || dos_.Rename(temp, FileName(ext)) != 0) {
    dos_.Delete(temp);
    return false;
  }
  return true;
}

void TopTen::LockTable() {
  const CountedString<83> name = FileName(".LCK");
  constexpr uint8_t shared = pc::OpenMode::ReadWrite | pc::OpenMode::DenyNone;
  int16_t h = -1;
  if (dos_.Open(name, shared, h) != 0) {
    // First use: make the lock file, then open it as every node does.
    if (dos_.Create(name, h) != 0) return;  // the table cannot be written here either
    dos_.Close(h);
    if (dos_.Open(name, shared, h) != 0) return;
  }
  if (dos_.Lock(h, 0, 1, LockWaitMs) != 0) {
    // A node that holds the lock this long is stuck; the files are still
    // replaced whole, so going on cannot tear them.
    dos_.Close(h);
    return;
  }
  lockHandle_ = h;
}

void TopTen::UnlockTable() {
  if (lockHandle_ < 0) return;
  dos_.Unlock(lockHandle_, 0, 1);
  dos_.Close(lockHandle_);
  lockHandle_ = -1;
}

}  // namespace door
