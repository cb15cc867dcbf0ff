#include "driver/entry.h"

#include <csignal>
#include <exception>
#include <string>

#include "driver/ConfigCheck.h"
#include "driver/Log.h"
#include "driver/RuntimeError.h"
#include "driver/Varok.h"
#include "lib/DateTime.h"
#include "lib/dupeEx.h"
#include "lib/zoConsole.h"
#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace platform = zoClass::platform;

namespace {

constexpr uint8_t kInterruptColour = 10;

// Interrupt, break and abort: the prepared notice, and on. The abort then proceeds.
int onInterrupt(int) {
  platform::writeInterruptNotice();
  return 0;
}

void onFault() { platform::reportFaultAndExit(); }

}  // namespace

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

int varokMain(int argc, char** argv) { return varokMain(argc, argv, zoClass::RunClock::read); }

int varokMain(int argc, char** argv, zoClass::RunClock (*clock)()) {
#ifdef SIGPIPE  // a reader that goes away (varok -i | head) fails the writes, not the run
  std::signal(SIGPIPE, SIG_IGN);
#endif
  setSignalHooks();
  forgetRuntimeErrors();
  const zoClass::RunClock runClock = clock();
  Log log;
  int status = 0;
  try {
    // Destroyed before the handler below runs, so that the end of the run is logged first.
    Varok varok(log, argc, argv, runClock);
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
  return runtimeErrorReported() ? 1 : status;
}

}  // namespace GrandVarok
