#include "game/top_ten.h"

#include "common/elapsed.h"
#include "common/number.h"
#include "common/printable.h"
#include "console/door_console.h"
#include "game/color_output.h"
#include "game/prompts.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_errors.h"
#include "pc/host/host_calls.h"

namespace door {

namespace {

constexpr char CR = 13;

// The table file is shown to every later caller: a control character in a
// name (ESC above all) must not reach their terminals.
char Visible(char c) { return common::UpperCase(common::Printable(c)); }

}  // namespace

TopTen::TopTen(VisitState& visit, ColorOutput& color, DoorConsole& console, Prompts& prompts,
               ShareDevice& share, TextFile& topTenFile, pc::Dos& dos, pc::HostCalls& host)
    : visit_(visit),
      color_(color),
      console_(console),
      prompts_(prompts),
      dos_(dos),
      host_(host),
      store_(visit, share, topTenFile, dos) {}

bool TopTen::QualifiesForTopTen(uint8_t percentage) const {
  return QualifiesFor(table_, percentage);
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
  if (int32_t{visit_.RightCount} + int32_t{visit_.WrongCount} <= 0) return;
  const uint8_t percentage = ScorePercentage(visit_.RightCount, visit_.WrongCount);
  // Decided and written before anything goes to the caller, so the lock is
  // never held while output waits on the line; the caller is congratulated
  // only once the entry is on disk.
  const Text line = EntryLine(percentage);
  switch (store_.Enter(table_, line, percentage)) {
    case TopTenStore::EntryResult::Entered:
      ColourCopyChecked();
      // Below any equal entry, so the last line like it is this one.
      for (std::size_t i = table_.size(); i > 0; --i) {
        if (table_[i - 1].Line.View() == line.View()) {
          place_ = static_cast<uint8_t>(i);
          break;
        }
      }
      color_.ColorWriteLn("CONGRATULATIONS... You have entered the TOP TEN WINNERS!",
                          color_code::Blue, true);
      Review(true, false);
      return;
    case TopTenStore::EntryResult::Busy:
      NotSaved(true);
      break;
    case TopTenStore::EntryResult::Unwritable:
      NotSaved(false);
      break;
    case TopTenStore::EntryResult::NotQualified:
      break;
  }
  ShowTopTen(false, false);
}

void TopTen::ShowTopTen(bool newEntry, bool startOfVisit) {
  if (newEntry) WriteTopTen();
  Review(newEntry, startOfVisit);
}

void TopTen::WriteTopTen() {
  const TopTenStore::LockResult lock = store_.Lock();
  if (lock != TopTenStore::LockResult::Held) {
    NotSaved(lock == TopTenStore::LockResult::Busy);
    return;
  }
  if (!store_.WriteFiles(table_)) {
    host_.Trouble(pc::FileTrouble::ScoreNotSaved, store_.FileName(store_.TableExt()),
                  store_.LastError());
  } else {
    ColourCopyChecked();
  }
  store_.Unlock();
}

void TopTen::Review(bool newEntry, bool startOfVisit) {
  if (!newEntry) TopTenStore::SetDefaults(table_);
  const uint16_t error = store_.ReadTable(table_);
  // Only a missing table is made; one that exists but cannot be read is left
  // alone, and a table that cannot be had either way is not shown.
  if (error != 0 && error != pc::DosError::FileNotFound) {
    if (startOfVisit)
      host_.Trouble(pc::FileTrouble::TopTenUnreadable, store_.FileName(store_.TableExt()), error);
    return;
  }
  if (error != 0 && !store_.CreateMissingTable()) {
    if (startOfVisit) TellUnwritable(store_.LastError());
    return;
  }
  if (startOfVisit && error == 0) {
    if (const uint16_t refused = store_.CheckWritable()) TellUnwritable(refused);
  }
  ShowTable();
  console_.DoorNewLine();
  if (startOfVisit && !newEntry) {
    color_.ColorWriteLn("  You must answer at least 20 questions to", color_code::Blue, false);
    color_.ColorWriteLn("   be eligible to be a top ten winner!", color_code::Blue, false);
    console_.DoorNewLine();
    color_.ColorWrite("     Do you want ANSI/GRAPHICS? [y/n] ", color_code::Plain, false);
    WaitForKey(true);
  } else {
    // After a game, with or without a new entry, the caller gets a moment to
    // read the table; asking about colour again would make no sense.
    color_.ColorWrite("     Press your ENTER key to continue ", color_code::Blue, false);
    WaitForKey(false);
  }
  console_.DoorNewLine();
}

void TopTen::ShowTable() {
  console_.DoorNewLine();
  color_.ColorWriteLn(visit_.TopTenTitle, color_code::Green, false);
  color_.ColorWriteLn(Heading, color_code::Green, false);
  for (TopTenEntry& entry : table_) {
    color_.ColorWriteLn(entry.Line, color_code::Green, false);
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
    visit_.LastKey = common::UpperCase(prompts_.PollKey());
    console_.StillOnline();  // a caller who hangs up here ends the visit now
    const char k = visit_.LastKey;
    if (k == CR || (ansiQuestion && (k == 'Y' || k == 'N'))) break;
    if (common::ElapsedSeconds(start, console_.ClockSeconds()) > KeyWaitSeconds) break;
  }
  if (ansiQuestion && visit_.LastKey == 'Y') visit_.AnsiEnabled = true;
}

// The caller's score is in the table; the sysop learns why its colour
// bulletin is not.
void TopTen::ColourCopyChecked() {
  if (!store_.ColourWritten())
    host_.Trouble(pc::FileTrouble::ColourNotWritten, store_.FileName(".CLR"), 0);
}

// The operator sees it on the screen; the host learns why.
void TopTen::NotSaved(bool busy) {
  console_.LocalNotice(busy ? BusyNotice : UnwritableNotice);
  host_.Trouble(busy ? pc::FileTrouble::TopTenBusy : pc::FileTrouble::ScoreNotSaved,
                store_.FileName(store_.TableExt()), busy ? 0 : store_.LastError());
}

// Told before the caller plays twenty answers for a score that cannot be
// kept; the visit plays on all the same.
void TopTen::TellUnwritable(uint16_t error) {
  host_.Trouble(pc::FileTrouble::TopTenUnwritable, store_.FileName(store_.TableExt()), error);
}

}  // namespace door
