// Writes the seed corpus of the fuzz targets: a few real packets, configuration files, option
// word lists and databases made by the program's own classes, each in the input form of its
// fuzz target (see fuzz/*.cpp).
//
// usage: fuzzseeds OUTDIR [PACKET...]
//
// Makes OUTDIR/packet, OUTDIR/config, OUTDIR/options and OUTDIR/db. Every PACKET given (packets
// written by another tool) becomes packet seeds too.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "db/DData.h"
#include "db/PData.h"
#include "db/zoHashTable.h"
#include "lib/Addr.h"
#include "lib/coding.h"
#include "lib/zoExcept.h"

namespace {

namespace fs = std::filesystem;

// The day the fuzz target of the databases takes as today.
constexpr uint16_t kToday = 22000;

bool writeFile(const fs::path& path, const std::string& data) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

bool readFile(const fs::path& path, std::string* out) {
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  if (!f) return false;
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  std::fclose(f);
  return true;
}

void put16(std::string& s, size_t at, uint16_t v) {
  uint8_t b[2];
  zoClass::putU16(b, v);
  s[at] = static_cast<char>(b[0]);
  s[at + 1] = static_cast<char>(b[1]);
}

void add16(std::string& s, uint16_t v) {
  s.append(2, '\0');
  put16(s, s.size() - 2, v);
}

// A 58-byte header from 1:234/56 to 2:345/678 (points given), type 2+ or plain type 2.
std::string header(bool plain, uint16_t origPoint = 0, uint16_t destPoint = 0) {
  std::string h(58, '\0');
  put16(h, 0, 56);    // origin node
  put16(h, 2, 678);   // destination node
  put16(h, 4, 2002);  // year
  put16(h, 6, 0);     // month
  put16(h, 8, 1);     // day
  put16(h, 10, 12);   // hour
  put16(h, 18, 2);    // version
  put16(h, 20, 234);  // origin net
  put16(h, 22, 345);  // destination net
  h[24] = '\xfe';     // product
  h.replace(26, 8, "SECRET\0\0", 8);
  put16(h, 34, 1);  // zones, old place
  put16(h, 36, 2);
  if (plain) return h;
  put16(h, 40, 0x0100);  // capability word copy
  put16(h, 44, 0x0001);  // capability word: type 2+
  put16(h, 46, 1);
  put16(h, 48, 2);
  put16(h, 50, origPoint);
  put16(h, 52, destPoint);
  return h;
}

// Every member has an initializer, so that seeds can name only what they need.
struct Msg {
  std::string area = "";  // empty: netmail
  std::string msgid = "";
  std::string from = "Ann Example";
  std::string to = "All";
  std::string subject = "Greetings";
  std::string date = "01 Jan 02  12:00:00";
  std::string body = "Hello.\r";
  std::vector<std::string> seenBy = {};
  std::vector<std::string> path = {};
  uint16_t type = 2;

  std::string text() const {
    std::string t;
    if (!area.empty()) t += "AREA:" + area + "\r";
    if (!msgid.empty()) t += "\x01MSGID: " + msgid + "\r";
    t += "\x01PID: fuzzseeds\r";
    t += body;
    for (const auto& s : seenBy) t += "SEEN-BY: " + s + "\r";
    for (const auto& p : path) t += "\x01PATH: " + p + "\r";
    return t;
  }
  std::string bytes() const {
    std::string b;
    add16(b, type);
    add16(b, 56);   // origin node
    add16(b, 678);  // destination node
    add16(b, 234);  // origin net
    add16(b, 345);  // destination net
    add16(b, 0);    // attribute
    add16(b, 0);    // cost
    for (const std::string* s : {&date, &to, &from, &subject}) b += *s + '\0';
    b += text() + '\0';
    return b;
  }
};

std::string packet(const std::string& head, const std::vector<Msg>& msgs, bool endMark = true) {
  std::string p = head;
  for (const Msg& m : msgs) p += m.bytes();
  if (endMark) p.append(2, '\0');
  return p;
}

class Seeds {
 public:
  explicit Seeds(fs::path dir) : dir_(std::move(dir)) {}
  void add(const std::string& name, const std::string& bytes) {
    if (!writeFile(dir_ / name, bytes)) {
      std::fprintf(stderr, "fuzzseeds: cannot write %s\n", (dir_ / name).string().c_str());
      ok_ = false;
    }
  }
  bool ok() const { return ok_; }

 private:
  fs::path dir_;
  bool ok_ = true;
};

// A packet as seeds of the packet target: read in memory, with the destination check, and
// streamed with zeros behind it. With large, its messages are also streamed behind a large
// message: at the end of the packet, and across the end of the first stream buffer (these are
// slow to read, so only a few seeds have them).
void addPacket(Seeds& seeds, const std::string& name, const std::string& pkt, bool large = false) {
  seeds.add(name + "-memory", std::string(1, '\x00') + pkt);
  seeds.add(name + "-dest", std::string(1, '\x10') + pkt);
  seeds.add(name + "-stream", std::string(1, '\x03') + pkt);
  if (!large) return;
  seeds.add(name + "-end", std::string(1, '\xcb') + pkt);
  seeds.add(name + "-across", std::string(1, '\x0f') + pkt);
}

void packetSeeds(Seeds& seeds, const std::vector<std::string>& foreign) {
  Msg first{.area = "TEST.ECHO",
            .msgid = "1:234/56 1a2b3c4d",
            .seenBy = {"234/56 78", "345/678"},
            .path = {"234/56"}};
  Msg second{.area = "TEST.ECHO",
             .msgid = "1:234/56 1a2b3c4e",
             .subject = "Re: Greetings",
             .body = "Hello again.\rHow are you?\r",
             .seenBy = {"234/56"},
             .path = {"234/56 78", "345/1"}};
  Msg other{.area = "OTHER", .from = "Bob Example", .body = "No MSGID here.\r", .path = {"234/56"}};
  Msg netmail{.msgid = "1:234/56 00000001", .to = "Sysop", .subject = "Netmail"};
  Msg oddSerial{.area = "TEST.ECHO", .msgid = "1:234/56 1a2b3c4", .subject = "Odd serial"};
  Msg longKey{.area = std::string(300, 'A'),
              .msgid = "1:234/56@fidonet " + std::string(12, 'f'),
              .subject = std::string(900, 's')};
  Msg pathNotAtLineStart{
      .area = "TEST.ECHO", .msgid = "2:5020/1 abcdef01", .body = "Text \x01PATH: 1/1\r"};

  addPacket(seeds, "echo", packet(header(false), {first, second, netmail, other}));
  addPacket(seeds, "dupes", packet(header(false), {first, other, first, second, first}), true);
  addPacket(seeds, "plain2", packet(header(true), {first, netmail, second}));
  addPacket(seeds, "points", packet(header(false, 3, 1), {other, oddSerial}));
  addPacket(seeds, "empty", packet(header(false), {}));
  addPacket(seeds, "keys", packet(header(false), {longKey, pathNotAtLineStart, first}));
  addPacket(seeds, "noendmark", packet(header(false), {first, second}, false), true);
  Msg foreignType = other;
  foreignType.type = 3;
  addPacket(seeds, "broken", packet(header(false), {first, second, foreignType, other}), true);
  std::string cut = packet(header(false), {first, second});
  addPacket(seeds, "shorttext", cut.substr(0, cut.size() - 20));
  std::string wrongVersion = packet(header(false), {first});
  put16(wrongVersion, 18, 3);
  addPacket(seeds, "version3", wrongVersion);

  int n = 0;
  for (const std::string& file : foreign) {
    std::string bytes;
    if (!readFile(file, &bytes)) {
      std::fprintf(stderr, "fuzzseeds: cannot read %s\n", file.c_str());
      continue;
    }
    addPacket(seeds, "foreign" + std::to_string(++n), bytes);
  }
}

void configSeeds(Seeds& seeds) {
  seeds.add("full",
            "; Varok configuration\r\n"
            "PktDir /\r\n"
            "PktDir /tmp/\r\n"
            "Bad /tmp\r\n"
            "DupeArea BAD.DUPES\r\n"
            "DupeBase /var/lib/varok/dupes\r\n"
            "Log /var/log/varok.log ; main log\r\n"
            "PktTo 2:345/678\r\n"
            "PktFrom 2:345/678.1\r\n"
            "Address 2:345/678 2:345/678.9\t345/1\r\n"
            "AutoUpdate\r\n"
            "AutoClean 30\r\n");
  seeds.add("msgarea", "MsgArea /tmp\nPktDir /nowhere\nAddress 1:2/3\n");
  seeds.add("missing", "pktdir  /does/not/exist\nDUPEAREA D\n");
  seeds.add("relative", "PktDir .\nPktDir ..\nDupeArea DUPES\nPktTo 2:1/1\nPktFrom junk\n");
  seeds.add("oddities",
            "PktDir\t/tmp\nPktDir\nAutoUpdate yes\nAutoClean -5\nAutoClean 99999999999999999999\n"
            "Address foo 0:0/0 65536:65536/65536.65536\nLog\n   ;comment\n\x01\xff garbage\n");
  seeds.add("empty", "");
}

// The first piece is VAROKOPT, the others the arguments, separated by zero bytes.
std::string words(const std::vector<std::string>& pieces) {
  std::string s;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) s += '\0';
    s += pieces[i];
  }
  return s;
}

void optionSeeds(Seeds& seeds) {
  seeds.add("flags", words({"", "-qi", "-SR", "-prfkth", "--info", "--quiet"}));
  seeds.add("env", words({"-c a.cfg --clean 30", "-c", "b c.cfg", "--nopkt"}));
  seeds.add("clusters", words({"", "-cfoo.cfg", "/tmp", "//cfg", "x.cfg", "--", "-", "foo"}));
  seeds.add("clean",
            words({"\"quoted word\" --clean", "--clean", "--info", "--clean", "-5", "--clean"}));
  seeds.add("help", words({"", "-q", "--help", "-i"}));
  seeds.add("version", words({"", "--ver"}));
  seeds.add("url", words({"--url"}));
  seeds.add("unknown", words({"", "--Help", "-z", "--killpth", "--killpkt", "--noren", "--pktinf",
                              "--nokill", "-?"}));
}

template <class T>
using Table = zoClass::zoHashTable<uint32_t, T>;

GrandVarok::DData message(uint32_t i) {
  GrandVarok::DData d(i * 2654435761u, 0x1a2b3c00u + i);
  d.seenDay = static_cast<uint16_t>(kToday - static_cast<int32_t>(i % 5) * 10);
  if (i % 3 != 0) d.path = ("234/56 345/" + std::to_string(i)).c_str();
  d.source = zoClass::Addr(2, 234, static_cast<uint16_t>(56 + i));
  return d;
}

GrandVarok::PData packetRecord(uint32_t i) {
  GrandVarok::PData p(0x9e3779b9u * (i + 1), 1000 + i);
  p.seenDay = static_cast<uint16_t>(kToday - static_cast<int32_t>(i) * 7);
  std::string h = header(i % 2 == 1);
  for (size_t k = 0; k < p.header.size(); ++k) p.header[k] = static_cast<uint8_t>(h[k]);
  p.header[0] = static_cast<uint8_t>(i);
  return p;
}

// Makes a database in a work file with the table itself and returns its bytes.
template <class T, class Make>
bool makeDb(const fs::path& file, int32_t size, uint32_t records, int how, Make make,
            std::string* out) {
  std::error_code ec;
  fs::remove(file, ec);
  try {
    Table<T> table(file.string().c_str(), size, 8, kToday);
    for (uint32_t i = 0; i < records; ++i) table.insert(make(i));
    if (how == 1) table.pack(15);
    if (how != 2) table.writeBack();
  } catch (const zoClass::zoExcept& e) {
    std::fprintf(stderr, "fuzzseeds: database %s: %s\n", file.string().c_str(), e.what());
    return false;
  }
  bool ok = readFile(file, out);
  if (how == 2) {
    // As left by a run that was killed: the header still says the index was never written.
    ok = ok && out->size() >= 10;
    if (ok) out->replace(6, 4, "\xff\xff\xff\x7f", 4);
  }
  fs::remove(file, ec);
  return ok;
}

void dbSeeds(Seeds& seeds, const fs::path& work) {
  struct Row {
    const char* name;
    bool packets;
    int32_t size;
    uint32_t records;
    int how;  // 0 written back, 1 packed, 2 never written back
    char days;
  } rows[] = {
      {"messages", false, 16, 10, 0, 30},        {"messages-grown", false, 4, 9, 0, 0},
      {"messages-packed", false, 16, 10, 1, 15}, {"messages-open", false, 8, 3, 2, 30},
      {"messages-empty", false, 4, 0, 0, -1},    {"packets", true, 16, 6, 0, 20},
      {"packets-packed", true, 8, 6, 1, 10},
  };
  for (const Row& row : rows) {
    std::string bytes;
    bool ok = row.packets ? makeDb<GrandVarok::PData>(work / "seed.pdb", row.size, row.records,
                                                      row.how, packetRecord, &bytes)
                          : makeDb<GrandVarok::DData>(work / "seed.db", row.size, row.records,
                                                      row.how, message, &bytes);
    if (!ok) continue;
    seeds.add(row.name, std::string(1, row.packets ? '\x01' : '\x00') + row.days + bytes);
  }
  seeds.add("no-file", std::string("\x00\x05", 2));
  seeds.add("foreign", std::string("\x00\x05", 2) + "T203 not a database");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzzseeds OUTDIR [PACKET...]\n");
    return 2;
  }
  fs::path out = argv[1];
  std::error_code ec;
  for (const char* sub : {"packet", "config", "options", "db", "work"}) {
    fs::create_directories(out / sub, ec);
    if (ec) {
      std::fprintf(stderr, "fuzzseeds: cannot make %s\n", (out / sub).string().c_str());
      return 1;
    }
  }
  std::vector<std::string> foreign(argv + 2, argv + argc);
  Seeds packets(out / "packet"), configs(out / "config"), options(out / "options"), dbs(out / "db");
  packetSeeds(packets, foreign);
  configSeeds(configs);
  optionSeeds(options);
  dbSeeds(dbs, out / "work");
  fs::remove_all(out / "work", ec);
  return packets.ok() && configs.ok() && options.ok() && dbs.ok() ? 0 : 1;
}
