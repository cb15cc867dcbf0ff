/*
 * Links the driver's parameters to the unpacking of bundles. One part copies the directories and
 * unpackers into the settings of the unpacking, the other writes its events to console and log.
 * The show switches of the parameters govern the progress lines on the console, while the log gets
 * the results whatever they say.
 */
#include "driver/BundleOutput.h"

#include "driver/Parameters.h"
#include "lib/zoConsole.h"

namespace GrandVarok {

namespace {
constexpr uint8_t kUnpackColour = 3;
constexpr uint8_t kCountColour = 13;
constexpr uint8_t kErrorColour = 12;
}  // namespace

UnpackSettings unpackSettingsOf(const Parameters& p) {
  UnpackSettings s;
  s.dirs = p.pktDirs;
  if (!p.badArea.absent()) s.badDir = p.badArea.str();
  for (const auto& u : p.unpackers) {
    // An unpacker whose archive type is not known is left out here without a message.
    ArchiveType type = archiveTypeNamed(u.first);
    if (type != ArchiveType::kUnknown) s.unpackers.push_back({type, u.second});
  }
  return s;
}

void ConsoleUnpackOutput::unpacking(const std::string& bundle) {
  if (params_.showNormal())
    zoClass::message(kUnpackColour, "%s Unpack bundle %s\n", zoClass::glyphs("\xFB").c_str(),
                     bundle.c_str());
}

void ConsoleUnpackOutput::unpacked(const std::string& bundle,
                                   const std::vector<std::string>& packets) {
  const char* what = packets.size() == 1 ? "packet" : "packets";
  if (params_.showInfo())
    zoClass::message(kCountColour, "  %s %zu %s unpacked\n", zoClass::glyphs("\xFE").c_str(),
                     packets.size(), what);
  log_.line("$ Unpacked %s: %zu %s\n", bundle.c_str(), packets.size(), what);
}

void ConsoleUnpackOutput::failed(const std::string& bundle, const std::string& reason,
                                 const std::string& movedTo) {
  zoClass::errorMessage(kErrorColour, "Error while unpack %s:\n    %s\n", bundle.c_str(),
                        reason.c_str());
  log_.line("! Error while unpack %s:\n    %s\n", bundle.c_str(), reason.c_str());
  // An empty movedTo means there is no new place to tell, so both outputs leave the line out.
  if (!movedTo.empty()) {
    zoClass::errorMessage(kErrorColour, "    moved to %s\n", movedTo.c_str());
    log_.line("    moved to %s\n", movedTo.c_str());
  }
}

}  // namespace GrandVarok
