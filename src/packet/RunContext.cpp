#include "packet/RunContext.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace {
// Lines are short; a longer one is cut as the console and the log would cut it.
constexpr size_t kLineLimit = 65536;
}  // namespace

void RunContext::show(uint8_t colour, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = zoClass::vformatText(kLineLimit, fmt, args);
  va_end(args);
  output.show(colour, text);
}

void RunContext::showError(uint8_t colour, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = zoClass::vformatText(kLineLimit, fmt, args);
  va_end(args);
  output.showError(colour, text);
}

void RunContext::log(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = zoClass::vformatText(kLineLimit, fmt, args);
  va_end(args);
  output.log(text);
}

void DupePacket::adopt(zoClass::zoFile file, std::string path, long length) {
  file_ = std::move(file);
  path_ = std::move(path);
  length_ = length;
}

void DupePacket::cutBack(long length) {
  if (path_.empty()) {
    file_.truncate(length);
    file_.seek(length, SEEK_SET);
    length_ = length;
    return;
  }
  std::string path = path_;
  close();
  zoClass::zoFile again(path.c_str(), "r+b", "w");
  // Never extended: a file shorter than that lost bytes it was to hold (a write the disk
  // refused), and cannot be made a whole packet here.
  again.seek(0, SEEK_END);
  if (again.tell() < length) throw zoClass::zoExcStream(zoClass::zoExcStream::kWrite, EIO);
  again.truncate(length);
  again.seek(length, SEEK_SET);
  adopt(std::move(again), std::move(path), length);
}

void DupePacket::close() {
  file_ = zoClass::zoFile();
  path_.clear();
  length_ = 0;
}

void DupePacket::discard() {
  std::string made = path_;
  close();
  if (!made.empty()) zoClass::platform::removeFile(made.c_str());
}

}  // namespace GrandVarok
