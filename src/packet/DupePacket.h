// The dupe packet of a directory, as a file: the reports of the directory's dupes, as echomail of
// the dupe area, in a packet of the program's own.
//
// It is written under the name ABCDEnnn.dps, so that the walk over the directory's packets does
// not pick it up, and renamed to ABCDEnnn.pkt when the directory is done. The reports of a packet
// reach the disk before the packet is committed, and are taken back when its handling fails. A
// run that is killed leaves a dps without the end mark, which the next run removes before it
// looks at the directory (its content is only reports), unless the run's journal finishes it.
#pragma once

#include <optional>
#include <string>

#include "lib/zoFile.h"
#include "packet/PacketHeader.h"

namespace zoClass {
class Addr;
struct DateTime;
}  // namespace zoClass

namespace GrandVarok {

class RunContext;
class pktFile;

// The names of dupe packets being written.
inline constexpr char kDupePacketMask[] = "????????.[dD][pP][sS]";

// The dupe packet of the current packet directory: its stream, its name (empty for a stream
// handed in from elsewhere, which is then never removed) and the length written so far.
class DupePacket {
 public:
  bool isOpen() const { return file_.isOpen(); }
  zoClass::zoFile& file() { return file_; }
  const std::string& path() const { return path_; }
  long length() const { return length_; }

  // Takes file as the dupe packet, length bytes long so far.
  void adopt(zoClass::zoFile file, std::string path, long length);
  // Writes were appended: length more bytes.
  void grew(long length) { length_ += length; }
  // Cuts the packet back to length bytes and writes on from there, through a stream opened
  // afresh when the packet has a name: what the old stream still held and its error state (a
  // write the disk refused) go with it. Throws zoExcStream.
  void cutBack(long length);
  // Closes the stream as it is; nothing is removed.
  void close();
  // Closes the stream of a packet just finished (its end mark written and flushed to the
  // disk), remembering what its file was then.
  void closeFinished();
  // Whether the file at path is the one closeFinished() last closed, with nothing at all
  // happened to it since (its identity to the status-change time): it needs no reading
  // through to be known as finished.
  bool isFinishedHere(const std::string& path) const;
  // Closes the stream and removes the file: what it holds cannot be made a whole packet.
  void discard();

 private:
  zoClass::zoFile file_;
  std::string path_;
  long length_ = 0;
  std::optional<zoClass::platform::FileIdentity> finished_;
};

// The 58-byte header of a dupe packet from PktFrom to PktTo, made at the given local time.
PacketHeader dupePacketHeader(const zoClass::Addr& from, const zoClass::Addr& to,
                              const zoClass::DateTime& now);

// A dupe packet that a run finished: a valid header, whole messages, and an end mark that is
// the file's last two bytes.
bool isFinishedDupePacket(pktFile& packet);

// Opens the dupe packet of the directory of packetPath as run.dupe: the first of
// ABCDE000.pkt to ABCDEFFE.pkt of which neither the pkt nor the dps name exists, created as dps
// with its header. Throws zoExcStream when it cannot be created and dupeEx "Error creating
// dupe .pkt-file" when every name is taken.
void createDupePacket(RunContext& run, const char* packetPath);
// Writes the end mark into the open dupe packet and closes it; nothing when none is open.
// Throws zoExcStream when the dupe packet cannot be finished (it is then removed).
void closeDupePacket(RunContext& run);
// Renames every finished ????????.dps of dir to extension pkt; failures are ignored. Each
// renamed one is recorded in the run's journal first and then left for the tosser in the list
// of handled packets, its key in the packet database, so that later runs leave it alone.
void renameFinishedDupePackets(RunContext& run, const char* dir);
// Removes the dps files of dir that a killed run left half-written: those that do not hold a
// valid header and a message stream ending in an end mark that is the file's last two bytes.
// A dps that another process holds is left alone. Returns how many were removed.
int removeBrokenDupePackets(const char* dir);

}  // namespace GrandVarok
