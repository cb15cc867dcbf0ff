// What the driver gives the unpacking of bundles (bundle/Unpack.h): the settings of the run, and
// the lines of its console and log.
#pragma once

#include <string>
#include <vector>

#include "bundle/Unpack.h"
#include "driver/Log.h"

namespace GrandVarok {

struct Parameters;

// The settings of a run: its packet directories, bad directory and unpackers.
UnpackSettings unpackSettingsOf(const Parameters& params);

// The console and log lines of the run: the unpack line for every bundle (unless --quiet), the
// number of packets it gave (with --info), an error line and a log line for every bundle that
// failed (always), and a log line for every bundle unpacked.
class ConsoleUnpackOutput : public UnpackOutput {
 public:
  ConsoleUnpackOutput(const Parameters& params, Log& log) : params_(params), log_(log) {}
  void unpacking(const std::string& bundle) override;
  void unpacked(const std::string& bundle, const std::vector<std::string>& packets) override;
  void failed(const std::string& bundle, const std::string& reason,
              const std::string& movedTo) override;

 private:
  const Parameters& params_;
  Log& log_;
};

}  // namespace GrandVarok
