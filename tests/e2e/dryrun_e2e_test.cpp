// The runs that change nothing: --dry-run over an inbound with every kind of dupe leaves every
// file as it was and says what a real run then does; --check-config lists every problem of a
// configuration at once and touches nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Str.h"
#include "support/Bundles.h"
#include "support/PacketBuilder.h"
#include "support/RunProgram.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::fileExists;
using testsupport::listDir;
using testsupport::makeDir;
using testsupport::numberedEcho;
using testsupport::packetOf;
using testsupport::readFile;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::writeFile;

namespace {

// Every file under root but skip: its size, modification time and bytes; with dirs also every
// directory's modification time (so a file made and removed there shows too).
std::map<std::string, std::string> snapshot(const std::string& root, const std::string& skip,
                                            bool dirs = true) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    if (rel == skip || rel.rfind("tmp", 0) == 0) continue;
    std::string mtime = std::to_string(fs::last_write_time(e.path()).time_since_epoch().count());
    if (e.is_directory()) {
      if (dirs) out[rel] = "dir " + mtime;
    } else {
      out[rel] = std::to_string(e.file_size()) + " " + mtime + " " + readFile(e.path().string());
    }
  }
  return out;
}

std::string lower(std::string s) {
  zoClass::lowerAZ(s);
  return s;
}

// The lines of a dry run that say what it would do, without their lead.
std::vector<std::string> wouldLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("  ~ ", 0) == 0) lines.push_back(line.substr(4));
  return lines;
}

// The text between prefix and the next occurrence of sep (or the end).
std::string between(const std::string& line, const std::string& prefix, const std::string& sep) {
  size_t from = line.find(prefix);
  if (from == std::string::npos) return "";
  from += prefix.size();
  size_t to = sep.empty() ? std::string::npos : line.find(sep, from);
  return line.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The counting lines of the run summary that the run appended to log from offset on.
std::string summaryCounts(const std::string& log, size_t offset) {
  std::string out;
  std::istringstream in(log.substr(offset));
  for (std::string line; std::getline(in, line);)
    if (line.find("Total packets") != std::string::npos ||
        line.find("Total messages") != std::string::npos ||
        line.find("Total dupes") != std::string::npos ||
        line.find("Total dupe pkts") != std::string::npos)
      out += line + "\n";
  return out;
}

class DryRunE2eTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    for (const char* d : {"in", "bad", "db", "area", "tmp"}) makeDir(file(d));
  }
  std::string config(bool storedReports) {
    std::string text = "PktDir " + file("in") + "\nBad " + file("bad") + "\nDupeBase " +
                       file("db/dupes") + "\nLog " + file("varok.log") +
                       "\nAddress 2:345/678\nDupeArea DUPES\nPktFrom 2:345/678.1\n"
                       "PktTo 2:345/678\n";
    if (storedReports) text += "MsgArea " + file("area") + "\n";
    writeFile(file("varok.cfg"), text);
    return file("varok.cfg");
  }
  RunResult run(std::vector<std::string> args) {
    RunOptions options;
    options.cwd = tmp.path();
    options.env["TMPDIR"] = file("tmp");                     // where a dry run keeps its copies
    options.env["TMP"] = options.env["TEMP"] = file("tmp");  // NT's names for it
    args.insert(args.begin(), {"-c", file("varok.cfg")});
    return testsupport::runProgram(args, options);
  }
  std::string in(const std::string& name) { return file(testsupport::native("in/" + name)); }
};

// A dry run killed leaves its private directory with the copies of the databases (or, killed
// right after making it, an empty one without its lock). The next run, dry or real, removes
// them, and leaves those of dry runs still going (their lock is held).
TEST_F(DryRunE2eTest, LeftoversOfAKilledDryRunGo) {
  config(false);
  const std::string killed = file("tmp/varok-dry-AAAAAA"), going = file("tmp/varok-dry-BBBBBB");
  const std::string lockless = file("tmp/varok-dry-CCCCCC");
  for (const char* options : {"--dry-run", "-q"}) {
    SCOPED_TRACE(options);
    for (const auto& d : {killed, going, lockless}) makeDir(d);
    writeFile(killed + "/lock", "");
    writeFile(killed + "/dupes", "a copy");
    writeFile(going + "/lock", "");
    testsupport::ForeignLock lock(going + "/lock", true);
    ASSERT_TRUE(lock.held());
    RunResult r = run({options});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(listDir(file("tmp")), std::vector<std::string>{"varok-dry-BBBBBB"});
  }
}

TEST_F(DryRunE2eTest, ChangesNothingAndTellsWhatTheRealRunDoes) {
  // What the dry run says it would do: dupe messages cut, kept, packets rewritten, deleted, dupe
  // packets renamed (the one sent again and the finished dps) and deleted; and whether the
  // dupes are reported.
  struct Row {
    const char* name;
    bool storedReports;
    std::vector<std::string> options;
    int cut, kept, rewritten, deleted, renamed, deletedDupes;
    bool reported;
  } rows[] = {
      {"reports into a dupe packet", false, {}, 4, 0, 2, 2, 2, 0, true},
      {"stored reports", true, {}, 4, 0, 2, 2, 2, 0, true},
      {"dupe packets deleted", false, {"--killpkt"}, 4, 0, 2, 2, 1, 1, true},
      {"dupes kept", false, {"--nokill"}, 0, 4, 0, 0, 2, 0, true},
      {"same-path dupes unreported", true, {"--killpth"}, 4, 0, 2, 2, 2, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* d : {"in", "bad", "db", "area", "tmp"}) {
      fs::remove_all(file(d));
      makeDir(file(d));
    }
    fs::remove(file("varok.log"));
    config(row.storedReports);
    // An earlier run saw messages 1 and 2; the tosser took its packet.
    packetOf({numberedEcho(1), numberedEcho(2)}).write(in("00000001.pkt"));
    ASSERT_EQ(0, run({"-q"}).status);
    fs::rename(in("00000001.pkt"), file("sent.pkt"));

    fs::copy_file(file("sent.pkt"), in("00000011.pkt"));                     // a dupe packet
    packetOf({numberedEcho(1), numberedEcho(3)}).write(in("00000012.pkt"));  // one dupe cut
    packetOf({numberedEcho(2)}).write(in("00000013.pkt"));                   // only a dupe: deleted
    packetOf({numberedEcho(3)}).write(in("00000014.pkt"));  // a dupe of this run's packet
    packetOf({numberedEcho(5)}).to("2:999/1").write(in("00000015.pkt"));  // to Bad
    // A dupe in itself, in a packet large enough to be streamed.
    packetOf({numberedEcho(4), numberedEcho(4)}).padTo(300000).write(in("00000016.pkt"));
    // What a killed run left: a finished dupe packet not yet renamed, and one half written.
    packetOf({numberedEcho(7)}).write(in("ABCDE100.dps"));
    writeFile(in("ABCDE101.dps"), "half");
    std::map<std::string, uintmax_t> sizes;
    for (const std::string& name : listDir(file("in"))) sizes[name] = fs::file_size(in(name));

    std::vector<std::string> args = row.options;
    args.push_back("--dry-run");
    auto before = snapshot(tmp.path(), "varok.log");
    size_t logStart = readFile(file("varok.log")).size();
    RunResult dry = run(args);
    ASSERT_EQ(2, dry.status) << dry.out;  // the bad packet fails, as it would in the real run
    EXPECT_EQ(before, snapshot(tmp.path(), "varok.log"));
    EXPECT_TRUE(listDir(file("tmp")).empty()) << "the copies of the databases are removed";
    std::string log = readFile(file("varok.log"));
    EXPECT_NE(log.find("~ Dry run:", logStart), std::string::npos);
    std::string drySummary = summaryCounts(log, logStart);

    std::vector<std::string> would = wouldLines(dry.out);
    auto count = [&would](const std::string& start) {
      return std::count_if(would.begin(), would.end(),
                           [&start](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    EXPECT_EQ(row.cut, count("Would cut dupe message")) << dry.out;
    EXPECT_EQ(row.kept, count("Would keep dupe message")) << dry.out;
    EXPECT_EQ(row.rewritten, count("Would rewrite packet")) << dry.out;
    EXPECT_EQ(row.deleted, count("Would delete packet")) << dry.out;
    EXPECT_EQ(1, count("Would copy ")) << dry.out;
    EXPECT_EQ(row.renamed, count("Would rename dupe packet")) << dry.out;
    EXPECT_EQ(row.deletedDupes, count("Would delete dupe packet")) << dry.out;
    EXPECT_EQ(1, count("Would remove ")) << dry.out;
    std::string reportTo = !row.reported       ? "no report"
                           : row.storedReports ? "a stored message in " + file("area")
                                               : "the dupe packet of";
    for (const std::string& l : would) {
      if (l.find(" dupe message ") != std::string::npos) {
        EXPECT_NE(l.find(reportTo), std::string::npos) << l;
      }
    }

    logStart = log.size();
    RunResult real = run(row.options);
    ASSERT_EQ(2, real.status) << real.out;
    EXPECT_EQ(drySummary, summaryCounts(readFile(file("varok.log")), logStart));
    for (const std::string& l : would) {
      SCOPED_TRACE(l);
      if (l.rfind("Would rename dupe packet ", 0) == 0) {
        EXPECT_FALSE(fileExists(between(l, "Would rename dupe packet ", " to ")));
        EXPECT_TRUE(fileExists(between(l, " to ", "")));
      } else if (l.rfind("Would delete packet ", 0) == 0) {
        EXPECT_FALSE(fileExists(between(l, "Would delete packet ", ": ")));
      } else if (l.rfind("Would remove ", 0) == 0) {
        EXPECT_FALSE(fileExists(between(l, "Would remove ", ", ")));
      } else if (l.rfind("Would delete dupe packet ", 0) == 0) {
        EXPECT_FALSE(fileExists(between(l, "Would delete dupe packet ", "")));
      } else if (l.rfind("Would rewrite packet ", 0) == 0) {
        std::string path = between(l, "Would rewrite packet ", " without");
        ASSERT_TRUE(fileExists(path));
        EXPECT_LT(fs::file_size(path), sizes[fs::path(path).filename().string()]);
      } else if (l.rfind("Would copy ", 0) == 0) {
        std::string path = between(l, "Would copy ", " to ");
        EXPECT_TRUE(fileExists(file("bad/" + fs::path(path).filename().string())));
      }
    }
    // Every dupe the dry run named got its report, or none.
    if (row.storedReports)
      EXPECT_EQ(row.reported ? 4u : 0u, listDir(file("area")).size());
    else
      EXPECT_EQ(row.reported, fileExists(in("ABCDE000.pkt")));
  }
}

TEST_F(DryRunE2eTest, LeavesAForeignDatabaseAndTheStatisticsAlone) {
  config(false);
  writeFile(file("db/dupes"), "not a database");
  writeFile(file("varok.cfg"), readFile(file("varok.cfg")) + "AutoUpdate\n");
  packetOf({numberedEcho(1)}).write(in("00000001.pkt"));
  auto before = snapshot(tmp.path(), "varok.log");
  RunResult dry = run({"--dry-run"});
  EXPECT_EQ(0, dry.status);
  EXPECT_EQ(before, snapshot(tmp.path(), "varok.log"));
  EXPECT_NE(dry.out.find("Would delete the database " + file("db/dupes") +
                         " of a foreign format (AutoUpdate)"),
            std::string::npos)
      << dry.out;
  EXPECT_FALSE(fileExists(file("db/dupes.sdb")));
  EXPECT_FALSE(fileExists(file("db/dupes.hpl")));
  EXPECT_TRUE(listDir(file("tmp")).empty());
}

TEST_F(DryRunE2eTest, TellsWhatBecomesOfBundles) {
  if (!testsupport::canMakeZip()) GTEST_SKIP() << "zip is not installed";
  config(false);
  writeFile(file("varok.cfg"), readFile(file("varok.cfg")) + "Unpack\n");
  testsupport::BundleMembers members = {
      {"00000001.pkt", testsupport::asText(packetOf({numberedEcho(1)}).bytes())}};
  ASSERT_TRUE(testsupport::makeBundle("zip -q -X", in("0000abcd.mo0"), file("stage"), members));
  fs::remove_all(file("stage"));
  writeFile(in("0000abcd.tu0"), "no archive at all");
  auto before = snapshot(tmp.path(), "varok.log");
  RunResult dry = run({"--dry-run"});
  EXPECT_EQ(0, dry.status) << dry.out;
  EXPECT_EQ(before, snapshot(tmp.path(), "varok.log"));
  std::vector<std::string> expected = {
      "Dry run: what a run would do is told here, and nothing is changed",
      "Would unpack bundle " + in("0000abcd.mo0") +
          " (ZIP); the packets in it are not checked by a dry run",
      "Would move bundle " + in("0000abcd.tu0") + " to " + file("bad") +
          ": not a bundle of a known archive type"};
  EXPECT_EQ(expected, wouldLines(dry.out));
}

TEST_F(DryRunE2eTest, CheckConfigListsEveryProblemAndTouchesNothing) {
  writeFile(file("varok.cfg"),
            "; a node that was typed in a hurry\n"
            "Adress 2:345/678\n"
            "PktDir\t" +
                file("in") +
                "\n"
                "PktDir " +
                file("missing") +
                "\n"
                "Log " +
                file("varok.log") +
                " ; the main log\n"
                "DupeBase " +
                file("nodir/dupes") +
                "\n"
                "Bad /proc\n"
                "AutoUpdate yes\n"
                "PktTo 2:345/678\n");
  std::string cfg = lower(file("varok.cfg"));
  // The probes of the directories change their modification times; no file changes.
  auto before = snapshot(tmp.path(), "", false);
  RunResult r = run({"--check-config"});
  EXPECT_EQ(1, r.status);
  std::string expected =
      "Reading configuration from " + cfg + "\n" + cfg +
      ":2: Unknown keyword `Adress`: the line is ignored\n" + cfg +
      ":3: Tab after `PktDir`: the line is ignored (a blank must follow the keyword)\n" + cfg +
      ":5: Value of `Log` holds `;` (a comment after a value is part of it): " + file("varok.log") +
      " ; the main log\n" + cfg + ":8: `AutoUpdate` takes no value: the line is ignored\n" +
      "Cannot write in the Bad directory /proc: No such file or directory\n" + "Incorrect PktDir " +
      lower(file("missing")) + "\n" + "DupeArea not defined\n" + "Incorrect PktFrom address\n" +
      "Error creating db file " + file("nodir/dupes") + ": no directory " + file("nodir") + "\n" +
      "9 problems found\n";
  EXPECT_EQ(expected, r.out);
  EXPECT_EQ(before, snapshot(tmp.path(), "", false));

  // Put right, the same configuration is fine, and still nothing is written.
  config(false);
  before = snapshot(tmp.path(), "", false);
  r = run({"--check-config"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Reading configuration from " + cfg + "\nNo problem found: the configuration is fine\n",
            r.out);
  EXPECT_EQ(before, snapshot(tmp.path(), "", false));

  // Options the program ignores count too; a log name that is a directory is found.
  makeDir(file("varok.log"));
  r = run({"--check-config", "-x"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Unknown option `x` ignored\nReading configuration from " + cfg +
                "\nError opening log-file " + file("varok.log") + ": " + file("varok.log") +
                " is no plain file\n2 problems found\n",
            r.out);

  // Without its file nothing else can be told.
  fs::remove(file("varok.cfg"));
  r = run({"--check-config", "-q"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
}

}  // namespace
