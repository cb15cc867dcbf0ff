// Reading a whole packet and rewriting it the way the packet handler does, for the tests of
// the packet reader and the packed message reader.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "packet/PacketHeader.h"
#include "packet/pMsg.h"
#include "packet/pktFile.h"
#include "support/PacketBuilder.h"

namespace packettest {

struct ReadResult {
  std::vector<GrandVarok::pMsg> messages;
  GrandVarok::pMsg::Status end = GrandVarok::pMsg::Status::kEnd;
  long endOffset = 0;  // where the read that ended the stream began
};

// Reads the header (without checking it) and every message up to the end of the stream.
inline ReadResult readPacket(const std::string& path) {
  GrandVarok::pktFile pkt(path.c_str());
  GrandVarok::PacketHeader header = GrandVarok::readPacketHeader(pkt);
  ReadResult result;
  for (;;) {
    long start = pkt.tell();
    GrandVarok::pMsg msg(pkt, header);
    if (msg.ended()) {
      result.end = msg.status;
      result.endOffset = start;
      return result;
    }
    result.messages.push_back(std::move(msg));
  }
}

struct RewriteResult {
  int kept = 0;
  bool rewritten = false;
  bool tail = false;  // the stream broke off and its rest was carried over
};

using CutRule = std::function<bool(size_t index, const GrandVarok::pMsg&)>;

// What the packet handler does with a packet: messages for which cut() is true are cut, the
// kept ones behind them move forward; a broken-off rest is copied verbatim; at the end the end
// mark is written (unless a rest was copied), the size set and the packet committed.
inline RewriteResult rewritePacket(const std::string& path, const CutRule& cut) {
  GrandVarok::pktFile pkt(path.c_str());
  GrandVarok::PacketHeader header = GrandVarok::readPacketHeader(pkt);
  RewriteResult r;
  for (size_t i = 0;; ++i) {
    long start = pkt.tell();
    GrandVarok::pMsg msg(pkt, header);
    if (msg.ended()) {
      if (msg.status == GrandVarok::pMsg::Status::kBroken) {
        r.tail = true;
        if (r.rewritten) pkt.copyRestFrom(start);
      }
      break;
    }
    if (cut(i, msg)) {
      if (!r.rewritten) {
        r.rewritten = true;
        pkt.setWritePos(start);
      }
      continue;
    }
    ++r.kept;
    if (r.rewritten) msg.write(pkt);
  }
  if (r.rewritten) {
    if (!r.tail) pkt.write("\0\0", 2);
    pkt.setSize(pkt.writePos());
  }
  pkt.commit();
  return r;
}

inline CutRule cutIndex(size_t which) {
  return [which](size_t i, const GrandVarok::pMsg&) { return i == which; };
}
inline bool cutNothing(size_t, const GrandVarok::pMsg&) { return false; }
inline bool cutEverything(size_t, const GrandVarok::pMsg&) { return true; }

}  // namespace packettest
