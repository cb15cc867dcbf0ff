/*
 * Reports runtime errors on the console and in the log, and remembers in one flag that one
 * occurred. The text for a memory fault is built beforehand and handed to the platform layer,
 * without touching the flag.
 */
#include "driver/RuntimeError.h"

#include <string>

#include "driver/Log.h"
#include "lib/zoConsole.h"
#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace platform = zoClass::platform;

namespace {

constexpr const char* kFaultText = "! General protection fault!";
constexpr uint8_t kErrorColour = 12;

bool runtimeErrorSeen = false;

}  // namespace

void prepareFaultReport(std::FILE* log) {
  std::string screen = std::string("Runtime error: ") + kFaultText + "\n";
  std::string line = std::string("! Runtime error: ") + kFaultText + "\n";
  platform::setFaultReport(platform::colouredText(screen, kErrorColour), log, line);
}

void reportRuntimeError(Log& log, const char* text, const std::string& cause) {
  // Set before any output, so that the error counts even when the log cannot be written.
  runtimeErrorSeen = true;
  if (cause.empty())
    zoClass::errorMessage(kErrorColour, "Runtime error: %s\n", text);
  else
    zoClass::errorMessage(kErrorColour, "Runtime error: %s\n    %s\n", text, cause.c_str());
  // Varok's destructor reports through here, so a zoExcept from the log must not escape.
  try {
    log.line("! Runtime error: %s\n", text);
    if (!cause.empty()) log.line("    %s\n", cause.c_str());
  } catch (const zoClass::zoExcept&) {
    // A log that cannot be written to has nothing more to say.
  }
}

bool runtimeErrorReported() { return runtimeErrorSeen; }

void forgetRuntimeErrors() { runtimeErrorSeen = false; }

}  // namespace GrandVarok
