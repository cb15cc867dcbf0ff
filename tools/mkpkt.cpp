// mkpkt: writes FidoNet packets (type 2+ or plain type 2) for the demo, the benchmark and the
// fuzz seeds.
//
//   mkpkt [options] OUT.pkt            one packet, its messages described on standard input
//   mkpkt --inbound DIR [options]      a generated inbound of many packets, a share of whose
//                                      messages are copies of earlier ones (dupes)
//   mkpkt --dump FILE...               shows the messages of packets as text
//
// A message description is a block of "key value" lines, blocks separated by a line "---":
//
//   area TEST.ECHO                 echomail of this area (no area: netmail)
//   msgid 2:5020/1 0000002a        the MSGID control line
//   from Ann Example               sender, recipient, subject, date text
//   to All
//   subject Greetings
//   date 01 Jan 02  12:00:00
//   kludge PID: mkpkt              a further control line (repeatable)
//   body Hello.                    one line of the message's own text (repeatable)
//   seenby 5020/1 2                a SEEN-BY line (repeatable)
//   path 5020/1                    a PATH line (repeatable)
//
// Lines end in CR inside the packet, control lines start with 0x01, the text ends with a CR.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Addr.h"
#include "lib/coding.h"

namespace {

// Describes one message before it is turned into bytes. The sample sender, subject and date mean
// that a description may leave out what it doesn't care about. The addresses in the message's
// binary header are not held here; appendMessage takes them from PacketOptions.
struct Message {
  std::string area, msgid;
  std::string from = "Ann Example", to = "All", subject = "Greetings";
  std::string date = "01 Jan 02  12:00:00";
  std::vector<std::string> kludges, body, seenBy, path;

  // Builds the text field in wire order: AREA first, then control lines, body, SEEN-BY and PATH.
  // An empty area or msgid leaves its line out altogether, and a missing AREA line is what makes
  // the message netmail.
  std::string text() const {
    std::string t;
    if (!area.empty()) t += "AREA:" + area + "\r";
    // A hex escape takes in all the hex digits that follow it. "\x01M" is fine because M is not
    // one, but a control line beginning with A to F would need the literal split after \x01, as
    // the kludge line does by joining two strings.
    if (!msgid.empty()) t += "\x01MSGID: " + msgid + "\r";
    for (const auto& k : kludges) t += "\x01" + k + "\r";
    for (const auto& b : body) t += b + "\r";
    for (const auto& s : seenBy) t += "SEEN-BY: " + s + "\r";
    for (const auto& p : path) t += "\x01PATH: " + p + "\r";
    return t;
  }
};

// Settings shared by the packet header and the messages in it: header() uses them all but endMark,
// appendMessage the node and net numbers, and writePacket endMark. The date parts are int because
// main fills them with sscanf's %d; header() narrows them to 16 bits.
struct PacketOptions {
  zoClass::Addr from{1, 234, 56, 0};
  zoClass::Addr to{2, 345, 678, 0};
  std::string password;
  bool plainType2 = false;
  bool endMark = true;
  int version = 2;
  // Date of the header: 5 March 2002, 08:00:00 unless given.
  int year = 2002, month = 3, day = 5, hour = 8, minute = 0, second = 0;
};

// Grows the string by two bytes, for building a message from front to back. set16 overwrites bytes
// that are already there.
void put16(std::string& out, uint16_t v) {
  uint8_t b[2];
  zoClass::putU16(b, v);
  out.append(reinterpret_cast<const char*>(b), 2);
}

// The string must already hold offset + 2 bytes; nothing here checks that or extends it.
void set16(std::string& out, size_t offset, uint16_t v) {
  zoClass::putU16(reinterpret_cast<uint8_t*>(&out[offset]), v);
}

// Starts from 58 zero bytes and fills in fields by offset, so whatever is not set stays zero. A
// plain type 2 header therefore has zeros from byte 38 on, and carries zones but no points.
std::string header(const PacketOptions& o) {
  std::string h(58, '\0');
  set16(h, 0, o.from.node);
  set16(h, 2, o.to.node);
  set16(h, 4, static_cast<uint16_t>(o.year));
  // Months count from 0 in the header, so March, given as 3, is stored as 2.
  set16(h, 6, static_cast<uint16_t>(o.month - 1));
  set16(h, 8, static_cast<uint16_t>(o.day));
  set16(h, 10, static_cast<uint16_t>(o.hour));
  set16(h, 12, static_cast<uint16_t>(o.minute));
  set16(h, 14, static_cast<uint16_t>(o.second));
  set16(h, 18, static_cast<uint16_t>(o.version));
  set16(h, 20, o.from.net);
  set16(h, 22, o.to.net);
  h[24] = static_cast<char>(0xFE);  // no registered product code
  h[25] = 1;
  // The password field is bytes 26 to 33. A longer password is cut to eight bytes, a shorter one
  // keeps the zeros behind it.
  for (size_t i = 0; i < 8 && i < o.password.size(); ++i) h[26 + i] = o.password[i];
  set16(h, 34, o.from.zone);
  set16(h, 36, o.to.zone);
  if (!o.plainType2) {
    // The word at 40 is the one at 44 with its bytes swapped (0x0001 gives 0x0100). dump()
    // compares the two to recognise a type 2+ header, so they have to change together.
    set16(h, 40, 0x0100);
    set16(h, 44, 0x0001);
    set16(h, 46, o.from.zone);
    set16(h, 48, o.to.zone);
    set16(h, 50, o.from.point);
    set16(h, 52, o.to.point);
  }
  return h;
}

// Writes seven 16-bit words, 14 bytes, then five strings ended by NUL: date, recipient, sender,
// subject, text. dump() skips the same 14 bytes and reads the strings by position, so the order
// must match there.
void appendMessage(std::string& out, const Message& m, const PacketOptions& o) {
  put16(out, 2);
  put16(out, o.from.node);
  put16(out, o.to.node);
  put16(out, o.from.net);
  put16(out, o.to.net);
  put16(out, 0);  // attribute
  put16(out, 0);  // cost
  for (const std::string* s : {&m.date, &m.to, &m.from, &m.subject}) {
    out += *s;
    out += '\0';
  }
  out += m.text();
  out += '\0';
}

// Builds the whole packet in memory and replaces any file at the path. With no messages the result
// is 60 bytes, the header and the end mark. Without the end mark the file stops right after the
// last message's NUL.
bool writePacket(const std::string& path, const PacketOptions& o,
                 const std::vector<Message>& msgs) {
  std::string bytes = header(o);
  for (const auto& m : msgs) appendMessage(bytes, m, o);
  if (o.endMark) bytes.append(2, '\0');
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// Parses blocks into messages and appends them to out. On an unknown key it returns false with the
// line number in error; blocks finished before that line stay in out. Empty input is no error and
// gives no messages.
bool readMessages(std::istream& in, std::vector<Message>& out, std::string& error) {
  Message m;
  bool any = false;
  std::string line;
  int number = 0;
  // Stores a message only if its block had a key line, so a leading, doubled or final "---" adds
  // no empty message. The reset brings back the defaults, so nothing leaks into the next block.
  auto flush = [&] {
    if (any) out.push_back(m);
    m = Message();
    any = false;
  };
  while (std::getline(in, line)) {
    ++number;
    // Accepts descriptions with CR LF line ends; a CR left here would end up inside the packet's
    // fields.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "---") {
      flush();
      continue;
    }
    if (line.empty()) continue;
    // Splits at the first blank only, so further blanks belong to the value: "body  x" gives " x".
    // A key alone, such as "body", has an empty value, which is how a blank body line is written,
    // since empty input lines are skipped.
    size_t blank = line.find(' ');
    std::string key = line.substr(0, blank);
    std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    any = true;
    if (key == "area")
      m.area = value;
    else if (key == "msgid")
      m.msgid = value;
    else if (key == "from")
      m.from = value;
    else if (key == "to")
      m.to = value;
    else if (key == "subject")
      m.subject = value;
    else if (key == "date")
      m.date = value;
    else if (key == "kludge")
      m.kludges.push_back(value);
    else if (key == "body")
      m.body.push_back(value);
    else if (key == "seenby")
      m.seenBy.push_back(value);
    else if (key == "path")
      m.path.push_back(value);
    else {
      error = "line " + std::to_string(number) + ": unknown key '" + key + "'";
      return false;
    }
  }
  flush();
  return true;
}

// ---- A generated inbound

// A small generator of its own, so that a seed gives the same inbound everywhere.
struct Random {
  uint64_t state;
  // The +1 gives seed 0 the state 1. With a state of zero the shifts and xors in next() would
  // return zero forever.
  explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  }
  // Returns 0 to n - 1, and 0 for n = 0 instead of dividing by zero.
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// The lengths of these lists are written out as 5, 5 and 14 in newMessage; adding or removing an
// entry means changing the number there too.
const char* const kAreas[] = {"FIDO.TEST", "RU.LINUX", "SU.GENERAL", "N5020.SYSOP", "ENET.SYSOP"};
const char* const kNames[] = {"Ann Example", "Boris Sample", "Carla Muster", "Dmitri Probe",
                              "Eva Beispiel"};
const char* const kWords[] = {"packet",  "tosser", "echo", "node", "point", "mailer",  "dupe",
                              "netmail", "route",  "hub",  "link", "area",  "message", "origin"};

// Makes a message from the serial and draws from r. The serial is part of the MSGID, so new
// messages differ even when the draws agree. The order of the draws is part of the result: adding
// or moving one changes the inbound that a seed gives.
Message newMessage(Random& r, uint32_t serial, size_t bodyBytes) {
  Message m;
  m.area = kAreas[r.below(5)];
  m.from = kNames[r.below(5)];
  m.to = "All";
  char text[64];
  std::snprintf(text, sizeof text, "2:5020/%u %08x", 100 + r.below(50), serial);
  m.msgid = text;
  std::snprintf(text, sizeof text, "Message %u", serial);
  m.subject = text;
  // Serial 61 gives "06 Mar 03  13:01:01". Day 1 + serial % 28 stays within 1 to 28, which both
  // months have.
  std::snprintf(text, sizeof text, "%02u %s %02u  %02u:%02u:%02u", 1 + serial % 28,
                serial % 2 ? "Mar" : "Apr", 2 + serial % 3, serial % 24, serial % 60,
                (serial / 60) % 60);
  m.date = text;
  m.kludges.push_back("PID: mkpkt");
  std::string line;
  size_t made = 0;
  // Adds whole lines until bodyBytes is reached, counting one byte for the CR of each. A line is
  // 70 to 77 characters long, so the default 400 takes six lines. With 0 the body is just the two
  // closing lines.
  while (made < bodyBytes) {
    line.clear();
    while (line.size() < 70) {
      if (!line.empty()) line += ' ';
      line += kWords[r.below(14)];
    }
    made += line.size() + 1;
    m.body.push_back(line);
  }
  m.body.push_back("--- mkpkt");
  m.body.push_back(" * Origin: generated (2:5020/" + std::to_string(100 + serial % 50) + ")");
  m.seenBy.push_back("5020/100 101 102 103 9999");
  m.path.push_back("5020/" + std::to_string(100 + serial % 50) + " 9999");
  return m;
}

struct InboundOptions {
  std::string dir;
  int packets = 500;
  int messages = 100;
  int dupePercent = 33;
  int large = 3;
  uint64_t seed = 1;
  size_t bodyBytes = 400;
  // The serial number in the MSGID of the first new message; the others follow it. Inbounds
  // made with different seeds but the same serials share some MSGIDs (the address in them is
  // one of fifty), so inbounds meant to hold only new messages get serials of their own.
  uint32_t firstSerial = 1;
};

int writeInbound(const InboundOptions& io, const PacketOptions& po) {
  std::filesystem::create_directories(io.dir);
  Random r(io.seed);
  std::vector<Message> seen;  // every new message so far, for copies
  seen.reserve(static_cast<size_t>(io.packets) * static_cast<size_t>(io.messages));
  uint32_t serial = io.firstSerial - 1;
  long total = 0, dupes = 0;
  // The large packets are spread over the inbound; their messages are long enough to take
  // the packet past 256 KiB.
  int step = io.large > 0 ? std::max(1, io.packets / io.large) : 0;
  for (int p = 0; p < io.packets; ++p) {
    bool large = io.large > 0 && p % step == step / 2 && p / step < io.large;
    // A third of the messages are copies of earlier (short) ones, so the new ones are longer.
    size_t body =
        large ? std::max<size_t>(io.bodyBytes, 420000 / std::max(1, io.messages)) : io.bodyBytes;
    std::vector<Message> msgs;
    for (int i = 0; i < io.messages; ++i) {
      if (!seen.empty() && static_cast<int>(r.below(100)) < io.dupePercent) {
        Message copy = seen[r.below(static_cast<uint32_t>(seen.size()))];
        copy.path.back() += " " + std::to_string(r.below(900) + 100);  // another way here
        msgs.push_back(copy);
        ++dupes;
      } else {
        msgs.push_back(newMessage(r, ++serial, body));
        seen.push_back(msgs.back());
      }
      ++total;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%08X.pkt", static_cast<unsigned>(p + 1));
    if (!writePacket(io.dir + "/" + name, po, msgs)) {
      std::cerr << "mkpkt: cannot write " << io.dir << "/" << name << "\n";
      return 1;
    }
  }
  std::cout << io.packets << " packets, " << total << " messages, " << dupes << " dupes\n";
  return 0;
}

// ---- Showing a packet

std::string shown(std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  std::string out;
  for (char c : text) {
    if (c == '\r')
      out += "\n    ";
    else if (c == '\x01')
      out += "^A";
    else
      out += c;
  }
  return out;
}

// Returns 1 only when the file can't be opened. A file that is too short or breaks off is reported
// on standard output and still gives 0.
int dump(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::cerr << "mkpkt: cannot read " << path << "\n";
    return 1;
  }
  std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 58) {
    std::cout << path << ": " << b.size() << " bytes, no packet header\n";
    return 0;
  }
  auto u16 = [&](size_t at) { return zoClass::getU16(reinterpret_cast<const uint8_t*>(&b[at])); };
  // The cast drops what the shift pushes above 16 bits. When this is false, the zones are taken
  // from the old place at 34 and 36 and the points are shown as 0.
  bool plus = (u16(44) & 1) && u16(40) == static_cast<uint16_t>((u16(44) << 8) | (u16(44) >> 8));
  std::cout << path << ": " << b.size() << " bytes, from " << (plus ? u16(46) : u16(34)) << ":"
            << u16(20) << "/" << u16(0) << "." << (plus ? u16(50) : 0) << " to "
            << (plus ? u16(48) : u16(36)) << ":" << u16(22) << "/" << u16(2) << "."
            << (plus ? u16(52) : 0) << "\n";
  size_t pos = 58;
  int n = 0;
  while (pos + 14 <= b.size() && u16(pos) == 2) {
    pos += 14;
    std::string field[5];
    for (auto& s : field) {
      size_t end = b.find('\0', pos);
      if (end == std::string::npos) end = b.size();
      s = b.substr(pos, end - pos);
      pos = end + 1;
    }
    std::cout << "  #" << ++n << " from " << field[2] << " to " << field[1] << ", " << field[0]
              << ", subject " << field[3] << "\n    " << shown(field[4]) << "\n";
  }
  // The size is tested first, so that u16 doesn't read beyond the data. A packet made with -n ends
  // up here, as does a message type other than 2. Bytes behind a proper end mark are not looked
  // at.
  if (pos + 2 > b.size() || u16(pos) != 0)
    std::cout << "  (the message stream breaks off at byte " << pos << ")\n";
  return 0;
}

void usage() {
  std::cerr
      << "usage: mkpkt [-f ADDR] [-t ADDR] [-p PASSWORD] [-2] [-n] [-V VERSION]\n"
         "             [-D 'YYYY-MM-DD HH:MM:SS'] [-i FILE] OUT.pkt\n"
         "       mkpkt --inbound DIR [--packets N] [--messages N] [--dupes PERCENT]\n"
         "             [--large N] [--body BYTES] [--seed N] [--first SERIAL] [-f ADDR]\n"
         "             [-t ADDR]\n"
         "       mkpkt --dump FILE...\n"
         "  -f, -t  origin and destination (default 1:234/56 -> 2:345/678)\n"
         "  -2      plain type 2 header       -n  no end mark\n"
         "  -V      header version (2)        -i  message descriptions from FILE, not stdin\n";
}

}  // namespace

int main(int argc, char** argv) {
  PacketOptions po;
  InboundOptions io;
  std::string input, out;
  bool inbound = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-f")
      po.from.parse(value().c_str());
    else if (a == "-t")
      po.to.parse(value().c_str());
    else if (a == "-p")
      po.password = value();
    else if (a == "-2")
      po.plainType2 = true;
    else if (a == "-n")
      po.endMark = false;
    else if (a == "-V")
      po.version = std::atoi(value().c_str());
    else if (a == "-i")
      input = value();
    else if (a == "-D") {
      std::string d = value();
      if (std::sscanf(d.c_str(), "%d-%d-%d %d:%d:%d", &po.year, &po.month, &po.day, &po.hour,
                      &po.minute, &po.second) < 3) {
        std::cerr << "mkpkt: bad date '" << d << "'\n";
        return 2;
      }
    } else if (a == "--inbound") {
      inbound = true;
      io.dir = value();
    } else if (a == "--dump") {
      int rc = 0;
      for (++i; i < argc; ++i) rc |= dump(argv[i]);
      return rc;
    } else if (a == "--packets")
      io.packets = std::atoi(value().c_str());
    else if (a == "--messages")
      io.messages = std::atoi(value().c_str());
    else if (a == "--dupes")
      io.dupePercent = std::atoi(value().c_str());
    else if (a == "--large")
      io.large = std::atoi(value().c_str());
    else if (a == "--body")
      io.bodyBytes = static_cast<size_t>(std::atol(value().c_str()));
    else if (a == "--seed")
      io.seed = std::strtoull(value().c_str(), nullptr, 10);
    else if (a == "--first")
      io.firstSerial =
          static_cast<uint32_t>(std::max(1ul, std::strtoul(value().c_str(), nullptr, 10)));
    else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "mkpkt: unknown option " << a << "\n";
      usage();
      return 2;
    } else {
      out = a;
    }
  }
  if (inbound) return writeInbound(io, po);
  if (out.empty()) {
    usage();
    return 2;
  }
  std::vector<Message> msgs;
  std::string error;
  bool ok;
  if (input.empty()) {
    ok = readMessages(std::cin, msgs, error);
  } else {
    std::ifstream f(input);
    if (!f) {
      std::cerr << "mkpkt: cannot read " << input << "\n";
      return 1;
    }
    ok = readMessages(f, msgs, error);
  }
  if (!ok) {
    std::cerr << "mkpkt: " << error << "\n";
    return 2;
  }
  if (!writePacket(out, po, msgs)) {
    std::cerr << "mkpkt: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}
