// Switches are tested on the upper-cased argument, so letter case never
// matters, and an argument is tested for every switch in turn.

#include "visit/command_line.h"

#include <string>
#include <vector>

#include "common/bbs_name.h"
#include "common/number.h"
#include "common/safe_text.h"
#include "common/version.h"
#include "files/record_file.h"
#include "files/share_device.h"
#include "pc/dos/dos.h"

namespace door {

namespace {

constexpr int16_t DefaultAnswerSeconds = 10;
// A base takes at most 67 characters of directory and 8 of name, 75 in all, so a four-character
// extension still fits in 79.
constexpr std::size_t MaxDirectory = 67;
constexpr std::size_t MaxName = 8;
constexpr int32_t MostNodes = 65535;
constexpr std::string_view TopTenExtension = ".BBS";
constexpr std::string_view BbsNameSetting = "THKESTRV_BBS_NAME";

// ---- the options, one row each

bool TakePath(Text& into, std::string_view value, std::size_t most, std::string& why) {
  if (value.empty()) {
    why = "needs a path";
    return false;
  }
  if (value.size() > most) {
    why = "is longer than the " + std::to_string(most) + " characters a file name can hold";
    return false;
  }
  into.Assign(value);
  return true;
}

// One row of the table that ParseOptions searches and Usage prints. take stores the value and
// returns true, or returns false with why set to words that read on after the option's name, as in
// "--dropfile needs a path".
struct Option {
  std::string_view name;      // after "--"
  std::string_view argument;  // its placeholder in the usage; empty: it takes none
  std::string_view help;
  bool (*take)(CommandLineOptions& options, std::string_view value, std::string& why);
};

// The lambdas capture nothing, so they convert to the plain function pointer in take. A new row is
// at once accepted by ParseOptions and listed by Usage, in the table's order.
constexpr Option Options[] = {
    {"dropfile", "PATH", "the drop file, or a directory to look for one in",
     [](CommandLineOptions& o, std::string_view v, std::string& why) {
       return TakePath(o.host.DropFile, v, ShareDevice::MaxPath, why);
     }},
    {"questions", "PATH", "the question file, instead of THKESTRV.DAT",
     [](CommandLineOptions& o, std::string_view v, std::string& why) {
       return TakePath(o.host.QuestionFile, v, RecordFile::NameSize - 1, why);
     }},
    {"node", "N", "this node's number (1 to 65535), instead of the drop file's",
     [](CommandLineOptions& o, std::string_view v, std::string& why) {
       common::ParsedNumber n = common::ParseNumber(v);
       // The range is checked before the cast below, because 65536 cast to 16 bits would become
       // node 0.
       if (!n.Ok() || n.value < 1 || n.value > MostNodes) {
         why = "\"" + common::SafeText(v, 24) + "\" is not a node number (1 to 65535)";
         return false;
       }
       o.host.Node = static_cast<uint16_t>(n.value);
       return true;
     }},
    {"charset", "SET", "the caller's terminal: cp437 (the default), utf8 or auto",
     [](CommandLineOptions& o, std::string_view v, std::string& why) {
       common::Charset charset;
       if (!common::CharsetNamed(v, charset)) {
         why = "\"" + common::SafeText(v, 24) + "\" is not cp437, utf8 or auto";
         return false;
       }
       o.host.Charset = charset;
       return true;
     }},
    {"bbs-name", "NAME", "the board's name in the texts, for TARNHOLT (at most 30 characters)",
     [](CommandLineOptions& o, std::string_view v, std::string& why) {
       if (common::ParseBbsName(v, o.host.BbsName, why)) return true;
       why = "\"" + common::SafeText(v, 40) + "\" " + why;
       return false;
     }},
    {"help", "", "show this text and end",
     [](CommandLineOptions& o, std::string_view, std::string&) { return o.help = true; }},
    {"version", "", "show the program's name and version and end",
     [](CommandLineOptions& o, std::string_view, std::string&) { return o.version = true; }},
};

// The match is exact and case-sensitive, unlike the switches: --Node is not found. The pointer
// goes into the static table, so it stays valid; nullptr means an unknown name.
const Option* FindOption(std::string_view name) {
  for (const Option& option : Options)
    if (option.name == name) return &option;
  return nullptr;
}

std::string Usage() {
  std::string text =
      "Usage: thkestrv [OPTION]... [/L] [/Dseconds] [/P path]\n"
      "Kestrane's Hollow Trivia, a door the BBS starts for one caller.\n\n"
      "  /L, LOCAL          play on the local console when there is no drop file\n"
      "  /Dn                n seconds for each answer (10 unless given)\n"
      "  /P path            write the top-ten bulletin as path.BBS and path.CLR\n";
  for (const Option& option : Options) {
    std::string left = "  --" + std::string(option.name);
    if (!option.argument.empty()) left += " " + std::string(option.argument);
    // Pads the left column to 21 characters: "  --node N" has 10 and gets 11 spaces. A column of
    // 20 or more gets a single space, which keeps the help text apart from it.
    left.resize(std::max<std::size_t>(left.size() + 1, 21), ' ');
    text += left + std::string(option.help) + "\n";
  }
  text +=
      "\nThe caller's line, the operator's console and the visit log are set in the\n"
      "environment: THKESTRV_COM1..THKESTRV_COM4, THKESTRV_UART1..4, THKESTRV_CONSOLE,\n"
      "THKESTRV_DRIVE_C etc., THKESTRV_LOG and THKESTRV_MONITOR; the board's name in\n"
      "THKESTRV_BBS_NAME, unless --bbs-name gives it. See thkestrv(1).\n";
  return text;
}

// ---- the switches

Text UpperCased(std::string_view text) {
  Text result(text);
  for (std::size_t i = 0; i < result.Length(); ++i) {
    result[i] = common::UpperCase(result[i]);
  }
  return result;
}

bool Contains(const Text& text, std::string_view what) {
  return text.View().find(what) != std::string_view::npos;
}

// Whatever stands before "/D" counts as the first two characters. A value
// that gives the caller no time, or is no number, is taken as it always was,
// and the sysop is told what that does.
int16_t AnswerSecondsFrom(std::string_view given, const Text& argument, std::string& note) {
  // Only the text from the third character on is parsed: /D30 gives 30, while /L/D20 leaves
  // "/D20", not 20.
  const common::ParsedNumber number = common::ParseNumber(argument.Substr(2).View());
  const std::string shown = common::SafeText(given, 40);
  if (!number.Ok()) {
    note = shown + ": \"" +
           common::SafeText(given.substr(std::min<std::size_t>(2, given.size())), 20) +
           "\" is not a number of seconds; " + std::to_string(DefaultAnswerSeconds) +
           " seconds per answer are given";
    return DefaultAnswerSeconds;
  }
  // Keeps the low 16 bits as a signed number: 40000 becomes 40000 - 65536 = -25536, 65536 becomes
  // 0 and 65546 becomes 10. The comparison below notices that the value changed.
  const int16_t seconds = common::Low16(number.value);
  if (seconds != number.value) {
    note = shown + ": more than the 32767 seconds the door counts; its low 16 bits give " +
           std::to_string(seconds);
  }
  if (seconds < 0) {
    note += (note.empty() ? shown + ": " : std::string("; ")) +
            "no time to answer: every question times out at once";
  } else if (seconds == 0) {
    note += (note.empty() ? shown + ": " : std::string("; ")) +
            "no whole second to answer: each question times out as the clock's second turns";
  } else if (!note.empty()) {
    // Completes the sentence begun above, as in "its low 16 bits give 10 seconds per answer" for
    // 65546. A positive value that fits leaves note empty, so the sysop is told nothing.
    note += " seconds per answer";
  }
  return seconds;
}

// Directory and name of the path; its extension is dropped.
CountedString<79> TopTenBaseFrom(std::string_view argument) {
  // For c:\th\topscores.txt the path is upper-cased and split into C:\TH\, TOPSCORES and .TXT; the
  // name is cut to 8 characters and the base becomes C:\TH\TOPSCORE. BindFiles appends the door's
  // own extension later.
  CountedString<79> path(UpperCased(argument).View());
  pc::SplitPath split = pc::FSplit(path.View());
  CountedString<79> base(std::string_view(split.dir).substr(0, MaxDirectory));
  base.Append(std::string_view(split.name).substr(0, MaxName));
  return base;
}

// A path whose name was cut or lost its extension names other files than
// the sysop may look for: they are told which.
std::string TopTenPathNote(std::string_view argument, const CountedString<79>& base) {
  // Happens when the path has neither directory nor name. The empty base is what makes
  // CompleteFileNames fall back to THKESTRV.TOP.
  if (base.Empty()) {
    return "/P " + common::SafeText(argument, 80) +
           ": no file name in it, so the top ten stays THKESTRV.TOP";
  }
  const std::size_t separator = argument.find_last_of("\\/:");
  const std::string_view file =
      separator == std::string_view::npos ? argument : argument.substr(separator + 1);
  // With no dot and at most 8 characters, nothing was cut from the name, so there is nothing to
  // tell.
  if (file.find('.') == std::string_view::npos && file.size() <= MaxName) return {};
  return "/P " + common::SafeText(argument, 80) + ": the top ten is written as " +
         common::SafeText(base.View(), 80) + std::string(TopTenExtension) + " and " +
         common::SafeText(base.View(), 80) + ".CLR (a name of at most 8 characters, with the " +
         "door's own extensions)";
}

// A path whose directory would be cut, or whose files could not be named,
// would put the bulletins somewhere else or nowhere: said, not done.
std::string TopTenPathFault(std::string_view argument) {
  pc::SplitPath split = pc::FSplit(argument);
  // The name counts at the length TopTenBaseFrom cuts it to, so a long name alone is no fault.
  // .BBS and .CLR are equally long, so one test covers both files.
  std::size_t name = std::min(split.name.size(), MaxName);
  if (split.dir.size() + name + TopTenExtension.size() <= ShareDevice::MaxPath) return {};
  return "/P " + common::SafeText(argument, 80) +
         ": the bulletin's name would be longer than the " + std::to_string(ShareDevice::MaxPath) +
         " characters a file name can hold";
}

}  // namespace

CommandLineOptions ParseOptions(std::span<const std::string_view> args) {
  CommandLineOptions options;
  // Every argument starts as a switch; the loop clears the entries of options, their arguments and
  // "--" itself.
  options.isSwitch.assign(args.size(), true);
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // After "--" even an argument that begins with two dashes stays a switch.
    if (optionsEnded || !arg.starts_with("--")) continue;
    options.isSwitch[i] = false;
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = arg.substr(2), value;
    // Splits at the first equals sign, so --dropfile=A=B gives the value A=B.
    std::size_t equals = name.find('=');
    const bool joined = equals != std::string_view::npos;
    if (joined) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    auto fail = [&](const std::string& why) {
      if (options.fault.empty()) options.fault = "--" + std::string(name) + " " + why;
    };
    const Option* option = FindOption(name);
    if (option == nullptr) {
      if (options.fault.empty())
        options.fault = "unknown option " + common::SafeText(arg, 40) + " (see --help)";
      continue;
    }
    // With --help=x the fault is noted, yet take still runs and sets help; CheckCommandLine looks
    // at the fault first, so the fault wins.
    if (option->argument.empty()) {
      if (joined) fail("takes no argument");
    } else if (!joined) {
      if (i + 1 == args.size()) {
        fail("needs " + std::string(option->argument));
        continue;
      }
      // The next argument is taken whatever it looks like: --node --help makes "--help" a refused
      // node number and shows no usage. Stepping i keeps it from being read as an option, and
      // clearing its isSwitch entry keeps it from being tested as a switch.
      value = args[++i];
      options.isSwitch[i] = false;
    }
    std::string why;
    if (!option->take(options, value, why)) fail(why);
  }
  return options;
}

// Works on the arguments alone and touches no visit; ScanCommandLine later parses its own list
// again. A fault comes before --help, and --help before --version.
EarlyExit CheckCommandLine(std::span<const std::string_view> args) {
  CommandLineOptions options = ParseOptions(args);
  EarlyExit exit;
  if (!options.fault.empty()) {
    exit.code = 1;
    exit.err = "thkestrv: " + options.fault + "\n";
  } else if (options.help) {
    exit.code = 0;
    exit.out = Usage();
  } else if (options.version) {
    exit.code = 0;
    exit.out = std::string("thkestrv ") + common::ProjectVersion + "\n";
  }
  return exit;
}

// The /P path is the next argument that is not an option, as the switches
// see the line.
std::string ScanCommandLine(VisitState& visit, pc::Dos& dos, std::vector<std::string>* notes) {
  const auto note = [notes](std::string line) {
    if (notes != nullptr && !line.empty()) notes->push_back(std::move(line));
  };
  const int count = dos.ParamCount();
  std::vector<std::string_view> args;
  for (int i = 1; i <= count; ++i) args.push_back(dos.ParamStr(i));
  CommandLineOptions options = ParseOptions(args);
  if (!options.fault.empty()) return options.fault;
  visit.Options = options.host;
  visit.NodeNumber = options.host.Node;
  // The option wins over the environment, which is then not read at all, so a bad name there
  // cannot stop the visit. With neither, visit.BbsName keeps what it held.
  if (!options.host.BbsName.Empty()) {
    visit.BbsName = options.host.BbsName;
  } else if (const std::string_view setting = dos.GetEnv(BbsNameSetting); !setting.empty()) {
    std::string why;
    if (!common::ParseBbsName(setting, visit.BbsName, why))
      return std::string(BbsNameSetting) + "=" + common::SafeText(setting, 40) + ": the name " +
             why;
  }
  // Leaves the options out, so the neighbours of a switch are switches too: in /P --node 5
  // C:\TH\TOP the path directly follows /P.
  std::vector<std::string_view> switches;
  for (std::size_t i = 0; i < args.size(); ++i)
    if (options.isSwitch[i]) switches.push_back(args[i]);
  for (std::size_t i = 0; i < switches.size(); ++i) {
    Text argument = UpperCased(switches[i]);
    if (Contains(argument, "/L") || Contains(argument, "LOCAL")) visit.LocalMode = true;
    if (Contains(argument, "/D")) {
      std::string why;
      visit.AnswerSeconds = AnswerSecondsFrom(switches[i], argument, why);
      note(why);
    }
    // /P must be the whole argument, unlike /L and /D, so /PTOP is not taken for it. The path is
    // checked before it is stored, and i does not move past it: the path gets its own turn through
    // these tests.
    if (argument == "/P" && i + 1 < switches.size() && !switches[i + 1].empty()) {
      std::string fault = TopTenPathFault(switches[i + 1]);
      if (!fault.empty()) return fault;
      visit.TopTenBase = TopTenBaseFrom(switches[i + 1]);
      note(TopTenPathNote(switches[i + 1], visit.TopTenBase));
    } else if (argument == "/P") {
      note("/P without a path after it: the top ten stays THKESTRV.TOP");
    }
  }
  return {};
}

// Reads TopTenBase and BbsName, so ScanCommandLine must have run. TopTenPathGiven is only cleared
// here; InitialiseState has set it to true beforehand.
void CompleteFileNames(VisitState& visit) {
  if (visit.TopTenBase.Empty()) {
    visit.TopTenPathGiven = false;
    visit.TopTenBase.Assign("THKESTRV");
    visit.TopTenExt.Assign(".TOP");
  } else {
    visit.TopTenExt.Assign(".BBS");
  }
  visit.TopTenTitle.Assign(">>>>>>> KESTRANE'S TRIVIA FOR ");
  visit.TopTenTitle.Append(visit.BbsName);
  visit.TopTenTitle.Append(" BBS <<<<<<");
  visit.UsageLine.Assign("THKESTRV /L /P C:\\TH\\DISPLAY\\DORBUL1");
}

}  // namespace door
