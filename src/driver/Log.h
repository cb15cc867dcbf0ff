// The log of the program: one file, appended per run, that other writers are denied while the
// program runs. The entry point owns it: it is closed until start-up opens it and stays open
// until the program ends, so that an error that ends the run is logged after the run's end.
#pragma once

#include <cstdio>
#include <string>

#include "lib/DateTime.h"
#include "lib/printfFormat.h"
#include "lib/zoFile.h"
#include "packet/RunOutput.h"

namespace GrandVarok {

class Log {
 public:
  // Opens name for appending in text mode, other writers denied. Throws zoExcStream when it
  // cannot be had (a second copy of the program holds it, for one).
  void open(const char* name);
  void close() { file_.close(); }
  bool isOpen() const { return file_.isOpen(); }
  std::FILE* stream() const { return file_.stream(); }

  // Formats a line printf-style into a buffer of 64 KB (terminator included; longer text is
  // cut) and appends it, written out at once. Does nothing while the log is closed. Throws
  // dupeEx "Error writing log-file %s", with the file and the system's reason, when the line
  // cannot be written (a full disk).
  void line(const char* fmt, ...) VAROK_PRINTF(2, 3);
  // The start line of a run: "---- " and the run's local date and time in the national form.
  void startLine(const zoClass::DateTime& now);

 private:
  zoClass::zoFile file_;
  std::string name_;
};

// The lines of packet handling: shown on the console by the message output rule, and logged.
class ConsoleAndLog final : public RunOutput {
 public:
  explicit ConsoleAndLog(Log& log) : log_(log) {}
  void show(uint8_t colour, const std::string& text) override;
  void showError(uint8_t colour, const std::string& text) override;
  void log(const std::string& text) override;

 private:
  Log& log_;
};

}  // namespace GrandVarok
