#include "lib/Message.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "lib/DateTime.h"
#include "lib/SafeFile.h"
#include "lib/coding.h"
#include "lib/walkDir.h"
#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace zoClass {

namespace {

constexpr char kMsgMask[] = "[0-9]*.[mM][sS][gG]";

struct NumberScan {
  int largest = 0;
};

// Keeps the largest number of the names made of digits up to their first '.'. A number with no
// successor that fits an int is passed over: no free number could be made above it, and a
// number below it cannot meet it.
void noteMessageFile(const char*, const FindRecord& found, void* user) {
  auto* scan = static_cast<NumberScan*>(user);
  const std::string& name = found.name;
  size_t stem = std::min(name.find('.'), name.size());
  if (stem == 0) return;
  long long value = 0;
  for (size_t i = 0; i < stem; ++i) {
    char c = name[i];
    if (c < '0' || c > '9') return;
    value = value * 10 + (c - '0');
    // Checking after each digit also keeps value from overflowing on a long name. 2147483646.msg
    // still counts and makes 2147483647 the next number, while 2147483647.msg is passed over.
    if (value >= INT_MAX) return;
  }
  scan->largest = std::max(scan->largest, static_cast<int>(value));
}

}  // namespace

// ---- Message

void Message::setField(size_t offset, size_t copy, size_t size, const char* text) {
  uint8_t* field = header_.data() + offset;
  // Clearing the whole field first means a shorter text leaves nothing behind of a longer one set
  // before it.
  std::memset(field, 0, size);
  size_t n = 0;
  if (text)
    while (n < copy && text[n]) ++n;
  // memcpy must not be given a null pointer even for zero bytes, hence the empty string.
  std::memcpy(field, text ? text : "", n);
  field[size - 1] = 0;
}

void Message::setFrom(const char* text) { setField(kFromOffset, kFromSize - 1, kFromSize, text); }
void Message::setTo(const char* text) { setField(kToOffset, kToSize - 1, kToSize, text); }
void Message::setSubject(const char* text) {
  setField(kSubjectOffset, kSubjectSize - 1, kSubjectSize, text);
}
void Message::setDate(const char* text) { setField(kDateOffset, kDateSize, kDateSize, text); }

void Message::setText(const char* text) { text_ = text; }

void Message::setAttr(uint16_t attr, int replace) {
  uint16_t value = replace ? attr : static_cast<uint16_t>(getU16(&header_[kAttrOffset]) | attr);
  putU16(&header_[kAttrOffset], value);
}

std::string Message::field(size_t offset, size_t size) const {
  const char* start = reinterpret_cast<const char*>(header_.data() + offset);
  // The size bounds the scan, so a field without a NUL does not run on into the next one.
  size_t n = 0;
  while (n < size && start[n]) ++n;
  return std::string(start, n);
}

// ---- Numbers and names

int nextMsgNumber(const char* areaDir) {
  int err = 0;
  int n = [&] {
    chDir enter(areaDir);
    if (!enter.ok()) {
      err = errno;
      return -1;
    }
    NumberScan scan;
    walkDir(kMsgMask, nullptr, noteMessageFile, &scan);
    return scan.largest + 1;
  }();
  // The reason of a failure, past what leaving the directory again did to errno.
  if (n < 0) errno = err ? err : EIO;
  return n;
}

std::string oMessage::messagePath(const char* areaDir, int n) {
  DosStr name(areaDir ? areaDir : "");
  name.addSeparator();
  char number[32];
  std::snprintf(number, sizeof number, "%d.msg", n);
  return name.str() + number;
}

void oMessage::placeWritten(const std::string& temp, const std::string& final) {
  // The rename never replaces an existing file, so a message already stored under the final name
  // is kept. After a failure each try scans the area again, since another writer may have taken
  // the number just found. After 100 failed tries, or when the area cannot be entered, temp stays
  // where it is and the caller is not told.
  if (!platform::isRegularFile(temp.c_str())) return;
  if (platform::renameNoReplace(temp.c_str(), final.c_str()) == 0) return;
  std::string area = SafeFile::directoryOf(final);
  for (int tries = 0; tries < 100; ++tries) {
    int n = nextMsgNumber(area.c_str());
    if (n < 0) return;
    if (platform::renameNoReplace(temp.c_str(), messagePath(area.c_str(), n).c_str()) == 0) return;
  }
}

// ---- oMessage

oMessage::oMessage(const char* areaDir) : oMessage(areaDir, nextMsgNumber(areaDir)) {}

oMessage::oMessage(const char* areaDir, int n) : oMessage(areaDir, n, std::string()) {}

oMessage::oMessage(const char* areaDir, int n, const std::string& writeTo) : number_(n) {
  // Rejects the -1 of nextMsgNumber before a name such as "-1.msg" could be built and created.
  if (number_ < 0) throw zoExcStream(zoExcStream::kOpen, 0);
  fileName_ = writeTo.empty() ? messagePath(areaDir, number_) : writeTo;
  zoFile::operator=(zoFile(fileName_.c_str(), "wb", "rw"));
  setDate(msgDate());
}

oMessage::~oMessage() {
  if (written_) return;
  try {
    writeOut();
  } catch (const zoExcept&) {
    // A destructor cannot report it; callers that need to know call writeOut() themselves.
  }
}

void oMessage::writeOut() {
  if (written_) return;
  // Set before the first write, so that when writeOut() throws, the destructor does not try the
  // same write again.
  written_ = true;
  seek(0, SEEK_SET);
  truncate(0);
  if (header_[kDateOffset] == 0) setDate(msgDate());
  // Cleared so that a short write which sets no error number is reported with 0 and not with one
  // left by an earlier call.
  errno = 0;
  if (write(header_.data(), header_.size()) != header_.size())
    throw zoExcStream(zoExcStream::kWrite, errno);
  if (!text_.absent() && !text_.str().empty()) {
    // The text with its NUL, in one block.
    const std::string& t = text_.str();
    errno = 0;
    if (write(t.c_str(), t.size() + 1) != t.size() + 1)
      throw zoExcStream(zoExcStream::kWrite, errno);
  }
  flush();
  close();
}

}  // namespace zoClass
