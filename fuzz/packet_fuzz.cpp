// Fuzzes the packet reader the way the packet handler drives it: open an inbound packet, read
// and check its header, read every packed message, build the message key of every echomail
// message, cut every second echomail message by rewriting the packet in place, commit.
//
// Input: one control byte, then the packet's bytes.
//   bits 0-1  both set: the packet is streamed; it is padded to at least 262144 bytes
//   bits 2-3  padding: 0 zero bytes, 1 mostly bytes 0xFF, 2 and 3 a large netmail message in
//             front of the messages, so that they come across the end of the first stream
//             buffer, or, when bits 6-7 are both set too, at the very end of the packet (rare:
//             reading that large text byte by byte is slow); zero bytes behind them
//   bit 4     the destination is checked against the own addresses 2:345/678 and 0:345/678
//   bit 5     the packet is dropped without commit (the error path): it must stay as it was
//
// Besides the sanitizers it checks that every message read is byte-identical to its place in
// the file, that the checksum and the keys are what the file gives, and that the committed file
// is exactly the kept part: the bytes before the first cut, the kept messages behind it, then
// the end mark or the broken-off rest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "db/crc32.h"
#include "lib/Addr.h"
#include "lib/zoArray.h"
#include "lib/zoExcept.h"
#include "packet/DupeKeys.h"
#include "packet/PacketHeader.h"
#include "packet/pMsg.h"
#include "packet/pktFile.h"

namespace {

using GrandVarok::pktFile;
using GrandVarok::pMsg;

constexpr long kStreamSize = pktFile::kStreamThreshold;

// A netmail message of exactly length bytes (more than 41), its text all filler, appended to
// out.
void appendFillerMessage(std::string& out, size_t length) {
  size_t start = out.size();
  out.append("\x02\0", 2);
  out.append(12, '\0');
  out.append("01 Jan 02  12:00:00\0", 20);
  out.append("A\0B\0C\0", 6);
  out.append(length - (out.size() - start) - 1, 'x');
  out += '\0';
}

// Bytes 0xFF with a zero byte every 1024, as many blocks as a streamed packet can need: a text
// that runs into them ends soon (reading a text byte by byte through all of them would make the
// input slow), and a message header there is of a foreign type.
const std::string& fillerBlocks() {
  static const std::string blocks = [] {
    std::string block(1023, '\xff');
    block += '\0';
    std::string all;
    all.reserve(static_cast<size_t>(kStreamSize) + 1024);
    while (all.size() < static_cast<size_t>(kStreamSize)) all += block;
    return all;
  }();
  return blocks;
}

// The packet the input stands for, into packet, whose room is kept from one input to the next:
// a streamed packet is a quarter of a megabyte, and making its room anew for every input (and
// for every step of its growth) would cost more than reading it.
void packetBytes(uint8_t control, const uint8_t* data, size_t size, std::string& packet) {
  const char* bytes = reinterpret_cast<const char*>(data);
  packet.clear();
  if ((control & 0x03) != 0x03) {
    packet.assign(bytes, size);
    return;
  }
  const size_t stream = static_cast<size_t>(kStreamSize);
  const size_t headerSize = GrandVarok::kPacketHeaderSize;
  packet.reserve(stream + 1024 + size + pktFile::kStreamBuffer);
  int padding = (control >> 2) & 0x03;
  if (padding >= 2 && size > headerSize) {
    // A large netmail message in front of the input's messages.
    size_t body = size - headerSize;
    bool atEnd = (control & 0xC0) == 0xC0;
    size_t filler = !atEnd                            ? pktFile::kStreamBuffer - headerSize - 7
                    : body + headerSize + 64 < stream ? stream - headerSize - body
                                                      : 64;
    packet.append(bytes, headerSize);
    appendFillerMessage(packet, filler);
    packet.append(bytes + headerSize, body);
  } else {
    packet.assign(bytes, size);
  }
  if (padding == 1 && packet.size() < stream) {
    // Whole blocks, as many as reach the streamed length.
    size_t blocks = (stream - packet.size() + 1023) / 1024;
    packet.append(fillerBlocks(), 0, blocks * 1024);
  }
  if (packet.size() < stream) packet.resize(stream, '\0');
}

const zoClass::zoArray<zoClass::Addr, 3>& ownAddresses() {
  static zoClass::zoArray<zoClass::Addr, 3> own = [] {
    zoClass::zoArray<zoClass::Addr, 3> a;
    a.append(zoClass::Addr(2, 345, 678));
    a.append(zoClass::Addr(0, 345, 678));
    return a;
  }();
  return own;
}

void run(const uint8_t* data, size_t size) {
  if (size == 0) return;
  uint8_t control = data[0];
  // The large texts of an input keep their room for the next one, and so do the strings of the
  // message reader, as the handler keeps them for a streamed packet.
  thread_local std::string content, expected, committed, whole, read;
  thread_local pMsg msg;
  packetBytes(control, data + 1, size - 1, content);
  const std::string path = fuzzsupport::ScratchDir::get().file("00000001.pkt");
  fuzzsupport::writeFile(path, content);
  const long length = static_cast<long>(content.size());

  bool rewritten = false;
  bool tail = false;
  long firstCut = 0;
  long tailStart = 0;
  size_t kept = 0;
  expected.clear();  // the kept messages behind the first cut, as they go into the file
  bool commit = (control & 0x20) == 0;
  {
    pktFile pkt(path.c_str());
    FUZZ_CHECK(pkt.inputSize() == length);
    FUZZ_CHECK(pkt.memoryMode() == (length < kStreamSize));
    long summed = pkt.memoryMode() ? length : pktFile::kStreamChecksumBytes;
    FUZZ_CHECK(pkt.checksum() == zoClass::crc32(content.data(), summed, 0xFFFFFFFFu));

    GrandVarok::PacketHeader header = GrandVarok::readPacketHeader(pkt);
    for (size_t i = 0; i < header.size(); ++i)
      FUZZ_CHECK(header[i] == (i < content.size() ? static_cast<uint8_t>(content[i]) : 0));
    try {
      GrandVarok::checkHeader(header);
      if (control & 0x10) GrandVarok::checkDestination(header, ownAddresses());
    } catch (const zoClass::zoExcept&) {
      // The handler would report the packet and leave it; reading it all the same reaches
      // more of the reader.
    }
    GrandVarok::PacketKey packetKey =
        GrandVarok::makePacketKey(static_cast<uint64_t>(length), pkt, header);
    FUZZ_CHECK(packetKey.checkKey == static_cast<uint32_t>(length));
    FUZZ_CHECK(packetKey.hashKey == pkt.checksum());
    FUZZ_CHECK(packetKey.header == header);

    size_t echomail = 0;
    for (;;) {
      long start = pkt.tell();
      FUZZ_CHECK(start >= 0 && start <= length);
      FUZZ_CHECK(pkt.writePos() <= start);
      // A packet held in memory is read in place by the handler: the same message, status and
      // read position as the copying reader gives.
      GrandVarok::MessageView view;
      long viewEnd = -1;
      if (pkt.memoryMode()) {
        GrandVarok::readMessageView(pkt, view);
        viewEnd = pkt.tell();
        pkt.seek(start, SEEK_SET);
      }
      msg.readNext(pkt, header);
      if (viewEnd >= 0) {
        FUZZ_CHECK(view.status == msg.status);
        FUZZ_CHECK(viewEnd == pkt.tell());
        if (!msg.ended()) {
          GrandVarok::MessageView copied = msg.view();
          for (auto [a, b] :
               {std::pair(view.date, copied.date), std::pair(view.to, copied.to),
                std::pair(view.from, copied.from), std::pair(view.subject, copied.subject),
                std::pair(view.text, copied.text)})
            FUZZ_CHECK(a == b);
          FUZZ_CHECK(view.length == static_cast<size_t>(viewEnd - start));
        }
      }
      if (msg.ended()) {
        if (msg.status == pMsg::Status::kBroken) {
          tail = true;
          tailStart = start;
          if (rewritten) pkt.copyRestFrom(start);
        }
        break;
      }
      long end = pkt.tell();
      read.clear();
      msg.view().appendBytes(read);
      FUZZ_CHECK(end > start && read.size() == static_cast<size_t>(end - start));
      FUZZ_CHECK(content.compare(static_cast<size_t>(start), read.size(), read) == 0);

      bool cut = false;
      if (msg.isEchomail()) {
        std::string area = msg.areaTag();  // before the PATH lines are joined
        std::string keyText;
        GrandVarok::MessageKey key = GrandVarok::makeMessageKey(msg, &keyText);
        FUZZ_CHECK(key.hashKey ==
                   zoClass::crc32(keyText.data(), static_cast<long>(keyText.size()), 0xFFFFFFFFu));
        FUZZ_CHECK(keyText.find(area) != std::string::npos);
        FUZZ_CHECK(msg.text.str().size() <= read.size());
        cut = echomail++ % 2 == 1;
      }
      if (cut) {
        if (!rewritten) {
          rewritten = true;
          firstCut = start;
          pkt.setWritePos(start);
        }
        continue;
      }
      ++kept;
      if (rewritten) {
        msg.view().appendBytes(expected);  // its PATH lines joined, as the file gets them
        msg.write(pkt);
      }
    }
    if (rewritten) {
      if (!tail) pkt.write("\0\0", 2);
      pkt.setSize(pkt.writePos());
    }
    if (commit) {
      if (rewritten && kept == 0 && !tail) {
        // Nothing left: the handler deletes the packet.
        FUZZ_CHECK(pkt.remove());
        FUZZ_CHECK(!fuzzsupport::exists(path));
        FUZZ_CHECK(fuzzsupport::entryCount(fuzzsupport::ScratchDir::get().path()) == 0);
        return;
      }
      pkt.commit();
    }
  }

  // Only the packet itself is left in the directory: no temporary file survives.
  FUZZ_CHECK(fuzzsupport::entryCount(fuzzsupport::ScratchDir::get().path()) == 1);
  fuzzsupport::readFileInto(path, committed);
  FUZZ_CHECK(committed.size() <= content.size() + 2);
  if (!rewritten || !commit) {
    FUZZ_CHECK(committed == content);
    return;
  }
  whole.assign(content, 0, static_cast<size_t>(firstCut));
  whole += expected;
  if (tail)
    whole.append(content, static_cast<size_t>(tailStart));
  else
    whole.append(2, '\0');
  FUZZ_CHECK(committed == whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    run(data, size);
  } catch (const zoClass::zoExcept& e) {
    // A packet that opens must be read, rewritten and committed without a stream error.
    std::string what = std::string("unexpected error: ") + e.what();
    fuzzsupport::fail(what.c_str(), __FILE__, __LINE__);
  }
  return 0;
}
