#include "packet/PacketRewrite.h"

#include <string>

#include "lib/zoFile.h"
#include "packet/pMsg.h"
#include "packet/pktFile.h"

namespace GrandVarok {

// The message as it goes into a packet, written in one piece: the header, then date, to,
// from, subject and text, each with its zero byte. Assembled in a buffer kept from one message
// to the next. Returns the bytes written.
size_t writeMessage(zoClass::zoFile& out, const MessageView& msg) {
  thread_local std::string bytes;
  bytes.clear();
  msg.appendBytes(bytes);
  out.write(bytes.data(), bytes.size());
  return bytes.size();
}

void keepMessage(pktFile& packet, const MessageView& msg, PacketRewrite& state) {
  ++state.kept;
  if (!state.rewriting) return;
  // Unchanged in a packet held in memory: its bytes move forward as they are.
  if (packet.memoryMode() && msg.textAsRead && msg.offset >= 0)
    packet.moveForward(msg.offset, msg.length);
  else
    writeMessage(packet, msg);
}

bool endPacket(pktFile& packet, const PacketRewrite& state) {
  if (state.rewriting) {
    if (state.broken)
      packet.copyRestFrom(state.brokenAt);
    else
      packet.write(kPacketEndMark, sizeof kPacketEndMark);
    packet.setSize(packet.writePos());
  }
  return state.kept == 0 && !state.broken;
}

}  // namespace GrandVarok
