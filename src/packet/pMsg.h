// One packed message of a packet: the 14-byte message header and five zero-ended strings.
//
//   0  type word: 2 for a message, 0 for the end mark of the packet
//   2  origin node, 4 destination node, 6 origin net, 8 destination net, 10 attribute, 12 cost
//   14 date and time, to, from, subject, text: each ended by a zero byte, no length limit
//
// The header words are never interpreted; they are carried over unchanged. A message read and
// written back unchanged is byte-identical to what was read.
//
// Conventions of the text: lines end with a carriage return; a control line starts with 0x01;
// a message is echomail when its text begins with exactly "AREA:" (upper case), the area tag
// being the rest of that first line.
//
// The packet handler's loop (see pktFile.h for the end-of-stream rule):
//
//   for (;;) {
//     long start = pkt.tell();
//     pMsg msg(pkt, header);
//     if (msg.status == pMsg::Status::kBroken) {
//       // keep the rest: when rewriting, pkt.copyRestFrom(start); never delete the packet
//     }
//     if (msg.ended()) break;
//     ... keep (msg.write(pkt) when rewriting) or cut (pkt.setWritePos(start) at the first cut)
//   }
//   when rewriting: the end mark (unless a rest was copied), pkt.setSize(pkt.writePos());
//   then pkt.commit()
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/Addr.h"
#include "lib/Str.h"
#include "packet/PacketHeader.h"

namespace zoClass {
class zoFile;
}

namespace GrandVarok {

class pktFile;
struct MessageView;

class pMsg {
 public:
  static constexpr size_t kHeaderSize = 14;
  static constexpr uint16_t kMessageType = 2;

  // What a read found at the read position.
  enum class Status {
    kMessage,  // a whole message: all five strings ended by their own zero byte
    kEnd,      // the end mark (a type word of 0) or the end of the file: the stream has ended
    kBroken,   // a short header, another type than 2, or strings that ran into the end of the
               // file: the stream has broken off, and the bytes from the message's start to
               // the end of the file are to be kept as they are
  };

  pMsg() = default;
  // Reads one message at the packet's read position; source is the origin address of the
  // normalised packet header. Broken data never throws; stream errors of a large packet do.
  pMsg(pktFile& packet, const PacketHeader& packetHeader);
  // Reads the next message into this one, as the constructor does, reusing the room of its
  // strings.
  void readNext(pktFile& packet, const PacketHeader& packetHeader);

  // Where the message began in the packet and how many bytes it took there (after a read of
  // a whole message).
  long offset() const { return offset_; }
  size_t length() const { return length_; }
  // The message is still as it was read, so its bytes in the packet are its bytes(). The text
  // is the only part that ever changes, and it never keeps its length: joining PATH lines
  // shortens it, a dupe report is longer than the first line it replaces.
  bool asRead() const { return status == Status::kMessage && text.str().size() == textLength_; }

  // The stream has ended or broken off: this is no message to handle.
  bool ended() const { return status != Status::kMessage; }
  // The text begins with exactly "AREA:".
  bool isEchomail() const;
  // The rest of the first line after "AREA:" (up to the first carriage return), unchanged.
  std::string areaTag() const;

  // Views of the message's parts (they live as long as this pMsg and its strings do).
  MessageView view() const;

  // The message as it goes into a packet: header, then the five strings each with its zero byte
  // (an absent string as an empty one).
  std::string bytes() const;
  // Writes bytes() through the stream's write operation, in one piece: to a pktFile's write
  // position, or to the end of a plain stream.
  void write(zoClass::zoFile& out) const;

  Status status = Status::kEnd;
  std::array<uint8_t, kHeaderSize> header{};
  // Absent until read; a message whose header was not read in full keeps them absent.
  zoClass::Str date;
  zoClass::Str to;
  zoClass::Str from;
  zoClass::Str subject;
  zoClass::Str text;
  zoClass::Addr source;

 private:
  long offset_ = -1;
  size_t length_ = 0;
  size_t textLength_ = 0;
};

// A packed message taken in place: its parts are views, either into the buffer of a packet
// held in memory (readMessageView), where each is followed by its zero byte (or by the zero
// byte stored after the file's bytes), or into the strings of a pMsg. Nothing is copied. The
// text may be pointed elsewhere (PATH lines joined, a dupe report); textAsRead then turns
// false, and the message is written from its parts instead of moved as it lies.
struct MessageView {
  pMsg::Status status = pMsg::Status::kEnd;
  long offset = -1;                 // where the message began in the packet (-1: not known)
  size_t length = 0;                // the bytes it took there (a whole message)
  const uint8_t* header = nullptr;  // its 14 header bytes (a whole message)
  std::string_view date, to, from, subject, text;
  // The text is the one read, lying where it was read (in the packet buffer or the pMsg).
  bool textAsRead = false;

  bool ended() const { return status != pMsg::Status::kMessage; }
  // The text begins with exactly "AREA:".
  bool isEchomail() const { return text.size() >= 5 && text.compare(0, 5, "AREA:") == 0; }
  // The message as it goes into a packet: header, then the five parts each with a zero byte;
  // appended to out.
  void appendBytes(std::string& out) const;
};

// Reads the message at the read position of a packet held in memory, exactly as pMsg reads it
// (the same status, length and read position afterwards), as views into the packet's buffer.
// The views stay valid while the packet is open and its bytes from the message's start on are
// not written over.
void readMessageView(pktFile& packet, MessageView& out);

}  // namespace GrandVarok
