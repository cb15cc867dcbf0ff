// The program's own error: a printf-style message formatted once into a 1024-byte text, and
// optionally its cause (which file, and the system's reason), reported on a line of its own.
#pragma once

#include <string>

#include "lib/printfFormat.h"
#include "lib/zoExcept.h"

namespace GrandVarok {

class dupeEx : public zoClass::zoExcept {
 public:
  // Longer messages are cut to 1023 characters.
  explicit dupeEx(const char* fmt, ...) VAROK_PRINTF(2, 3);
  const char* what() const override;

  // The cause, shown after the message; empty: none.
  const std::string& cause() const { return cause_; }
  dupeEx& withCause(std::string cause) {
    cause_ = std::move(cause);
    return *this;
  }
  // Raised for the failure e: a failure of the storage stays one.
  dupeEx& after(const zoClass::zoExcept& e) {
    storageErrno_ = e.storageErrno();
    return *this;
  }
  int storageErrno() const override { return storageErrno_; }

 private:
  std::string cause_;
  int storageErrno_ = 0;
};

// The cause line of an error about a file: the file and the system's reason for errNum, with
// "in use by another run" for a file that another process holds locked.
std::string fileCause(const std::string& path, int errNum);

}  // namespace GrandVarok
