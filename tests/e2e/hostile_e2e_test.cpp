// Files that are not what they should be: packets, databases, the statistics file, the
// configuration, the log and the journal cut short, huge (sparse), a FIFO, a directory, a
// dangling or a plain symbolic link, read-only. Every case ends in time with a clear message
// (or does its job), and nothing that was there is lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/Str.h"
#include "lib/zoExcept.h"
#include "support/PacketBuilder.h"
#include "support/PacketTestUtil.h"
#include "support/RunProgram.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::PacketBuilder;
using testsupport::PktMsg;
using testsupport::readBytes;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::writeFile;

namespace {

PktMsg echo(int n) {
  return PktMsg{.areaTag = "TEST.ECHO",
                .subject = "Message " + std::to_string(n),
                .msgid = zoClass::formatText(32, "1:234/56 %08x", static_cast<unsigned>(n)),
                .path = {"234/56"}};
}

std::string lower(std::string s) {
  zoClass::lowerAZ(s);
  return s;
}

void sh(const std::string& command) { ASSERT_EQ(testsupport::runCommand(command), 0) << command; }

class HostileE2eTest : public testsupport::TempDirTest {
 protected:
  std::string in = file("in");
  std::string cfg = file("varok.cfg");
  std::string log = file("varok.log");
  std::string msgDb = file("dupes");
  std::string pktDb = file("dupes.pdb");
  std::string statFile = file("dupes.sdb");
  std::string journal = file("dupes.jnl");
  std::string packet = file(testsupport::native("in/00000001.pkt"));
  // A packet with a new message, a second copy of it (cut) and netmail.
  Bytes packetBytes = PacketBuilder().add(echo(1)).add(echo(1)).add(PktMsg{}).bytes();
  Bytes handledBytes = PacketBuilder().add(echo(1)).add(PktMsg{}).bytes();

  std::string configText() const {
    return "PktDir " + in + "\nDupeArea DUPES\nPktFrom 2:345/678\nPktTo 2:345/678\nLog " + log +
           "\nDupeBase " + msgDb + "\n";
  }

  // A fresh state: databases and statistics of an earlier run, the packet in the inbound.
  void fresh() {
    for (const auto& name : testsupport::listDir(tmp.path())) fs::remove_all(file(name));
    testsupport::makeDir(in);
    writeFile(cfg, configText());
    ASSERT_EQ(testsupport::runProgram({"-q", "-c", cfg}).status, 0);
    writeFile(packet, packetBytes);
  }

  RunResult run(const std::vector<std::string>& options, const std::string& config) {
    RunOptions o;
    o.cwd = tmp.path();
    o.timeoutSeconds = 30;  // a run that hangs is killed and fails its case
    std::vector<std::string> args = options;
    args.push_back("-c");
    args.push_back(config);
    return testsupport::runProgram(args, o);
  }

  // The packet was handled: its second copy is cut.
  void expectHandled() { EXPECT_EQ(readBytes(packet), handledBytes); }
  // The packet is as it came.
  void expectUntouched() { EXPECT_EQ(readBytes(packet), packetBytes); }
};

TEST_F(HostileE2eTest, EveryCaseEndsWithAClearMessageAndLosesNothing) {
  // An error line with its cause: the file and the reason.
  auto caused = [](const std::string& error, const std::string& file, const std::string& why) {
    return error + "    " + file + ": " + why + "\n";
  };
  const std::string dbError = "Runtime error: Error creating db file\n";
  auto formatError = [&](const std::string& what, const std::string& bytes) {
    return caused("Runtime error: Invalid format of the db file\n", msgDb,
                  "not a database of this format: " + what +
                      " (AutoUpdate in the configuration replaces such a file by an empty "
                      "database, and what its " +
                      bytes + " bytes remember is lost)");
  };
  const std::string logError = "Runtime error: Error opening log-file " + log + "\n";
  std::string cfgFifo = file("fifo.cfg");
  Bytes db;  // the message database as the earlier run left it
  struct Row {
    const char* name;
    std::function<void()> setup;
    std::string out;
    int status;
    std::function<void()> check;
    std::vector<std::string> options = {"-q"};
    std::string config = "";   // another configuration file than the usual one
    bool permissions = false;  // the case relies on permission bits, which root ignores
    bool fifoOrLink = false;   // the case needs a FIFO or a symbolic link, which wine cannot make
  } rows[] = {
      // The configuration.
      {"configuration is a FIFO",
       [&] { sh("mkfifo '" + cfgFifo + "'"); },
       caused("Runtime error: File " + lower(cfgFifo) +
                  " error: zoExcStream: Open error: Not a regular file\n",
              cfgFifo, "not a regular file"),
       1,
       [&] { expectUntouched(); },
       {"-q"},
       cfgFifo,
       false,
       true},
      {"configuration is huge", [&] { fs::resize_file(cfg, uintmax_t(2) << 30); },
       // Where a long has 32 bits (NT), its position cannot even be told.
       caused("Runtime error: File " + lower(cfg) + " error: zoExcStream: " +
                  (sizeof(long) < 8 ? "Tell" : "Read") + " error: File too large\n",
              cfg, "File too large"),
       1, [&] { expectUntouched(); }},
      {"configuration is a dangling symlink",
       [&] {
         fs::remove(cfg);
         fs::create_symlink(file("nowhere.cfg"), cfg);
       },
       caused("Runtime error: File " + lower(cfg) +
                  " error: zoExcStream: Open error: No such file or directory\n",
              cfg, "No such file or directory"),
       1,
       [&] { expectUntouched(); },
       {"-q"},
       "",
       false,
       true},
      {"configuration cut after its last value, read-only, through a symlink",
       [&] {
         std::string text = configText();
         writeFile(file("real.cfg"), text.substr(0, text.size() - 1));
         fs::permissions(file("real.cfg"), fs::perms::owner_read);
         fs::remove(cfg);
         fs::create_symlink(file("real.cfg"), cfg);
       },
       "",
       0,
       [&] { expectHandled(); },
       {"-q"},
       "",
       false,
       true},
      // The log.
      {"log is a FIFO",
       [&] {
         fs::remove(log);
         sh("mkfifo '" + log + "'");
       },
       caused(logError, log, "not a regular file"),
       1,
       [&] { expectUntouched(); },
       {"-q"},
       "",
       false,
       true},
      {"log is a directory",
       [&] {
         fs::remove(log);
         fs::create_directory(log);
       },
       caused(logError, log, "Is a directory"), 1, [&] { expectUntouched(); }},
      {"log is huge", [&] { fs::resize_file(log, uintmax_t(4) << 30); }, "", 0,
       [&] {
         expectHandled();
         EXPECT_GT(fs::file_size(log), uintmax_t(4) << 30);
       }},
      {"log is read-only",
       [&] { fs::permissions(log, fs::perms::owner_read); },
       caused(logError, log, "Permission denied"),
       1,
       [&] { expectUntouched(); },
       {"-q"},
       "",
       true},
      // The databases.
      {"message database cut short",
       [&] {
         fs::resize_file(msgDb, 5000);
         db = readBytes(msgDb);
       },
       formatError("its index is cut short", "5000"), 1,
       [&] {
         expectUntouched();
         EXPECT_EQ(readBytes(msgDb), db);
       }},
      {"message database is huge",
       [&] {
         fs::remove(msgDb);
         writeFile(msgDb, "");
         fs::resize_file(msgDb, uintmax_t(3) << 30);
       },
       // NT's streams cannot reach past 2 GiB, so there the file cannot even be read.
       formatError(testsupport::kOnNt ? "it cannot be read"
                                      : "it does not begin with the header of a database",
                   "3221225472"),
       1,
       [&] {
         expectUntouched();
         EXPECT_EQ(fs::file_size(msgDb), uintmax_t(3) << 30);
       }},
      {"message database is a FIFO",
       [&] {
         fs::remove(msgDb);
         sh("mkfifo '" + msgDb + "'");
       },
       caused(dbError, msgDb, "not a regular file"),
       1,
       [&] { expectUntouched(); },
       {"-q"},
       "",
       false,
       true},
      {"message database is a directory",
       [&] {
         fs::remove(msgDb);
         fs::create_directory(msgDb);
       },
       caused(dbError, msgDb, "Is a directory"), 1, [&] { expectUntouched(); }},
      {"message database is read-only",
       [&] {
         db = readBytes(msgDb);
         fs::permissions(msgDb, fs::perms::owner_read);
       },
       caused(dbError, msgDb, "Permission denied"),
       1,
       [&] {
         expectUntouched();
         EXPECT_EQ(readBytes(msgDb), db);
       },
       {"-q"},
       "",
       true},
      {"packet database is a dangling symlink into a missing directory",
       [&] {
         fs::remove(pktDb);
         fs::create_symlink(file("gone/dupes.pdb"), pktDb);
       },
       caused(dbError, pktDb, "No such file or directory"),
       1,
       [&] { expectUntouched(); },
       {"-q"},
       "",
       false,
       true},
      // The statistics file: its errors never spoil a run.
      {"statistics file is a FIFO, with -S",
       [&] {
         fs::remove(statFile);
         sh("mkfifo '" + statFile + "'");
       },
       "",
       0,
       [&] { expectUntouched(); },
       {"-q", "-S"},
       "",
       false,
       true},
      {"statistics file is a directory",
       [&] {
         fs::remove(statFile);
         fs::create_directory(statFile);
       },
       "", 0, [&] { expectHandled(); }},
      {"statistics file cut short", [&] { fs::resize_file(statFile, 10); }, "", 0,
       [&] {
         expectHandled();
         EXPECT_EQ(fs::file_size(statFile), 36u);  // a whole record again
       }},
      // Packets.
      {"packet cut in its header",
       [&] {
         packetBytes.resize(10);
         writeFile(packet, packetBytes);
       },
       "Error while handle " + packet +
           ":\n    Unsupported packet type (Version 0, CW 0000, CWV 0000)\n",
       2, [&] { expectUntouched(); }},
      {"packet is huge",
       [&] {
         fs::remove(packet);
         writeFile(packet, "");
         fs::resize_file(packet, uintmax_t(3) << 30);
       },
       // Where a long has 32 bits (NT), its positions cannot be read: an error all the same.
       "Error while handle " + packet + ":\n    " +
           (sizeof(long) < 8 ? "zoExcStream: Read error: File too large"
                             : "Unsupported packet type (Version 0, CW 0000, CWV 0000)") +
           "\n",
       2, [&] { EXPECT_EQ(fs::file_size(packet), uintmax_t(3) << 30); }},
      {"packet is a FIFO",
       [&] {
         fs::remove(packet);
         sh("mkfifo '" + packet + "'");
       },
       "",
       0,
       [&] { EXPECT_TRUE(fs::is_fifo(packet)); },
       {"-q"},
       "",
       false,
       true},
      {"packet is a dangling symlink",
       [&] {
         fs::remove(packet);
         fs::create_symlink(file("gone.pkt"), packet);
       },
       "",
       0,
       [&] { EXPECT_TRUE(fs::is_symlink(packet)); },
       {"-q"},
       "",
       false,
       true},
      {"packet is a symlink",
       [&] {
         fs::remove(packet);
         writeFile(file("elsewhere.pkt"), packetBytes);
         fs::create_symlink(file("elsewhere.pkt"), packet);
       },
       "",
       0,
       [&] {
         // The rewritten packet takes the link's place; what it pointed to stays as it was.
         EXPECT_FALSE(fs::is_symlink(packet));
         expectHandled();
         EXPECT_EQ(readBytes(file("elsewhere.pkt")), packetBytes);
       },
       {"-q"},
       "",
       false,
       true},
      {"packet is read-only",
       [&] { fs::permissions(packet, fs::perms::owner_read); },
       "Error while handle " + packet + ":\n    zoExcStream: Open error: Permission denied\n",
       2,
       [&] { expectUntouched(); },
       {"-q"},
       "",
       true},
      // The journal of a run that did not finish.
      {"journal is a directory", [&] { fs::create_directory(journal); },
       caused(
           "Runtime error: File " + journal + " error: zoExcStream: Open error: Is a directory\n",
           journal, "Is a directory"),
       1, [&] { expectUntouched(); }},
      {"journal holds garbage", [&] { writeFile(journal, std::string(100, 'x')); }, "", 0,
       [&] {
         expectHandled();
         EXPECT_FALSE(testsupport::fileExists(journal));
       }},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.permissions && testsupport::runningAsRoot()) {
      // Root reads and writes whatever the permission bits say: nothing to provoke.
      std::printf("[ SKIPPED  ] %s: running as root, which ignores permission bits\n", row.name);
      continue;
    }
    if (row.fifoOrLink && testsupport::kOnNt) {
      std::printf("[ SKIPPED  ] %s: wine can make neither FIFOs nor symbolic links\n", row.name);
      continue;
    }
    packetBytes = PacketBuilder().add(echo(1)).add(echo(1)).add(PktMsg{}).bytes();
    fresh();
    row.setup();
    RunResult r = run(row.options, row.config.empty() ? cfg : row.config);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    row.check();
    // Whatever was wrong, once it is put right the next run does its job.
    if (row.status == 1) {
      for (const std::string& f : {cfgFifo, log, msgDb, pktDb, statFile, journal}) {
        std::error_code ec;
        if (!fs::is_regular_file(f, ec) || f == msgDb)
          fs::remove_all(f, ec);
        else
          fs::permissions(f, fs::perms::owner_write, fs::perm_options::add, ec);
      }
      writeFile(cfg, configText());
      RunResult again = run({"-q"}, cfg);
      EXPECT_EQ(again.out, "");
      EXPECT_EQ(again.status, 0);
      expectHandled();
    }
  }
}

}  // namespace
