// The program as a user meets it: screens, option messages, start-up checks, the log and the
// exit status. Every run uses a configuration in its temporary directory that names a log and
// a database there, so nothing is written next to the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/Screens.h"
#include "lib/Str.h"
#include "support/PacketBuilder.h"
#include "support/RunProgram.h"
#include "support/TestSupport.h"

using namespace GrandVarok;
using testsupport::readFile;
using testsupport::readText;
using testsupport::RunOptions;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::writeFile;

namespace {

// Stands in for the console: it joins the pieces of text and drops the colour changes. What is
// left is what a run writes to a captured output, so it can be compared with RunResult::out.
class PlainText : public ScreenWriter {
 public:
  void text(const std::string& piece) override { out += piece; }
  void foreground(uint8_t) override {}
  std::string out;
};

// The expected screens are built from the driver's own markup, so a change of wording there needs
// no change here. The tests using this check which screen appears and with which frames, not its
// text.
std::string plain(const std::string& markup) {
  PlainText p;
  printMarkup(markup, p);
  return p.out;
}

std::string versionScreen() {
  PlainText p;
  printVersion(p);
  return p.out;
}

// Takes its argument by value because lowerAZ changes the string in place.
std::string lower(std::string s) {
  zoClass::lowerAZ(s);
  return s;
}

class DriverE2eTest : public testsupport::TempDirTest {
 protected:
  // A configuration whose log and database are in the temporary directory, and more lines.
  std::string config(const std::vector<std::string>& lines, const std::string& name = "Varok.Cfg") {
    // The two fixed lines come first, so a test can override them: in
    // DatabaseErrorsNameTheFileAndTheReason a second DupeBase line is the one the program uses.
    std::string text = "Log " + log() + "\nDupeBase " + file("dupes") + "\n";
    for (const auto& l : lines) text += l + "\n";
    writeFile(file(name), text);
    return file(name);
  }
  std::string log() const { return file("Varok.Log"); }

  // The options are a copy, so setting the working directory does not alter the caller's object.
  // No `-c` is added here: a test that leaves it out gets the default configuration.
  RunResult run(const std::vector<std::string>& args, RunOptions options = {}) {
    options.cwd = tmp.path();
    return runProgram(args, options);
  }
  // The program lowers the whole path in this line, directories included. The cause lines indented
  // under an error keep the path as it was given, so the expected texts below mix both forms.
  std::string reading(const std::string& cfg) {
    return "Reading configuration from " + lower(cfg) + "\n";
  }
};

}  // namespace

TEST_F(DriverE2eTest, ScreensEndTheProgramSilently) {
  // Frames as the C locale draws them (ASCII), on NT as the code page's own bytes.
#ifdef _WIN32
  const auto frames = zoClass::platform::Glyphs::kCodePage;
#else
  const auto frames = zoClass::platform::Glyphs::kAscii;
#endif
  std::string help = plain(helpMarkup(frames));
  std::string url = plain(urlMarkup(frames));
  std::string version = versionScreen();
  // The first screen option decides and ends the run: `--help --ver` shows only the help, `--ver
  // --help` only the version. Messages about options before it are still printed, as for `-x`;
  // what follows it is not reported, so the `-c` without its argument after `--url` stays silent.
  struct Row {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, help},
      {{"-?"}, help},
      {{"--ver"}, version},
      {{"--version"}, version},
      {{"--url"}, url},
      {{"--help", "--ver"}, help},
      {{"--ver", "--help"}, version},
      {{"-x", "--ver"}, "Unknown option `x` ignored\n" + version},
      {{"--url", "-c"}, url},
  };
  // A fixed locale keeps the frames independent of the environment the tests are started from.
  RunOptions c;
  c.env["LC_ALL"] = "C";
  for (const Row& row : cases) {
    std::string trace;
    for (const auto& a : row.args) trace += a + " ";
    SCOPED_TRACE(trace);
    RunResult r = run(row.args, c);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
  }
  // A screen ends the program before a log or a database is made.
  EXPECT_TRUE(testsupport::listDir(tmp.path()).empty());
}

TEST_F(DriverE2eTest, HelpFramesAreLinesInAUtf8Locale) {
  if (testsupport::kOnNt)
    GTEST_SKIP()
        << "NT has no UTF-8 locale: its console shows the code page 437 frames as they are";
  RunOptions utf8;
  utf8.env["LC_ALL"] = "C.UTF-8";
  RunResult r = run({"--help"}, utf8);
  EXPECT_EQ(r.out, plain(helpMarkup(zoClass::platform::Glyphs::kUtf8)));
  // The line above takes its expected text from the same markup as the program, so a wrong frame
  // would match itself. This literal piece proves that real box characters arrive.
  EXPECT_NE(r.out.find(" ┌─────"), std::string::npos);
}

TEST_F(DriverE2eTest, OptionMessagesComeBeforeTheConfiguration) {
  std::string cfg = config({"MsgArea " + tmp.path()});
  RunOptions env;
  // The options of the environment are handled before those of the command line: the message about
  // `y` comes first, and the later `-c` replaces nowhere.cfg.
  env.env["VAROKOPT"] = "-c nowhere.cfg -y";
  // Letters behind one dash are separate options, so `-cx` is a `c` without its argument and an
  // unknown `x`. `--clean` takes the `0` as its argument and then refuses it, so there is no
  // second message about `0`. None of this changes the exit status.
  RunResult r = run({"-cx", "-c", cfg, "--clean", "0", "foo"}, env);
  EXPECT_EQ(r.out,
            "Unknown option `y` ignored\n"
            "Option `c` required argument - ignored\n"
            "Unknown option `x` ignored\n"
            "Incorrect clean option `0` ignored\n"
            "Unknown option `foo` ignored\n" +
                reading(cfg));
  EXPECT_EQ(r.status, 0);
}

TEST_F(DriverE2eTest, TheConfigurationIsReadByItsOwnName) {
  // Shown in lower case, but opened as it is named: the file system tells the cases apart.
  std::string cfg = config({"MsgArea " + tmp.path()}, "MiXed.CFG");
  RunResult r = run({"--cfg", cfg});
  EXPECT_EQ(r.out, reading(cfg));
  EXPECT_EQ(r.status, 0);
  // The log's name stands only in that configuration, so the log's existence shows that the file
  // was really read.
  EXPECT_TRUE(testsupport::fileExists(log()));
}

TEST_F(DriverE2eTest, WithoutAConfigurationTheDefaultOneIsNamed) {
  std::string program = std::filesystem::canonical(testsupport::varokBinary()).string();
  // NT: the program's extension (.exe) gives way to .cfg.
  std::string cfg =
      testsupport::kOnNt ? program.substr(0, program.size() - 4) + ".cfg" : program + ".cfg";
  if (testsupport::fileExists(cfg)) GTEST_SKIP() << cfg << " exists";
  if (*VAROK_DEFAULT_CONFIG) cfg = VAROK_DEFAULT_CONFIG;  // this build's own default
  if (testsupport::fileExists(cfg)) GTEST_SKIP() << cfg << " exists";
  RunResult r = run({});
  // The cause names what is missing: the file, or (a package's /etc/varok on a machine without
  // it) its directory.
  std::string dir = std::filesystem::path(cfg).parent_path().string();
  std::string cause = std::filesystem::is_directory(dir) ? cfg + ": No such file or directory"
                                                         : dir + ": no such directory";
  const std::string error = "Runtime error: File " + lower(cfg) +
                            " error: zoExcStream: Open error: No such file or directory\n    " +
                            cause + "\n";
  EXPECT_EQ(r.out, reading(cfg) + error);
  EXPECT_EQ(r.err, error);  // the error lines also reach standard error, a file of its own
  EXPECT_EQ(r.status, 1);
}

TEST_F(DriverE2eTest, StartUpChecksComeInOrderAndAreLogged) {
  testsupport::makeDir(file("In"));
  testsupport::makeDir(file("Msg"));
  std::string in = file("In"), missing = file("Missing");
  writeFile(file("Plain"), "a file");
  const std::string noDir = "\n    " + missing + ": no such directory";
  const std::string tab =
      ":4: Tab after `PktDir`: the line is ignored (a blank must follow the keyword)\n";
  struct Row {
    std::vector<std::string> lines;
    std::string error;         // with its cause, when it has one
    std::string warning = "";  // a line the reader ignores, told before: after the file's name
  } cases[] = {
      {{"; nothing but comments", "PktDir\t" + in}, "PktDir   not defined", tab},
      {{"Bad " + missing, "PktTo junk"}, "Incorrect Bad path " + lower(missing) + noDir},
      {{"MsgArea " + missing, "PktDir " + in}, "Incorrect MsgArea " + lower(missing) + noDir},
      {{"PktDir " + in, "PktDir " + missing}, "Incorrect PktDir " + lower(missing) + noDir},
      {{"PktDir " + file("Plain")},
       "Incorrect PktDir " + lower(file("Plain")) + "\n    " + file("Plain") + ": not a directory"},
      {{"PktDir " + in, "PktTo junk"}, "DupeArea not defined"},
      {{"PktDir " + in, "DupeArea DUPES", "PktTo junk", "PktFrom junk"}, "Incorrect PktTo address"},
      {{"PktDir " + in, "DupeArea DUPES", "PktTo 2:5020/1"}, "Incorrect PktFrom address"},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.error);
    std::filesystem::remove(log());
    std::string cfg = config(row.lines);
    RunResult r = run({"-c", cfg});
    std::string warning = row.warning.empty() ? "" : lower(cfg) + row.warning;
    EXPECT_EQ(r.out, reading(cfg) + warning + "Runtime error: " + row.error + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(testsupport::maskLogDates(readText(log())),
              "---- <date>\n" + (warning.empty() ? "" : "! " + warning) +
                  "! Runtime error: " + row.error + "\n");
  }
}

// One packet directory listed twice, however it is written, would be walked twice, the second
// walk taking every packet of the first for a dupe packet: the run stops before it touches
// anything, naming both lines, and --check-config says the same.
TEST_F(DriverE2eTest, OnePacketDirectoryListedTwiceStopsTheRun) {
  std::string in = file("In");
  testsupport::makeDir(in);
  writeFile(file("In/00000001.pkt"), "not read");
  struct Row {
    const char* name;
    std::string second;
  } rows[] = {
      {"twice", in},
      {"with a trailing separator", in + testsupport::kSeparator},
      {"through a symlink", file("Link")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.second == file("Link")) {
      std::error_code ec;
      std::filesystem::create_directory_symlink(in, file("Link"), ec);
      if (ec) continue;  // wine makes no symbolic links
    }
    std::filesystem::remove(log());
    std::string cfg = config({"PktDir " + in, "DupeArea DUPES", "PktDir " + row.second,
                              "PktTo 2:5020/1", "PktFrom 2:5020/1"});
    const std::string cause = "PktDir " + lower(row.second) +
                              " (line 5) is the same directory as PktDir " + lower(in) +
                              " (line 3): it would be read twice";
    RunResult r = run({"-c", cfg});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, reading(cfg) + "Runtime error: Incorrect PktDir " + lower(row.second) +
                         "\n    " + cause + "\n");
    EXPECT_EQ(testsupport::listDir(in), std::vector<std::string>{"00000001.pkt"});
    EXPECT_FALSE(testsupport::fileExists(file("dupes")));
    r = run({"-c", cfg, "--check-config"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, reading(cfg) + lower(cfg) + ":5: " + cause + "\n1 problem found\n");
  }
}

// A line the reader ignores (a misspelt keyword, a tab after the keyword) is told in every run,
// on the console and in the log, with the file and line; the run goes on as before.
TEST_F(DriverE2eTest, EveryRunWarnsOfTheLinesItIgnores) {
  std::string in = file("In");
  testsupport::makeDir(in);
  std::string cfg = config({"PktDir " + in, "AutoClaen 60", "DupeArea DUPES", "PktTo 2:5020/1",
                            "PktFrom\t2:5020/1", "PktFrom 2:5020/1"});
  const std::string warnings =
      lower(cfg) + ":4: Unknown keyword `AutoClaen`: the line is ignored\n" + lower(cfg) +
      ":7: Tab after `PktFrom`: the line is ignored (a blank must follow the keyword)\n";
  RunResult r = run({"-c", cfg});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.substr(0, reading(cfg).size() + warnings.size()), reading(cfg) + warnings);
  std::string logText = readText(log());
  EXPECT_NE(logText.find("! " + lower(cfg) + ":4: Unknown keyword `AutoClaen`"), std::string::npos)
      << logText;
  EXPECT_NE(logText.find("! " + lower(cfg) + ":7: Tab after `PktFrom`"), std::string::npos);
}

// A mistyped --dry-run would run the real job: the program stops before it reads the
// configuration, exit 1, and the inbound and the log stay as they were.
TEST_F(DriverE2eTest, AMistypedLongOptionRunsNothing) {
  std::string in = file("In");
  testsupport::makeDir(in);
  writeFile(file("In/00000001.pkt"), "a packet");
  std::string cfg =
      config({"PktDir " + in, "DupeArea DUPES", "PktTo 2:5020/1", "PktFrom 2:5020/1"});
  for (const char* word : {"--dryrun", "--chek-config", "--verison"}) {
    SCOPED_TRACE(word);
    RunResult r = run({"-c", cfg, word});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Runtime error: Unknown option `" + std::string(word + 2) +
                         "`: did you mean `--"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(testsupport::listDir(in), std::vector<std::string>{"00000001.pkt"});
    EXPECT_FALSE(testsupport::fileExists(log()));
    EXPECT_FALSE(testsupport::fileExists(file("dupes")));
  }
}

TEST_F(DriverE2eTest, AValidMessageAreaSkipsTheLaterChecks) {
  // With MsgArea set, neither the missing PktDir and DupeArea nor the junk PktTo is an error. The
  // trailing slash is accepted as well.
  std::string cfg = config({"MsgArea " + tmp.path() + "/", "PktTo junk"});
  RunResult r = run({"-c", cfg});
  EXPECT_EQ(r.out, reading(cfg));
  EXPECT_EQ(r.status, 0);
  r = run({"-q", "-c", cfg});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  // Every run appends its start line and, with no packet directory, a summary of zeros.
  const std::string summary =
      "$ Total packets       0\n  Total messages      0\n  Total dupes         0\n"
      "  Total dupe pkts     0\n  Total time      <n> s\n  Total size          0 K\n"
      "  Average speed       0 K/s\n";
  EXPECT_EQ(testsupport::maskLogDates(readText(log())),
            "---- <date>\n" + summary + "---- <date>\n" + summary);
}

TEST_F(DriverE2eTest, AFullConfigurationStarts) {
  testsupport::makeDir(file("In"));
  testsupport::makeDir(file("Bad"));
  std::string cfg =
      config({"PktDir " + file("In"), "DupeArea DUPES", "PktTo 2:5020/1", "PktFrom 2:5020/1.1",
              "Address 2:5020/1.1", "Bad " + file("Bad"), "AutoClean 30"});
  RunResult r = run({"-c", cfg, "-i"});
  // Only the beginning is compared, because `-i` may print more after it.
  EXPECT_EQ(r.out.substr(0, reading(cfg).size()), reading(cfg));
  EXPECT_EQ(r.out.find("Runtime error"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);
}

TEST_F(DriverE2eTest, AReaderThatGoesAwayDoesNotEndTheRun) {
  // As `varok -i | head` leaves it: every line after the first few meets a closed pipe.
  testsupport::makeDir(file("In"));
  testsupport::makeDir(file("Msg"));
  // The second packet repeats the first and becomes a .DUP. The third brings message 2 again,
  // which is cut, and the new message 3. The summary therefore has 3 packets, 1 dupe packet and 1
  // dupe; its 4 messages are those of the first and third packets.
  auto first = testsupport::packetOf({testsupport::numberedEcho(1), testsupport::numberedEcho(2)});
  first.write(file("In/00000001.pkt"));
  first.write(file("In/00000002.pkt"));
  testsupport::packetOf({testsupport::numberedEcho(2), testsupport::numberedEcho(3)})
      .write(file("In/00000003.pkt"));
  std::string cfg = config({"PktDir " + file("In"), "MsgArea " + file("Msg")});
  RunOptions gone;
  gone.readerGone = true;
  RunResult r = run({"-i", "-c", cfg}, gone);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testsupport::listDir(file("In")),
            (std::vector<std::string>{"00000001.pkt", "00000002.DUP", "00000003.pkt"}));
  // The one file is the stored report of the dupe that was cut.
  EXPECT_EQ(testsupport::listDir(file("Msg")).size(), 1u);
  // Inside this declaration `log` already means the new variable, hence `this->` to reach the
  // method.
  std::string log = readText(this->log());
  EXPECT_NE(log.find("$ Total packets       3\n  Total messages      4\n  Total dupes         1\n"
                     "  Total dupe pkts     1\n"),
            std::string::npos)
      << log;
}

TEST_F(DriverE2eTest, ErrorsBeforeTheLogIsOpenAreNotLogged) {
  std::string cfg = config({"MsgArea " + tmp.path()});
  {
    // A configuration held by another writer cannot be read.
    testsupport::ForeignLock writer(cfg, true);
    // Without the lock the run would succeed, and the expectations below would fail for a
    // misleading reason.
    ASSERT_TRUE(writer.held());
    // `-q` drops the line about reading the configuration but not the error.
    RunResult r = run({"-q", "-c", cfg});
    EXPECT_EQ(r.out, "Runtime error: File " + lower(cfg) + " error: zoExcStream: Open error: " +
                         testsupport::errnoText(testsupport::kErrHeld) + "\n    " + cfg +
                         ": in use by another run\n");
    EXPECT_EQ(r.status, 1);
    // The log's name is in the configuration that could not be read, so there is nowhere to log
    // the error.
    EXPECT_FALSE(testsupport::fileExists(log()));
  }
  // A log in a directory that does not exist cannot be opened.
  std::string badLog = file("Nowhere") + "/Varok.Log";
  // Written directly instead of through config(), so that the bad log is the only one named.
  writeFile(cfg, "Log " + badLog + "\nMsgArea " + tmp.path() + "\n");
  RunResult r = run({"-c", cfg});
  EXPECT_EQ(r.out, reading(cfg) + "Runtime error: Error opening log-file " + badLog + "\n    " +
                       file("Nowhere") + ": no such directory\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(DriverE2eTest, ASecondRunIsRefusedWhileTheLogIsHeld) {
  std::string cfg = config({"MsgArea " + tmp.path()});
  writeFile(log(), "first run\n");
  {
    testsupport::ForeignLock firstRun(log(), true);
    ASSERT_TRUE(firstRun.held());
    RunResult r = run({"-c", cfg});
    EXPECT_EQ(r.out, reading(cfg) + "Runtime error: Error opening log-file " + log() + "\n    " +
                         log() + ": in use by another run\n");
    EXPECT_EQ(r.status, 1);
  }
  // The refused run neither emptied the log nor added its start line. It is read after the block,
  // when the lock has been released.
  EXPECT_EQ(readText(log()), "first run\n");
}

TEST_F(DriverE2eTest, AConfigurationThatIsADirectoryIsReported) {
  testsupport::makeDir(file("Conf"));
  RunResult r = run({"-c", file("Conf")});
  // POSIX opens a directory and fails at the first read; NT refuses to open it.
  EXPECT_EQ(r.out, reading(file("Conf")) + "Runtime error: File " + lower(file("Conf")) +
                       " error: zoExcStream: " + (testsupport::kOnNt ? "Open" : "Read") +
                       " error: Is a directory\n    " + file("Conf") + ": Is a directory\n");
  EXPECT_EQ(r.status, 1);
}

// The databases' errors name the file and the reason; an error line reaches standard error only
// once when it is the same file as standard output.
TEST_F(DriverE2eTest, DatabaseErrorsNameTheFileAndTheReason) {
  testsupport::makeDir(file("In"));
  const std::string base = file("Nowhere") + "/dupes";
  // This DupeBase comes after the one config() writes and takes its place.
  std::string cfg = config({"MsgArea " + tmp.path(), "DupeBase " + base});
  RunResult r = run({"-q", "-c", cfg});
  const std::string error =
      "Runtime error: Error creating db file\n    " + file("Nowhere") + ": no such directory\n";
  EXPECT_EQ(r.out, error);
  EXPECT_EQ(r.status, 1);
  // Compared before the second run, which would append its own lines to the same log.
  EXPECT_EQ(testsupport::maskLogDates(readText(log())), "---- <date>\n! " + error);

  RunOptions both;
  both.errToOut = true;
  // With both streams in one file, a program that wrote to each of them would show the error twice
  // in r.out.
  r = run({"-q", "-c", cfg}, both);
  EXPECT_EQ(r.out, error);
  EXPECT_EQ(r.err, "");
}
