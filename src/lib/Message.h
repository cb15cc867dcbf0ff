// Stored messages in the FTS-0001 layout: one file per message, named N.msg, in a message area
// directory. The file is the 190-byte header below, then the text and one NUL byte (nothing at
// all when the text is unset or empty). Numbers are unsigned 16-bit little-endian.
//
//   0   sender name, 36 bytes       36  recipient name, 36 bytes   72 subject, 72 bytes
//   144 date and time, 20 bytes     164 times read                 166 destination node
//   168 origin node                 170 cost                       172 origin net
//   174 destination net             176 reserved, 8 bytes          184 reply-to number
//   186 attribute word              188 next-reply number
//
// Text fields are NUL-terminated and NUL-padded; the writer sets only the four texts and the
// attribute word, every other field is 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/Str.h"
#include "lib/zoFile.h"

namespace zoClass {

class Message {
 public:
  static constexpr size_t kHeaderSize = 190;
  static constexpr size_t kFromOffset = 0, kFromSize = 36;
  static constexpr size_t kToOffset = 36, kToSize = 36;
  static constexpr size_t kSubjectOffset = 72, kSubjectSize = 72;
  static constexpr size_t kDateOffset = 144, kDateSize = 20;
  static constexpr size_t kAttrOffset = 186;

  Message() = default;  // header all zero, text absent
  virtual ~Message() = default;

  // At most 35, 35 and 71 characters, NUL-padded, the field's last byte always NUL. A null text
  // counts as an empty one.
  void setFrom(const char* text);
  void setTo(const char* text);
  void setSubject(const char* text);
  // At most 19 characters: 20 are copied, then the 20th byte is forced to NUL.
  void setDate(const char* text);
  // Keeps a copy; null makes the body empty.
  void setText(const char* text);
  // With replace non-zero the attribute word becomes attr, else attr is ORed into it.
  void setAttr(uint16_t attr, int replace);

  const std::array<uint8_t, kHeaderSize>& header() const { return header_; }
  const Str& text() const { return text_; }
  // The text of a field up to its first NUL.
  std::string field(size_t offset, size_t size) const;

 protected:
  std::array<uint8_t, kHeaderSize> header_{};
  Str text_;

 private:
  void setField(size_t offset, size_t copy, size_t size, const char* text);
};

// The next free message number of an area: one above the largest N of the files N.msg (mask
// "[0-9]*.[mM][sS][gG]", case ignored; names with anything but digits before the first '.' do
// not count, leading zeros do not matter), 1 for an empty area, -1 when the directory cannot be
// entered (errno tells why). Changes the current directory while it scans and restores it.
int nextMsgNumber(const char* areaDir);

// An outgoing stored message bound to a new file of an area. Construction picks the next free
// number, creates the file ("wb", all other access denied: the lock is taken before the file is
// cut) and stamps the date field with the current local date and time. The owner sets the
// fields; writeOut() writes header and text from offset 0 (the file is cut first; an empty
// date field is stamped again) and closes the file. Destruction writes the message when
// writeOut() was not called, but cannot report a failure then.
//
// Numbers are chosen without a lock: two writers that pick the same number at once are told
// apart by the exclusive open while the first holds the file.
class oMessage : public virtual Message, public virtual zoFile {
 public:
  // Throws zoExcStream "Open error": with error number 0 when the area cannot be entered, with
  // the platform's when the file cannot be created or is held by another writer.
  explicit oMessage(const char* areaDir);
  // Message number n of the area, chosen by the caller; a negative n (nextMsgNumber of an area
  // that cannot be entered) throws as above.
  oMessage(const char* areaDir, int n);
  // Message number n of the area, written to the file writeTo (a temporary name that the caller
  // renames into place once the message is wanted).
  oMessage(const char* areaDir, int n, const std::string& writeTo);
  ~oMessage() override;
  oMessage(const oMessage&) = delete;
  oMessage& operator=(const oMessage&) = delete;

  // Writes the message once and closes the file. Throws zoExcStream "Seek error" or "Write
  // error"; a failed write of the text or of the last buffered bytes is reported too.
  void writeOut();

  // The file: the area directory, a separator unless it is empty or ends in one, "%d.msg".
  const std::string& fileName() const { return fileName_; }
  int number() const { return number_; }

  // The name of message number n in areaDir.
  static std::string messagePath(const char* areaDir, int n);
  // Renames a message written under the temporary name temp to final, or, when final was taken
  // meanwhile, to the next free number of final's area. Nothing when temp is gone.
  static void placeWritten(const std::string& temp, const std::string& final);

 private:
  std::string fileName_;
  int number_ = 0;
  bool written_ = false;
};

}  // namespace zoClass
