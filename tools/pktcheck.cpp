// pktcheck: reads packets with the program's own packet reader and tells whether each one is
// whole, and what messages it holds. Used by tools/faultinject.sh to compare an inbound after
// runs that were killed with the inbound as it arrived.
//
//   pktcheck [--ids] [--skip-area TAG] [--texts-of TAG] FILE...
//   pktcheck --msg [--texts] FILE...
//
// A packet is whole when its header has version 2 and its message stream ends with the end
// mark as the file's last two bytes. Every packet that is not whole is named on standard
// error ("pktcheck: FILE: ...") and makes the exit status 1.
//
// With --ids, one line per message goes to standard output, its identity: for echomail the area
// tag, the MSGID line, sender, recipient, subject and date (what stays the same when the message
// comes again another way, with another PATH); for netmail sender, recipient, subject, date and
// a checksum of the whole text. Bytes outside printable ASCII are shown as \xNN, so that every
// identity is one line. Messages of the areas given with --skip-area (the dupe reports) are
// left out.
//
// With --texts-of, the whole text of every message of that area goes to standard output, one
// line each, shown as the identities are (the dupe reports, whose texts tell what was known of
// the first copy). With --msg --texts, the text of every stored message.
//
// With --msg the files are stored messages (N.msg): whole when the 190-byte header names a
// sender and the text after it holds one NUL, its last byte.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "db/crc32.h"
#include "lib/zoExcept.h"
#include "packet/PacketHeader.h"
#include "packet/pMsg.h"
#include "packet/pktFile.h"

namespace {

using GrandVarok::pktFile;
using GrandVarok::pMsg;

std::string shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '|') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// The MSGID control line of a text (it follows the AREA line), without its 0x01 and CR, or "".
std::string msgidLine(const std::string& text) {
  size_t at = text.find("\r\x01MSGID:");
  if (at == std::string::npos) return "";
  at += 2;
  size_t end = text.find('\r', at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string identity(const pMsg& m) {
  const std::string& text = m.text.str();
  std::string id;
  if (m.isEchomail()) {
    id = "E|" + shown(m.areaTag()) + "|" + shown(msgidLine(text));
  } else {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X",
                  zoClass::crc32(text.data(), static_cast<long>(text.size()), 0xFFFFFFFF));
    id = std::string("N|") + crc;
  }
  return id + "|" + shown(m.from.str()) + "|" + shown(m.to.str()) + "|" + shown(m.subject.str()) +
         "|" + shown(m.date.str());
}

struct Shown {
  bool ids = false;
  std::set<std::string> skip;  // areas whose identities are left out
  std::string textsOf;         // the area whose texts are shown
  bool texts = false;          // the texts of stored messages
};

// Checks one packet; prints its identities and texts when asked. Returns false when it is not
// whole.
bool check(const char* path, const Shown& shownHow) {
  try {
    pktFile packet(path);
    if (packet.inputSize() < static_cast<long>(GrandVarok::kPacketHeaderSize) + 2) {
      std::fprintf(stderr, "pktcheck: %s: %ld bytes, too short for a packet\n", path,
                   packet.inputSize());
      return false;
    }
    GrandVarok::PacketHeader header = GrandVarok::readPacketHeader(packet);
    GrandVarok::checkHeader(header);
    std::vector<std::string> found;
    for (;;) {
      long start = packet.tell();
      pMsg msg(packet, header);
      if (msg.status == pMsg::Status::kMessage) {
        bool echo = msg.isEchomail();
        if (shownHow.ids && !(echo && shownHow.skip.count(msg.areaTag())))
          found.push_back(identity(msg));
        if (echo && !shownHow.textsOf.empty() && msg.areaTag() == shownHow.textsOf)
          found.push_back(shown(msg.text.str()));
        continue;
      }
      if (msg.status == pMsg::Status::kBroken) {
        std::fprintf(stderr, "pktcheck: %s: the message stream breaks off at byte %ld\n", path,
                     start);
        return false;
      }
      if (start + 2 != packet.inputSize()) {
        std::fprintf(stderr,
                     "pktcheck: %s: the end mark at byte %ld is not the end of the file "
                     "(%ld bytes)\n",
                     path, start, packet.inputSize());
        return false;
      }
      break;
    }
    for (const auto& line : found) std::printf("%s\n", line.c_str());
    return true;
  } catch (const zoClass::zoExcept& e) {
    std::fprintf(stderr, "pktcheck: %s: %s\n", path, e.what());
    return false;
  }
}

// Checks one stored message, printing its text when asked. Returns false when it is not whole.
bool checkStoredMessage(const char* path, bool texts) {
  constexpr long kHeader = 190;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "pktcheck: %s: cannot open\n", path);
    return false;
  }
  std::string data;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
  std::fclose(f);
  const char* why = nullptr;
  if (static_cast<long>(data.size()) <= kHeader)
    why = "too short for a stored message";
  else if (data[0] == '\0')
    why = "the header names no sender";
  else if (data.find('\0', kHeader) != data.size() - 1)
    why = "the text does not end with its only NUL";
  if (why == nullptr) {
    if (texts) std::printf("%s\n", shown(data.substr(kHeader, data.size() - kHeader - 1)).c_str());
    return true;
  }
  std::fprintf(stderr, "pktcheck: %s: %zu bytes, %s\n", path, data.size(), why);
  return false;
}

void usage() {
  std::fprintf(stderr,
               "usage: pktcheck [--ids] [--skip-area TAG]... [--texts-of TAG] FILE...\n"
               "       pktcheck --msg [--texts] FILE...\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool storedMessages = false;
  Shown how;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ids") == 0) {
      how.ids = true;
    } else if (std::strcmp(argv[i], "--msg") == 0) {
      storedMessages = true;
    } else if (std::strcmp(argv[i], "--texts") == 0) {
      how.texts = true;
    } else if (std::strcmp(argv[i], "--skip-area") == 0 && i + 1 < argc) {
      how.skip.insert(argv[++i]);
    } else if (std::strcmp(argv[i], "--texts-of") == 0 && i + 1 < argc) {
      how.textsOf = argv[++i];
    } else if (argv[i][0] == '-') {
      usage();
      return 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  bool whole = true;
  for (const char* f : files)
    whole = (storedMessages ? checkStoredMessage(f, how.texts) : check(f, how)) && whole;
  std::fflush(stdout);
  return whole ? 0 : 1;
}
