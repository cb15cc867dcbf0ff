// The program's own error: a printf-style message formatted once into a 1024-byte text.
#pragma once

#include "lib/zoExcept.h"

namespace GrandVarok {

class dupeEx : public zoClass::zoExcept {
 public:
  // Longer messages are cut to 1023 characters.
  explicit dupeEx(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  const char* what() const override;
};

}  // namespace GrandVarok
