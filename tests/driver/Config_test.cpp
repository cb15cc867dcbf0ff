/*
 * Checks the way from configuration text to checked settings. readConfigLine puts single lines
 * into a Parameters, readConfig does the same for a whole file, and checkConfig then throws at the
 * first setting that will not do. The line tests compare the whole result at once, as the one
 * string that parametersText makes of it, while the file tests work in a temporary directory. The
 * last tests cover how file names are derived from the program's path.
 */
#include "driver/Config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/Parameters.h"
#include "driver/ParametersText.h"
#include "lib/Str.h"
#include "lib/dupeEx.h"
#include "support/TestSupport.h"

using namespace GrandVarok;
using testsupport::writeFile;

namespace {

// All lines go into one Parameters, so a later line acts on what the earlier ones set: `MsgArea
// /msg` and then `MsgArea /msg2` give `msgArea=/msg2`. Fields at their default do not show, so an
// empty result means that nothing was set or that a later line took it back.
std::string readLines(const std::vector<std::string>& lines) {
  Parameters p;
  for (const auto& line : lines) readConfigLine(p, line);
  return drivertest::parametersText(p);
}

// Takes a copy, so the caller's path keeps its case. The expected error texts need this because
// the messages show paths in lower case.
std::string lower(std::string s) {
  zoClass::lowerAZ(s);
  return s;
}

}  // namespace

// Repeated lines differ by keyword. `PktDir` and `Address` add up, while `Log` and `MsgArea` keep
// the last value. A bad `PktTo` clears the earlier one. `AutoClean -5` leaves an earlier 30 alone,
// but `AutoClean abc` clears it, as 0 does. Each address is stored twice, the second time with
// zone 0, and one without a zone gets zone 2: `345/678` gives `2:345/678,0:345/678`.
TEST(ConfigTest, LinesGiveFields) {
  struct Row {
    // These are std::string because the rows with a zero byte give an explicit length: 16 keeps
    // `/rest` behind the zero, where a plain literal would end at `/in`.
    std::vector<std::string> lines;
    const char* fields;
  } cases[] = {
      {{"; PktDir /in", "", "   ", "\t", "  ;PktDir /in"}, ""},
      {{"PktDir /in"}, "pktDirs=[/in]"},
      {{"pktdir  C:\\IN"}, "pktDirs=[C:\\IN]"},
      {{"PKTDIR /in", "PktDir /b", "pktDir /c"}, "pktDirs=[/in,/b,/c]"},
      {{"  PktDir   /in  \r\n"}, "pktDirs=[/in]"},
      {{"PktDir \t/in"}, "pktDirs=[/in]"},
      {{"PktDir /my in box"}, "pktDirs=[/my in box]"},
      // A tab does not do as the blank after the keyword, and a keyword needs its value.
      {{"PktDir\t/in", "PktDir", "PktDir    ", "PktDir\t"}, ""},
      {{"PktDirs /in", "Bad/x", "Badly /x", "Logging /x", "Address"}, ""},
      {{"MsgArea /msg", "MsgArea /msg2"}, "msgArea=/msg2"},
      {{"Bad /bad"}, "badArea=/bad"},
      {{"DupeArea  BAD.DUPES  "}, "dupeArea=BAD.DUPES"},
      {{"DupeBase /db/Varok"}, "dupeBase=/db/Varok"},
      {{"Log /a.log", "LOG /b.log"}, "logFile=/b.log"},
      {{"Log C:\\VAROK.LOG ; main log"}, "logFile=C:\\VAROK.LOG ; main log"},
      {{"PktTo 2:5020/1", "PktFrom 2:5020/2.1"}, "pktTo=2:5020/1 pktFrom=2:5020/2.1"},
      {{"PktTo 2:5020/1", "PktTo junk"}, ""},
      {{"PktFrom 2:234"}, ""},
      {{"Address 2:345/678 2:345/678.9"},
       "addresses=[2:345/678,0:345/678,2:345/678.9,0:345/678.9]"},
      {{"Address 345/678", "address\t1:2/3"}, "addresses=[2:345/678,0:345/678]"},
      {{"Address 1:2/3\t4:5/6  ", "Address 7:8/9"},
       "addresses=[1:2/3,0:2/3,4:5/6,0:5/6,7:8/9,0:8/9]"},
      {{"Address foo"}, "addresses=[0:0/0,0:0/0]"},
      {{"AUTOUPDATE"}, "autoUpdate=1"},
      {{"  autoupdate \t"}, "autoUpdate=1"},
      {{"AutoUpdate yes", "AutoUpdated"}, ""},
      {{"AutoClean 30"}, "autoCleanDays=30"},
      {{"AutoClean 30", "AutoClean 0"}, ""},
      {{"AutoClean 30", "AutoClean -5"}, "autoCleanDays=30"},
      {{"AutoClean 30", "AutoClean abc"}, ""},
      {{"AutoClean 14 days"}, "autoCleanDays=14"},
      {{"AutoClean 99999999999999999999"}, "autoCleanDays=2147483647"},
      // A line is read up to a zero byte in it.
      {{std::string("PktDir /in\0/rest", 16), std::string("\0PktDir /x", 10)}, "pktDirs=[/in]"},
      {{"Unknown line", "\x01\x02\xff\xfe garbage", "=== PktDir /x"}, ""},
      {{"UNPACK"}, "unpack=1"},
      {{"Unpack yes", "Unpacked", "Unpacker", "Unpacker ARC", "Unpacker\tARC arc x %a"}, ""},
      {{"unpacker arc  arc x %a", "Unpacker ARJ arj e %a %d", "Unpacker ARC nomarch %a"},
       "unpackers=[ARC:nomarch %a,ARJ:arj e %a %d]"},
  };
  for (const Row& row : cases) {
    // The brackets show where each line ends, so blanks at its ends can be seen in a failure.
    std::string trace;
    for (const auto& l : row.lines) trace += "[" + l + "]";
    SCOPED_TRACE(trace);
    EXPECT_EQ(readLines(row.lines), row.fields);
  }
}

// Adds nothing to the base class; the name groups the tests that need real files.
class ConfigFileTest : public testsupport::TempDirTest {};

// One file mixes both kinds of line end, an empty line, a very long value and a last line without
// an end.
TEST_F(ConfigFileTest, ReadsAWholeFile) {
  // With the slash this is 100001 characters, so a reader with a smaller fixed buffer would cut
  // the value or split the line, and the comparison below would fail.
  std::string longDir = "/" + std::string(100000, 'd');
  writeFile(file("Varok.CFG"),
            "; my configuration\r\n"
            "PktDir /in\r\n"
            "\r\n"
            "PktDir " +
                longDir +
                "\n"
                "DupeArea DUPES\n"
                "AutoUpdate\n"
                "Log /var/log/varok.log");  // the last line has no line end
  Parameters p;
  p.cfgFile = file("Varok.CFG").c_str();
  readConfig(p);
  // Must stop the test on failure, since the next line reads the second entry.
  ASSERT_EQ(p.pktDirs.size(), 2u);
  EXPECT_EQ(p.pktDirs[1], longDir);
  EXPECT_EQ(p.logFile.str(), "/var/log/varok.log");
  EXPECT_EQ(p.autoUpdate, 1);
  // The name keeps its case: it is the file's name.
  EXPECT_EQ(p.cfgFile.str(), file("Varok.CFG"));
}

TEST_F(ConfigFileTest, BinaryGarbageIsIgnored) {
  std::string junk;
  // The bytes are the same in every run, so a failure can be repeated: i = 0 gives 0 and i = 1
  // gives 239, the low byte of 7919. Without i / 13 the pattern would repeat every 256 bytes.
  for (int i = 0; i < 20000; ++i) junk += static_cast<char>((i * 7919 + i / 13) & 0xFF);
  // NT's text mode ends a file at its first Ctrl-Z, as DOS did.
  if (testsupport::kOnNt) std::replace(junk.begin(), junk.end(), '\x1A', '\x1B');
  // The line end before `PktDir` closes the last line of garbage; without it the keyword would not
  // start a line and would be lost. The garbage after it checks that reading on does no harm to
  // what was read.
  writeFile(file("junk.cfg"), junk + "\nPktDir /in\n" + junk);
  Parameters p;
  p.cfgFile = file("junk.cfg").c_str();
  readConfig(p);
  // Asks only that `/in` is among the entries, and does not rule out others.
  EXPECT_NE(std::find(p.pktDirs.begin(), p.pktDirs.end(), "/in"), p.pktDirs.end());
  if (testsupport::kOnNt) {
    writeFile(file("junk.cfg"), "PktDir /a\n\x1A\nPktDir /b\n");
    // A fresh object is needed, since `PktDir` lines add up and p already holds `/in`.
    Parameters q;
    q.cfgFile = file("junk.cfg").c_str();
    readConfig(q);
    EXPECT_EQ(q.pktDirs, std::vector<std::string>{"/a"});
  }
}

TEST_F(ConfigFileTest, FileErrorsNameTheFileInLowerCase) {
  testsupport::makeDir(file("A.Dir"));
  writeFile(file("Held.cfg"), "PktDir /in\n");
  // Has to live until the loop is over: the last row needs the file still held when readConfig
  // opens it.
  testsupport::ForeignLock writer(file("Held.cfg"), true);
  // Without the lock the last row would find a file that opens normally, so the test stops here.
  ASSERT_TRUE(writer.held());
  struct Row {
    std::string name;
    std::string error;
  } cases[] = {
      {file("Missing.CFG"), "zoExcStream: Open error: No such file or directory"},
      // POSIX opens a directory and fails at the first read; NT refuses to open it.
      {file("A.Dir"), std::string("zoExcStream: ") + (testsupport::kOnNt ? "Open" : "Read") +
                          " error: Is a directory"},
      {file("Held.cfg"),
       "zoExcStream: Open error: " + testsupport::errnoText(testsupport::kErrHeld)},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    Parameters p;
    p.cfgFile = row.name.c_str();
    // readConfig turns the stream's error into a dupeEx with the file's name in front. Only the
    // path is lowered: `Missing.CFG` shows as `missing.cfg`, while `zoExcStream: Open error` keeps
    // its capitals.
    std::string expected = "File " + lower(row.name) + " error: " + row.error;
    EXPECT_THROW_TEXT(readConfig(p), dupeEx, expected.c_str());
  }
}

// The order is the bad path, the message area, the packet directories, the dupe area, then PktTo
// and PktFrom. Several rows hold more than one fault, so the error shows which check came first. A
// message area that exists ends the checks: with it, a missing packet directory and a junk PktTo
// pass.
TEST_F(ConfigFileTest, ChecksComeInTheirOrder) {
  testsupport::makeDir(file("In"));
  testsupport::makeDir(file("In2"));
  testsupport::makeDir(file("Msg"));
  testsupport::makeDir(file("Bad"));
  // A path that exists but is no directory has to fail like a missing one.
  writeFile(file("plain"), "");
  // Nothing creates this path. Its capital letter makes the lowering in the messages visible.
  std::string missing = file("Missing");
  struct Row {
    const char* name;
    // The lines go through readConfigLine, so one that the reader ignores counts as absent:
    // `PktDir` with a tab ends in `PktDir   not defined`.
    std::vector<std::string> lines;
    std::string error;  // empty: the checks pass
  } cases[] = {
      {"nothing", {}, "PktDir   not defined"},
      {"tabs", {"PktDir\t" + file("In")}, "PktDir   not defined"},
      {"bad dir first",
       {"Bad " + missing, "MsgArea " + missing},
       "Incorrect Bad path " + lower(missing)},
      {"bad dir is a file",
       {"Bad " + file("plain"), "MsgArea " + file("Msg")},
       "Incorrect Bad path " + lower(file("plain"))},
      {"message area alone", {"MsgArea " + file("Msg")}, ""},
      {"message area skips the rest",
       {"Bad " + file("Bad"), "MsgArea " + file("Msg") + "/", "PktDir " + missing, "PktTo junk"},
       ""},
      {"message area missing",
       {"MsgArea " + missing, "PktDir " + file("In")},
       "Incorrect MsgArea " + lower(missing)},
      {"first bad packet dir",
       {"PktDir " + file("In"), "PktDir " + missing, "PktDir /nowhere"},
       "Incorrect PktDir " + lower(missing)},
      {"dupe area before addresses",
       {"PktDir " + file("In"), "PktTo junk"},
       "DupeArea not defined"},
      {"packet to",
       {"PktDir " + file("In"), "DupeArea D", "PktTo junk", "PktFrom 2:1/1"},
       "Incorrect PktTo address"},
      {"packet to zone 0",
       {"PktDir " + file("In"), "DupeArea D", "PktTo 0:1/1"},
       "Incorrect PktTo address"},
      {"packet from",
       {"PktDir " + file("In"), "DupeArea D", "PktTo 2:1/1"},
       "Incorrect PktFrom address"},
      {"all good",
       {"PktDir " + file("In") + "/", "PktDir " + file("In2"), "DupeArea D", "PktTo 2:1/1",
        "PktFrom 1:2/3.4", "Bad " + file("Bad")},
       ""},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    Parameters p;
    for (const auto& line : row.lines) readConfigLine(p, line);
    // An empty error stands for no exception at all, not for an exception with an empty text, so
    // the two cases need different macros.
    if (row.error.empty())
      EXPECT_NO_THROW(checkConfig(p));
    else
      EXPECT_THROW_TEXT(checkConfig(p), dupeEx, row.error.c_str());
  }
}

// Only a dot in the file name counts: `/opt/fido.d/varok` keeps its directory and gets `.log`
// added. The dot stays even with an empty extension, so `/tools/VAROK.EXE` becomes
// `/tools/VAROK.`.
TEST(ConfigNamesTest, ExtensionsAreReplaced) {
  struct Row {
    const char* path;
    const char* ext;
    const char* result;
  } cases[] = {
      {"/opt/fido/varok", "", "/opt/fido/varok."},
      {"/opt/fido/varok", "pdb", "/opt/fido/varok.pdb"},
      {"/opt/fido/varok.", "sdb", "/opt/fido/varok.sdb"},
      {"/opt/fido/varok", "cfg", "/opt/fido/varok.cfg"},
      {"/opt/fido.d/varok", "log", "/opt/fido.d/varok.log"},
      {"/tools/VAROK.EXE", "cfg", "/tools/VAROK.cfg"},
      {"/tools/VAROK.EXE", "", "/tools/VAROK."},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(std::string(row.path) + " " + row.ext);
    EXPECT_EQ(changedExt(row.path, row.ext), row.result);
  }
}

TEST_F(ConfigFileTest, TheDefaultConfigurationLiesBesideTheProgramOrIsTheBuiltInOne) {
  testsupport::makeDir(file("bin"));
  const std::string program = file("bin/varok"), beside = file("bin/varok.cfg");
  const std::string builtIn = file("etc/varok.cfg");  // need not exist: its error names it
  // With an empty or null built-in name the path beside the program is the answer, though no such
  // file exists yet.
  EXPECT_EQ(defaultConfigFile(program, ""), beside);
  EXPECT_EQ(defaultConfigFile(program, nullptr), beside);
  EXPECT_EQ(defaultConfigFile(program, builtIn.c_str()), builtIn);
  // Once this file exists it wins over the built-in name. The same call gave the built-in one just
  // before, so the file alone makes the difference.
  writeFile(beside, "");
  EXPECT_EQ(defaultConfigFile(program, builtIn.c_str()), beside);
}
