// What the formats share: the table's names, the line splitter, and the
// readers' field rules.

#include "caller/drop_formats.h"

#include <string>
#include <vector>

#include "caller/drop_fields.h"
#include "common/number.h"

namespace door {

namespace {

constexpr uint8_t CR = 13, LF = 10, EndOfFile = 26;
constexpr std::size_t QuotedLength = 24;

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (common::UpperCase(a[i]) != common::UpperCase(b[i])) return false;
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Either slash or a drive's colon ends the directory part, so "C:\NODE2\door.sys" and "C:door.sys"
// both leave "door.sys". A path that ends in a separator leaves an empty name, which matches no
// row.
std::string_view LastComponent(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\:");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Text LineText(std::size_t line) {
  Text text("line ");
  text.Append(std::to_string(line));
  return text;
}

}  // namespace

// ---- the table

namespace {

// Lower case on purpose: the table spells its names in capitals, so the N of CHAIN.TXT or
// THMAIN.DAT is never taken for the placeholder.
constexpr char NodeDigit = 'n';

// A name of the table against a file's name; the node's digit goes to node.
bool NameMatches(std::string_view tableName, std::string_view name, uint16_t& node) {
  if (name.size() != tableName.size()) return false;
  uint16_t digit = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (tableName[i] == NodeDigit) {
      // Whatever stands in the placeholder's position matches: DORINFO3.DEF gives 3, while
      // DORINFO0.DEF and DORINFOX.DEF match too and give 0.
      if (name[i] >= '1' && name[i] <= '9') digit = static_cast<uint16_t>(name[i] - '0');
    } else if (common::UpperCase(name[i]) != tableName[i]) {
      return false;
    }
  }
  // Written only after the whole name has matched, so a failed try leaves the node as it was.
  node = digit;
  return true;
}

}  // namespace

const DropFormatRow& DropFormatRowOf(DropFormat format) {
  for (const DropFormatRow& row : DropFormats)
    if (row.format == format) return row;
  return DropFormats[0];  // every format has its row
}

bool DropFormatOfName(std::string_view path, DropFormat& format, uint16_t& node) {
  const std::string_view name = LastComponent(path);
  // Cleared before the search, so the node is 0 on a failed search too; format is set only on a
  // match.
  node = 0;
  for (const DropFormatRow& row : DropFormats) {
    for (std::string_view tableName : row.names) {
      if (!tableName.empty() && NameMatches(tableName, name, node)) {
        format = row.format;
        return true;
      }
    }
  }
  return false;
}

std::string_view DropFormatName(DropFormat format) { return DropFormatRowOf(format).names[0]; }

// On node 3 DORINFOn.DEF becomes DORINFO3.DEF, on node 12 DORINFO1.DEF; a name without the
// placeholder comes back unchanged.
std::string DropNameOnNode(std::string_view name, uint16_t node) {
  std::string spelt(name);
  const char digit = node >= 2 && node <= 9 ? static_cast<char>('0' + node) : '1';
  for (char& c : spelt)
    if (c == NodeDigit) c = digit;
  return spelt;
}

std::string DropNameList() {
  // Gathered first because the " or " goes before the last name, which is known only once the
  // empty slots of the rows are skipped.
  std::vector<std::string_view> names;
  for (const DropFormatRow& row : DropFormats)
    for (std::string_view name : row.names)
      if (!name.empty()) names.push_back(name);
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
    list += names[i];
  }
  return list;
}

// ---- lines

void DropLines::Feed(const uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count && !ended_; ++i) {
    const uint8_t c = bytes[i];
    // The flag is a member so that a CR ending one piece and an LF starting the next still make a
    // single line end. It lasts for one byte only: CR LF LF is a line end followed by an empty
    // line.
    const bool lfAfterCr = afterCr_ && c == LF;
    afterCr_ = false;
    if (lfAfterCr) continue;
    if (c == EndOfFile) {
      Finish();
    } else if (c == CR || c == LF) {
      EndLine();
      afterCr_ = c == CR;
    } else {
      inLine_ = true;
      // Set before the capacity test, so a line still counts as begun when its bytes no longer
      // fit.
      if (count_ < MaxLines && !lines_[count_].Full()) lines_[count_].Append(static_cast<char>(c));
    }
  }
}

void DropLines::EndLine() {
  // The text already sits in lines_[count_]; raising the count is what makes the line visible to
  // Line and Count. Past MaxLines the count stays put and further lines are dropped.
  if (count_ < MaxLines) ++count_;
  inLine_ = false;
}

// Runs at byte 26 and again when the caller finishes, so the second call must do nothing. "A" CR
// LF "B" gives two lines, "A" CR LF only one, since no bytes came after the line end.
void DropLines::Finish() {
  if (ended_) return;
  if (inLine_) EndLine();
  ended_ = true;
}

const Text& DropLines::Line(std::size_t number) const {
  // Shared by every number out of range, 0 included, so that a reference can be returned for a
  // line that does not exist.
  static const Text empty;
  return number >= 1 && number <= count_ ? lines_[number - 1] : empty;
}

DropLines DropLines::FromBytes(std::string_view bytes) {
  DropLines lines;
  lines.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  lines.Finish();
  return lines;
}

// ---- fields

Text DropFields::Field(std::size_t line) const {
  return common::TrimSpaces(lines_.Line(line).View());
}

Text DropFields::Name(std::size_t line) const {
  Text kept;
  const Text field = Field(line);
  for (char c : field.View()) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 32 && b != 127) kept.Append(c);
  }
  // Trimmed a second time because dropping a control byte at either end can bare spaces that Field
  // could not see.
  return common::TrimSpaces(kept.View());
}

// On a failed parse value may already be overwritten, so callers must go by the result, as
// NumberOr does.
bool DropFields::Number(std::size_t line, int32_t& value) const {
  if (!Has(line)) return false;
  common::ParsedNumber number = common::ParseNumber(Field(line).View());
  value = number.value;
  return number.Ok();
}

// Takes the digits at the start and ignores the rest: "38400 BPS" gives 38400. A sign is not a
// digit, so "-1" fails.
bool DropFields::LeadingNumber(std::size_t line, int32_t& value) const {
  Text text = Field(line);
  std::string_view view = text.View();
  std::size_t digits = 0;
  while (digits < view.size() && IsDigit(view[digits])) ++digits;
  if (digits == 0) return false;
  common::ParsedNumber number = common::ParseNumber(view.substr(0, digits));
  value = number.value;
  return number.Ok();
}

int32_t DropFields::NumberOr(std::size_t line, std::string_view what, int32_t fallback) {
  int32_t value = 0;
  if (Number(line, value)) return value;
  // A line without a value takes the fallback silently; only text that does not parse earns a
  // note.
  if (Has(line)) NoteValue(line, what, "is not a number; " + std::to_string(fallback) + " is used");
  return fallback;
}

bool DropFields::RefusedEmpty() {
  // Counts lines, not text: a file of one blank line is not refused here.
  if (lines_.Count() > 0) return false;
  Refuse("is empty");
  return true;
}

bool DropFields::RequirePort(std::size_t line, std::string_view forms, int32_t& port) {
  if (ComPort(line, port)) return true;
  RefuseValue(line, "port", forms);
  return false;
}

bool DropFields::RequireRate(std::size_t line, int32_t& rate) {
  if (LeadingNumber(line, rate)) return true;
  RefuseValue(line, "line rate", "is not a number");
  return false;
}

bool DropFields::ComPort(std::size_t line, int32_t& port) const {
  Text text = Field(line);
  std::string_view view = text.View();
  if (!view.empty() && view.back() == ':') view.remove_suffix(1);
  // With the colon gone, "COM" and one to three more characters must remain; this also makes
  // view[3] below a valid index.
  if (view.size() < 4 || view.size() > 6 || !SameLetters(view.substr(0, 3), "COM")) return false;
  common::ParsedNumber number = common::ParseNumber(view.substr(3));
  // The digit test keeps a sign from following COM, whatever ParseNumber accepts. Port is written
  // only once all the tests pass.
  if (!number.Ok() || !IsDigit(view[3]) || number.value > 255) return false;
  port = number.value;
  return true;
}

void DropFields::Refuse(std::size_t line, std::string_view what) {
  Text text = LineText(line);
  text.Append(": ");
  text.Append(what);
  Refuse(text.View());
}

void DropFields::Refuse(std::string_view what) {
  // Refusals past the limit are dropped, but the count stays above zero, so Refused() still holds.
  if (out_.refusalCount < HostDrop::MaxRefusals) out_.refusals[out_.refusalCount++].Assign(what);
}

namespace {

Text ValueText(std::string_view what, const Text& quoted, std::string_view why) {
  Text text(what);
  text.Append(" ");
  text.Append(quoted.View());
  text.Append(" ");
  text.Append(why);
  return text;
}

}  // namespace

void DropFields::RefuseValue(std::size_t line, std::string_view what, std::string_view why) {
  Refuse(line, ValueText(what, Quoted(line), why).View());
}

void DropFields::NoteValue(std::size_t line, std::string_view what, std::string_view why) {
  Note(line, ValueText(what, Quoted(line), why).View());
}

void DropFields::Note(std::size_t line, std::string_view what) {
  // Once the slots are full, later notes are lost; the earliest ones stay.
  if (out_.noteCount == HostDrop::MaxNotes) return;
  Text& note = out_.notes[out_.noteCount++];
  note = LineText(line);
  note.Append(": ");
  note.Append(what);
}

void DropFields::NoteShort(std::size_t expected) {
  if (lines_.Count() >= expected || out_.noteCount == HostDrop::MaxNotes) return;
  Text& note = out_.notes[out_.noteCount++];
  note.Assign("has ");
  note.Append(std::to_string(lines_.Count()));
  note.Append(" of its ");
  note.Append(std::to_string(expected));
  note.Append(" lines; the missing ones count as empty");
}

// The door:: is needed: inside the class the member's own name hides the free function.
Text DropFields::Quoted(std::size_t line) const { return door::Quoted(Field(line).View()); }

// Bytes outside printable ASCII become '?', so a message cannot carry control codes from the file.
// A value of 30 characters shows its first 24 and "...".
Text Quoted(std::string_view view) {
  Text text("\"");
  for (std::size_t i = 0; i < view.size() && i < QuotedLength; ++i) {
    const auto b = static_cast<uint8_t>(view[i]);
    text.Append(b >= 32 && b < 127 ? view[i] : '?');
  }
  if (view.size() > QuotedLength) text.Append("...");
  text.Append("\"");
  return text;
}

Text AliasOr(const Text& alias, const Text& realName) { return alias.Empty() ? realName : alias; }

// ---- choosing the reader

HostDrop ReadHostDrop(DropFormat format, const DropLines& lines, uint16_t nameNode) {
  const DropFormatRow& row = DropFormatRowOf(format);
  // The door's own family has no reader in the table, so it gets a refusal here instead of a call
  // through a null pointer.
  if (row.read != nullptr) return row.read(lines, nameNode);
  HostDrop none;
  none.refusals[none.refusalCount++].Assign("is the door's own format");
  return none;
}

}  // namespace door
