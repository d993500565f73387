// thkestrv-questions: builds, dumps and checks the door's question file.

#include <array>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/version.h"
#include "questions/files.h"
#include "questions/problems.h"
#include "questions/question_source.h"
#include "questions/record_checks.h"

namespace questions {
namespace {

constexpr int kOk = 0;
constexpr int kProblems = 1;
constexpr int kUsage = 2;

constexpr const char* kMainHelp =
    "usage: thkestrv-questions COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Builds, dumps and checks THKESTRV.DAT, the trivia door's question file.\n"
    "\n"
    "commands:\n"
    "  build -o OUT SOURCE...   build a question file from question sources\n"
    "  dump [-o OUT] FILE.DAT   write a question file back as a question source\n"
    "  check FILE...            report every problem of question files or sources\n"
    "\n"
    "--allow-control, with any command, lets texts hold the glyphs of bytes 1 to 31\n"
    "and 127 (such as \u263A, \u2190, \u25B2), which reach the caller as control bytes.\n"
    "\n"
    "'thkestrv-questions COMMAND --help' describes one command;\n"
    "'thkestrv-questions --version' prints the version.\n"
    "Problems go to standard error as FILE:LINE: message (FILE:LINE:COLUMN: when a\n"
    "column is known); in a question file the record number, counted from 1,\n"
    "stands in place of the line.\n"
    "Exit codes: 0 no problems, 1 problems found, 2 wrong usage.\n";

constexpr const char* kBuildHelp =
    "usage: thkestrv-questions build [--allow-control] -o OUT SOURCE...\n"
    "\n"
    "Reads the question sources (UTF-8 text, one question per block) in the order\n"
    "given and writes their questions, in that order, as 247-byte records to OUT.\n"
    "Text is converted to code page 437; a character without a code page 437 form\n"
    "is a problem at its FILE:LINE:COLUMN. So is the glyph of a control byte (1 to\n"
    "31 and 127: \u263A, \u2665, \u2190, \u2192, \u25B2 ...): the door sends a text's bytes as\n"
    "they are, and the caller's terminal takes these for ESC, CR, LF, BEL or\n"
    "Ctrl-Z, which garble the screen; --allow-control lets them through.\n"
    "When any source has a problem, every problem is reported as FILE:LINE:\n"
    "message and OUT is left as it was.\n"
    "Exit codes: 0 written, 1 problems found (nothing written), 2 wrong usage.\n";

constexpr const char* kDumpHelp =
    "usage: thkestrv-questions dump [--allow-control] [-o OUT] FILE.DAT\n"
    "\n"
    "Writes the question file back as a question source, to OUT or to standard\n"
    "output. Building the dump gives the same bytes for any file 'build' wrote.\n"
    "Problems of the file are reported as FILE:RECORD: message, the record\n"
    "number counted from 1; the questions are written all the same.\n"
    "Exit codes: 0 no problems, 1 problems found, 2 wrong usage.\n";

constexpr const char* kCheckHelp =
    "usage: thkestrv-questions check [--allow-control] FILE...\n"
    "\n"
    "Reports every problem of each file: a name ending in .DAT (any case) is read\n"
    "as a question file, any other as a question source. Sources are checked\n"
    "together, as 'build' would combine them; each question file on its own.\n"
    "Problems: a length byte over its capacity, a right answer that is not 1 to\n"
    "4, an empty answer, a question line that starts with a mark and more text,\n"
    "a question without text, a duplicate question, a trailing partial record,\n"
    "more than 32,767 questions, a control byte in a text (unless --allow-control;\n"
    "see 'build --help'), and any error of a source's format.\n"
    "Each is reported as FILE:LINE: message (with the column), every one of a\n"
    "line, or FILE:RECORD: message for a question file (records counted from 1).\n"
    "A summary goes to standard output: the questions (one with problems counts\n"
    "as one), the problems, and how many questions have each right answer.\n"
    "Exit codes: 0 no problems, 1 problems found, 2 wrong usage.\n";

// What one load gathered, for Build and Dump to write out and for Check to sum up. The problem
// texts themselves go to a separate Problems list, which several loads may share.
struct Loaded {
  std::vector<RecordBytes> records;
  std::array<std::size_t, 4> rightAt{};  // questions whose right answer is 1..4
  std::size_t problems = 0;              // of these files
};

// Keeps the record and tallies its right answer. Both loaders pass every question through here, so
// records stays in input order.
void Count(Loaded& loaded, const RecordBytes& bytes) {
  uint8_t correct = bytes[common::QuestionRecord::CorrectOffset];
  // The answer is stored as a digit character: '3' adds to rightAt[2]. Any other value is left out
  // of the tally, so the four counts can add up to less than the number of questions.
  if (correct >= '1' && correct <= '4') ++loaded.rightAt[correct - '1'];
  loaded.records.push_back(bytes);
}

// Reads all sources into one list of records, in the order given. A file that cannot be read is
// reported and the others are still loaded, so one run shows as many problems as it can. The paths
// must not be empty, because the last check uses the first of them.
void LoadSources(const std::vector<std::string>& paths, bool allowControl, Loaded& loaded,
                 Problems& problems) {
  // Shared by all the sources, so that a question repeated in another file is found as well as one
  // repeated in the same file.
  QuestionSet set;
  for (const std::string& path : paths) {
    std::string content, error;
    if (!ReadWholeFile(path, content, error)) {
      problems.Add(path, 0, 0, "cannot read: " + error);
      continue;
    }
    // Each file's problems in line order, whichever pass found them.
    Problems found;
    std::vector<SourceQuestion> parsed;
    ParseSource(path, content, allowControl, parsed, found);
    // A question with a problem of its source counts as one, and its record
    // is not checked on: what it would hold is not what was written.
    for (const SourceQuestion& q : parsed) {
      // Only sound questions enter the set, so an unsound one does not take part in the comparison
      // with later questions.
      if (q.sound) {
        CheckRecord(q.bytes, path, q.line, allowControl, found);
        set.Add(q.bytes, path, q.line, found);
      }
      // Unsound questions are counted too, for the totals. Their records do not reach an output
      // file, since Build stops at any problem.
      Count(loaded, q.bytes);
    }
    // Parsing reports the whole file before the record checks begin, so their problems would
    // otherwise come after all of the parser's.
    found.SortByLine();
    loaded.problems += found.List().size();
    problems.Append(found);
  }
  // Reached with sources that were read without complaint but hold nothing. If a problem is
  // already listed, that explains the lack of questions and this one is not added.
  if (loaded.records.empty() && problems.Empty()) {
    problems.Add(paths.front(), 0, 0, "no questions");
    ++loaded.problems;
  }
}

// Cuts the file into fixed-size records and checks each one. Unlike LoadSources, it counts a
// record whatever its checks find, because Dump writes out all of them.
void LoadRecords(const std::string& path, bool allowControl, Loaded& loaded, Problems& problems) {
  std::string content, error;
  if (!ReadWholeFile(path, content, error)) {
    problems.Add(path, 0, 0, "cannot read: " + error);
    return;
  }
  constexpr std::size_t size = common::QuestionRecord::Size;
  // Rounds down. With 247-byte records, a file of 500 bytes has 2 whole ones and 6 bytes over,
  // which are reported below as record 3.
  std::size_t whole = content.size() / size;
  QuestionSet set;
  for (std::size_t i = 0; i < whole; ++i) {
    RecordBytes bytes;
    std::memcpy(bytes.data(), content.data() + i * size, size);
    // Records are numbered from 1 in messages, hence i + 1. The number goes where a source would
    // have its line.
    CheckRecord(bytes, path, i + 1, allowControl, problems);
    set.Add(bytes, path, i + 1, problems);
    Count(loaded, bytes);
  }
  if (std::size_t rest = content.size() % size; rest != 0) {
    problems.Add(path, whole + 1, 0,
                 "trailing partial record of " + std::to_string(rest) +
                     " bytes, which the door never reads");
  } else if (whole == 0) {
    // Only for an empty file: one shorter than a record has already been reported as a partial
    // record.
    problems.Add(path, 0, 0, "holds no question record");
  }
}

// Wraps LoadRecords to count the problems of this file alone.
void LoadQuestionFile(const std::string& path, bool allowControl, Loaded& loaded,
                      Problems& problems) {
  // The list may already hold problems of earlier files. With 5 before and 7 after, this file has
  // 2.
  const std::size_t before = problems.List().size();
  LoadRecords(path, allowControl, loaded, problems);
  loaded.problems += problems.List().size() - before;
}

struct Arguments {
  std::string output;
  std::vector<std::string> files;
  bool help = false;
  bool allowControl = false;
};

// Takes -o OUT (when allowed) and --help; anything else starting with '-' is
// wrong usage, a lone "-" included.
bool ParseArguments(int argc, char** argv, bool outputAllowed, Arguments& args) {
  // Starts at 2, since argv[1] is the command that main has already read.
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // Only noted here: the rest is still parsed, so a wrong option beside --help gives the usage
      // error.
      args.help = true;
    } else if (arg == "--allow-control") {
      args.allowControl = true;
    } else if (arg == "--") {
      // All that follows is a file name, even with a leading '-'. The inner loop moves the same i,
      // so the outer one ends with it.
      for (++i; i < argc; ++i) args.files.emplace_back(argv[i]);
    } else if (outputAllowed && arg == "-o") {
      // Refuses an -o with nothing after it, and a second one once an output is set. The name
      // itself is taken as it is, even if it starts with '-'.
      if (i + 1 >= argc || !args.output.empty()) return false;
      args.output = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      // Check does not allow an output, so its -o ends up here as well.
      return false;
    } else {
      args.files.emplace_back(arg);
    }
  }
  return true;
}

// Help shown because of wrong usage goes to standard error with code 2; help that was asked for
// goes to standard output with code 0.
int Usage(const char* help) {
  std::cerr << help;
  return kUsage;
}

// Writing over an input would lose it: the source is gone once the build is in.
bool OutputIsAnInput(const Arguments& args) {
  for (const std::string& file : args.files) {
    // Compares the files and not the spellings, so ./a.txt and a.txt are caught. An output that
    // does not exist yet matches nothing, and an empty one means Dump writes to standard output.
    if (!args.output.empty() && SameFile(args.output, file)) {
      std::cerr << args.output << ": the output would overwrite an input\n";
      return true;
    }
  }
  return false;
}

// All or nothing: the output is written only after every source has loaded without a problem, so a
// failed build leaves the old question file in place.
int Build(int argc, char** argv) {
  Arguments args;
  if (!ParseArguments(argc, argv, true, args)) return Usage(kBuildHelp);
  // The comma prints the help first and then yields kOk as the value returned.
  if (args.help) return std::cout << kBuildHelp, kOk;
  if (args.output.empty() || args.files.empty()) return Usage(kBuildHelp);
  // Has to come before anything is written, while the input still exists.
  if (OutputIsAnInput(args)) return kUsage;
  Loaded loaded;
  Problems problems;
  LoadSources(args.files, args.allowControl, loaded, problems);
  if (!problems.Empty()) {
    problems.Print(std::cerr);
    return kProblems;
  }
  std::string bytes;
  bytes.reserve(loaded.records.size() * common::QuestionRecord::Size);
  // The records go out one after another with nothing between them, which is the layout
  // LoadRecords cuts up again.
  for (const RecordBytes& r : loaded.records)
    bytes.append(reinterpret_cast<const char*>(r.data()), r.size());
  std::string error;
  if (!WriteWholeFile(args.output, bytes, error)) {
    std::cerr << args.output << ": cannot write: " << error << '\n';
    return kProblems;
  }
  return kOk;
}

// Unlike Build, this writes its result even when there are problems, so that a damaged file can be
// dumped, corrected as text and built again. The problems still decide the exit code.
int Dump(int argc, char** argv) {
  Arguments args;
  if (!ParseArguments(argc, argv, true, args)) return Usage(kDumpHelp);
  if (args.help) return std::cout << kDumpHelp, kOk;
  // Just one file, since the output describes a single question file.
  if (args.files.size() != 1) return Usage(kDumpHelp);
  if (OutputIsAnInput(args)) return kUsage;
  const std::string& path = args.files.front();
  Loaded loaded;
  Problems problems;
  LoadQuestionFile(path, args.allowControl, loaded, problems);
  std::string text = "# Questions of " + path + ": " + std::to_string(loaded.records.size()) + "\n";
  for (const RecordBytes& r : loaded.records) {
    // The empty line keeps each question a block of its own in the source.
    text += '\n';
    text += RecordToSource(r);
  }
  std::string error;
  if (args.output.empty()) {
    std::cout << text;
  } else if (!WriteWholeFile(args.output, text, error)) {
    // A failed write joins the list instead of returning at once, so the problems of the input are
    // still printed and the exit code becomes 1.
    problems.Add(args.output, 0, 0, "cannot write: " + error);
  }
  problems.Print(std::cerr);
  return problems.Empty() ? kOk : kProblems;
}

// Question files are loaded one by one and summed up as they come; sources are set aside and
// loaded together afterwards. One Problems list collects everything and is printed last.
int Check(int argc, char** argv) {
  Arguments args;
  if (!ParseArguments(argc, argv, false, args)) return Usage(kCheckHelp);
  if (args.help) return std::cout << kCheckHelp, kOk;
  if (args.files.empty()) return Usage(kCheckHelp);
  Problems problems;
  // problems here is the count for the given load, not the length of the shared list.
  auto summary = [](const std::string& name, const Loaded& loaded) {
    const std::size_t questions = loaded.records.size();
    std::cout << name << ": " << questions << (questions == 1 ? " question, " : " questions, ")
              << loaded.problems << (loaded.problems == 1 ? " problem" : " problems")
              << "; right answer 1: " << loaded.rightAt[0] << ", 2: " << loaded.rightAt[1]
              << ", 3: " << loaded.rightAt[2] << ", 4: " << loaded.rightAt[3] << '\n';
  };
  std::vector<std::string> sources;
  for (const std::string& file : args.files) {
    if (!IsQuestionFileName(file)) {
      sources.push_back(file);
      continue;
    }
    // A new one for each file, so totals do not run on from one question file to the next.
    Loaded loaded;
    LoadQuestionFile(file, args.allowControl, loaded, problems);
    summary(file, loaded);
  }
  if (!sources.empty()) {
    Loaded loaded;
    // Loaded as a group, as Build would do it, so duplicates between sources show up here too.
    LoadSources(sources, args.allowControl, loaded, problems);
    // A single source is named in the summary; several share one line, because their totals are
    // joined.
    summary(sources.size() == 1 ? sources.front() : "sources", loaded);
  }
  problems.Print(std::cerr);
  return problems.Empty() ? kOk : kProblems;
}

}  // namespace
}  // namespace questions

// Picks the command from the first argument and returns its exit code. Each command parses the
// remaining arguments itself.
int main(int argc, char** argv) {
  using namespace questions;
  // A file-size limit fails the write, which leaves the old file as it was;
  // its signal would kill the tool with the temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  // Called without a command, the tool treats that as wrong usage, not as a request for help.
  if (argc < 2) return Usage(kMainHelp);
  std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help")
    return std::cout << kMainHelp, kOk;
  if (command == "--version")
    return std::cout << "thkestrv-questions " << common::ProjectVersion << '\n', kOk;
  if (command == "build") return Build(argc, argv);
  if (command == "dump") return Dump(argc, argv);
  if (command == "check") return Check(argc, argv);
  std::cerr << "thkestrv-questions: unknown command \"" << command << "\"\n";
  return Usage(kMainHelp);
}
