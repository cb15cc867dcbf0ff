#include "driver/entry.h"

#include <csignal>
#include <exception>
#include <string>

#include "driver/ConfigCheck.h"
#include "driver/Log.h"
#include "driver/Varok.h"
#include "lib/DateTime.h"
#include "lib/dupeEx.h"
#include "lib/zoConsole.h"
#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace platform = zoClass::platform;

namespace {

constexpr const char* kFaultText = "! General protection fault!";
constexpr uint8_t kErrorColour = 12;
constexpr uint8_t kInterruptColour = 10;

bool runtimeErrorSeen = false;

// Interrupt, break and abort: the prepared notice, and on. The abort then proceeds.
int onInterrupt(int) {
  platform::writeInterruptNotice();
  return 0;
}

void onFault() { platform::reportFaultAndExit(); }

}  // namespace

void prepareFaultReport(std::FILE* log) {
  std::string screen = std::string("Runtime error: ") + kFaultText + "\n";
  std::string line = std::string("! Runtime error: ") + kFaultText + "\n";
  platform::setFaultReport(platform::colouredText(screen, kErrorColour), log, line);
}

void reportRuntimeError(Log& log, const char* text, const std::string& cause) {
  runtimeErrorSeen = true;
  if (cause.empty())
    zoClass::errorMessage(kErrorColour, "Runtime error: %s\n", text);
  else
    zoClass::errorMessage(kErrorColour, "Runtime error: %s\n    %s\n", text, cause.c_str());
  try {
    log.line("! Runtime error: %s\n", text);
    if (!cause.empty()) log.line("    %s\n", cause.c_str());
  } catch (const zoClass::zoExcept&) {
    // A log that cannot be written to has nothing more to say.
  }
}

void setSignalHooks() {
  platform::installSignalDispatcher();
  platform::setInterruptNotice(
      platform::colouredText("Sorry, interrupt ignored!\n", kInterruptColour));
  prepareFaultReport(nullptr);
  platform::setInterruptHook(onInterrupt);
  platform::setBreakHook(onInterrupt);
  platform::setAbortHook(onInterrupt);
  platform::setFaultHook(onFault);
}

int varokMain(int argc, char** argv) {
  return varokMain(argc, argv, zoClass::dbclock::clockDayNumber);
}

int varokMain(int argc, char** argv, uint16_t (*dayClock)()) {
#ifdef SIGPIPE  // a reader that goes away (varok -i | head) fails the writes, not the run
  std::signal(SIGPIPE, SIG_IGN);
#endif
  setSignalHooks();
  runtimeErrorSeen = false;
  const uint16_t today = dayClock();
  Log log;
  int status = 0;
  try {
    // Destroyed before the handler below runs, so that the end of the run is logged first.
    Varok varok(log, argc, argv, today);
    varok.run();
    status = varok.exitStatus();
  } catch (const ConfigCheckDone& check) {
    return check.status;
  } catch (const zoClass::zoExcept& e) {
    const char* text = e.what();
    const auto* own = dynamic_cast<const dupeEx*>(&e);
    // An empty message ends the program silently.
    if (text && *text) reportRuntimeError(log, text, own ? own->cause() : std::string());
  } catch (const std::exception& e) {
    reportRuntimeError(log, e.what());
  }
  return runtimeErrorSeen ? 1 : status;
}

}  // namespace GrandVarok
