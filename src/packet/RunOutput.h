// Where the lines of packet handling go: the console (in a colour) and the log. The driver
// gives the run its own (console and log); tests record them.
#pragma once

#include <cstdint>
#include <string>

namespace GrandVarok {

// An error line is shown like any other, and may go elsewhere too (standard error).
class RunOutput {
 public:
  virtual void show(uint8_t colour, const std::string& text) = 0;
  virtual void showError(uint8_t colour, const std::string& text) = 0;
  virtual void log(const std::string& text) = 0;

 protected:
  ~RunOutput() = default;
};

}  // namespace GrandVarok
