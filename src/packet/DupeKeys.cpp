#include "packet/DupeKeys.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "db/DbFormat.h"
#include "db/crc32.h"
#include "lib/Str.h"
#include "packet/pMsg.h"
#include "packet/pktFile.h"

namespace GrandVarok {

namespace {

constexpr char kMsgid[] = "\r\x01MSGID: ";
constexpr char kMsgidAfterCr[] = "\x01MSGID: ";
constexpr char kPath[] = "\x01PATH: ";
constexpr char kMorePath[] = "\r\x01PATH: ";  // a further PATH line
constexpr char kMorePathAfterCr[] = "\x01PATH: ";
constexpr size_t kMorePathLength = sizeof kMorePath - 1;
constexpr char kSeenBy[] = "\rSEEN";

// The first occurrence at or after from of a carriage return followed by pattern, which
// starts with 0x01. Found through the 0x01, which is rare in a text, rather than through the
// carriage return that ends every line.
size_t findAfterCr(std::string_view text, const char* pattern, size_t from) {
  for (size_t at = from + 1;; ++at) {
    at = text.find(pattern, at);
    if (at == std::string_view::npos) return at;
    if (text[at - 1] == '\r') return at - 1;
  }
}

uint32_t checksum(std::string_view bytes) {
  return zoClass::crc32(bytes.data(), static_cast<long>(bytes.size()), 0xFFFFFFFF);
}

// "%08lx": eight lower-case hexadecimal digits with leading zeros.
void appendHex8(std::string& out, uint32_t value) {
  static const char kDigits[] = "0123456789abcdef";
  char text[8];
  for (int i = 7; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 15];
  out.append(text, sizeof text);
}

// The words of the MSGID line and what follows it, as the library's tokenizer (StrTok) cuts
// them with the delimiters blank and carriage return, taken in place: a word that begins with
// a double quote runs to the next quote, delimiters included, and loses both quotes (without a
// closing quote it runs to the end); a quote inside a word ends the word, and the text after
// it is a quoted word of its own. The text ends at its first zero byte, which is found as the
// words are read (a text seldom has one, and the words are at its start).
class MsgidWords {
 public:
  MsgidWords(const char* text, const char* end) : p_(text), end_(end) {}

  bool next(std::string_view* word) {
    if (state_ == kDone) return false;
    if (state_ == kInQuote) {
      *word = quoted(p_);
      return true;
    }
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\r')) ++p_;
    if (p_ < end_ && *p_ == '\0') end_ = p_;
    if (p_ == end_) {
      state_ = kDone;
      return false;
    }
    if (*p_ == '"') {
      *word = quoted(p_ + 1);
      return true;
    }
    const char* start = p_;
    while (p_ < end_ && !kEndsWord[static_cast<uint8_t>(*p_)]) ++p_;
    if (p_ < end_ && *p_ == '\0') end_ = p_;
    *word = std::string_view(start, static_cast<size_t>(p_ - start));
    if (p_ == end_) {
      state_ = kDone;
    } else {
      if (*p_ == '"') state_ = kInQuote;
      ++p_;
    }
    return true;
  }

 private:
  enum State { kWords, kInQuote, kDone };

  // The bytes that end an unquoted word: the quote, the two delimiters and the text's end.
  static constexpr std::array<bool, 256> kEndsWord = [] {
    std::array<bool, 256> ends{};
    for (uint8_t c : {'"', ' ', '\r', '\0'}) ends[c] = true;
    return ends;
  }();

  std::string_view quoted(const char* from) {
    if (const void* zero = std::memchr(from, 0, static_cast<size_t>(end_ - from)))
      end_ = static_cast<const char*>(zero);
    const char* q =
        static_cast<const char*>(std::memchr(from, '"', static_cast<size_t>(end_ - from)));
    if (q) {
      p_ = q + 1;
      state_ = kWords;
      return std::string_view(from, static_cast<size_t>(q - from));
    }
    p_ = end_;
    state_ = kDone;
    return std::string_view(from, static_cast<size_t>(end_ - from));
  }

  const char* p_;
  const char* end_;  // the text's end, or its first zero byte once that is seen
  State state_ = kWords;
};

// The value of the hexadecimal digits at the start of word; reading stops at the first other
// character (no sign, no "0x"), so a serial that does not start with a digit gives 0.
uint32_t leadingHex(std::string_view word) {
  uint32_t value = 0;
  for (char c : word) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) break;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

// Joins the PATH lines after start: every further CR 0x01 "PATH: " loses its first seven bytes,
// so the blank joins the lines. Removing the first occurrence again and again is the same as
// one pass that copies the text forward up to the end of each occurrence and, after removing
// it, removes again while the kept text ends in one (a removal leaves a blank, and the blank
// ends the pattern, so a new occurrence can only end there). Done in place.
void joinPathLines(std::string& text, size_t start) {
  size_t from = findAfterCr(text, kMorePathAfterCr, start);
  if (from == std::string::npos) return;
  char* t = text.data();
  size_t out = from, in = from;  // t[0, out) is kept; t[in, size) is still to be looked at
  for (;;) {
    size_t next = findAfterCr(text, kMorePathAfterCr, in);
    size_t upTo = next == std::string::npos ? text.size() : next + kMorePathLength;
    std::memmove(t + out, t + in, upTo - in);
    out += upTo - in;
    in = upTo;
    if (next == std::string::npos) break;
    while (out >= start + kMorePathLength &&
           std::memcmp(t + out - kMorePathLength, kMorePath, kMorePathLength) == 0) {
      out -= kMorePathLength;
      t[out++] = ' ';
    }
  }
  text.resize(out);
}

// Takes the SEEN-BY lines out of a path: from each CR "SEEN" up to, not including, the next
// carriage return; the path ends at one that no carriage return follows.
std::string withoutSeenBy(std::string_view path) {
  std::string out;
  out.reserve(path.size());  // one allocation: the path only loses bytes
  for (size_t i = 0; i < path.size();) {
    size_t seen = path.find(kSeenBy, i);
    if (seen == std::string_view::npos) {
      out.append(path.substr(i));
      break;
    }
    out.append(path.substr(i, seen - i));
    size_t next = path.find('\r', seen + 1);
    if (next == std::string_view::npos) break;
    i = next;
  }
  return out;
}

}  // namespace

namespace {

// The MSGID part of the key text, appended to k, and the check key: origin and serial of the
// MSGID line, or (without one) the sender with the checksum of the sender.
void appendMsgidPart(std::string& k, std::string_view text, std::string_view from,
                     MessageKey& key) {
  size_t msgid = findAfterCr(text, kMsgidAfterCr, 0);
  if (msgid == std::string_view::npos) {
    key.checkKey = checksum(from);
    k += from;
    appendHex8(k, key.checkKey);
    return;
  }
  // The words run on past the MSGID line: with a single word there, the serial is the first
  // word of the next line.
  const char* words = text.data() + msgid + sizeof kMsgid - 1;
  MsgidWords tokens(words, text.data() + text.size());
  std::string_view origin, serial;
  bool hasOrigin = tokens.next(&origin);
  bool hasSerial = hasOrigin && tokens.next(&serial);
  k.append(origin);
  if (hasSerial && serial.size() == 8) {
    key.checkKey = leadingHex(serial);
  } else {
    key.checkKey = checksum(from);
  }
  if (hasSerial)
    k.append(serial);
  else
    appendHex8(k, key.checkKey);
}

// The path of the message (key.path) from its first PATH line at a line start. Further PATH
// lines are joined in a copy of the text (joined), which the message then shows; a text with one
// PATH line stays where it lies. Returns the text as the message now shows it.
std::string_view takePath(MessageView& msg, std::string_view text, std::string& joined,
                          MessageKey& key) {
  size_t path = text.find(kPath);
  if (path == std::string_view::npos || path == 0 ||
      (text[path - 1] != '\r' && text[path - 1] != '\n'))
    return text;
  size_t start = path + sizeof kPath - 1;
  if (findAfterCr(text, kMorePathAfterCr, start) != std::string_view::npos) {
    joined.assign(text);
    joinPathLines(joined, start);
    text = joined;
    msg.text = text;
    msg.textAsRead = false;
  }
  size_t stop = text.size();
  while (stop > start && zoClass::isBlankChar(text[stop - 1])) --stop;
  key.path = withoutSeenBy(text.substr(start, stop - start));
  return text;
}

}  // namespace

MessageKey makeMessageKey(MessageView& msg, std::string& joined, std::string* keyText) {
  MessageKey key;
  // The key text is made in a buffer kept from one message to the next.
  thread_local std::string k;
  k.clear();
  appendMsgidPart(k, msg.text, msg.from, key);
  // Only a PATH line at a line start counts, and only the first PATH line is looked at for it.
  std::string_view text = takePath(msg, msg.text, joined, key);
  k += msg.subject;
  // The area tag: the first line after "AREA:".
  std::string_view area = text.size() >= 5 ? text.substr(5) : std::string_view();
  k.append(area.substr(0, area.find('\r')));
  k += msg.date;
  key.hashKey = checksum(k);
  if (keyText) *keyText = k;
  return key;
}

MessageKey makeMessageKey(pMsg& msg, std::string* keyText) {
  MessageView view = msg.view();
  std::string joined;
  MessageKey key = makeMessageKey(view, joined, keyText);
  if (!view.textAsRead && view.text.data() == joined.data()) msg.text.str() = std::move(joined);
  return key;
}

PacketKey makePacketKey(uint64_t listingSize, const pktFile& packet, const PacketHeader& header) {
  PacketKey key;
  key.checkKey = static_cast<uint32_t>(listingSize);
  key.hashKey = packet.checksum();
  key.header = header;
  return key;
}

PacketHeader leftByRunHeader(const PacketHeader& stored) {
  static_assert(hdr::kPassword == zoClass::dbformat::kPktPasswordAt &&
                hdr::kPasswordSize == zoClass::dbformat::kPktPasswordSize);
  PacketHeader marked = withoutPassword(stored);
  marked[hdr::kPassword] = zoClass::dbformat::kPktLeftByRunMark;
  return marked;
}

}  // namespace GrandVarok
