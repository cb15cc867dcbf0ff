// Fuzzes the configuration reader: the input is written as a configuration file, read into
// fresh settings, and the start-up checks are run on them. The checks enter the directories the
// file names, one after the other; each is left again at once, so the process's current
// directory must be the same afterwards, and nothing is made or removed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "FuzzSupport.h"
#include "driver/Config.h"
#include "driver/Parameters.h"
#include "lib/zoExcept.h"

namespace {

std::string currentDirectory() {
  std::error_code ec;
  std::string dir = std::filesystem::current_path(ec).string();
  FUZZ_CHECK(!ec);
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string cfg = fuzzsupport::ScratchDir::get().file("varok.cfg");
  static const std::string home = currentDirectory();
  fuzzsupport::writeFile(cfg, data, size);

  GrandVarok::Parameters params;
  params.cfgFile = cfg.c_str();
  try {
    GrandVarok::readConfig(params);
  } catch (const zoClass::zoExcept& e) {
    // The file was just written: it must open and read.
    std::string what = std::string("configuration not read: ") + e.what();
    fuzzsupport::fail(what.c_str(), __FILE__, __LINE__);
  }
  try {
    GrandVarok::checkConfig(params);
  } catch (const zoClass::zoExcept& e) {
    FUZZ_CHECK(e.what() != nullptr && e.what()[0] != '\0');
  }
  // The names the start-up derives from the settings.
  if (!params.dupeBase.absent()) {
    std::string base = params.dupeBase.str();
    FUZZ_CHECK(!GrandVarok::changedExt(base, "pdb").empty());
    FUZZ_CHECK(!GrandVarok::changedExt(base, "sdb").empty());
    FUZZ_CHECK(GrandVarok::shownName(base).size() == base.size());
  }
  for (int i = 0; i < params.addresses.count(); ++i) (void)params.addresses[i].toText();
  FUZZ_CHECK(currentDirectory() == home);
  FUZZ_CHECK(fuzzsupport::entryCount(fuzzsupport::ScratchDir::get().path()) == 1);
  return 0;
}
