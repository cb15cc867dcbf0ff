/*
 * Stages the members as files, archives them with zip or a shell command, then patches the names
 * that should climb out of the directory.
 */
#include "support/Bundles.h"

#include "support/TestSupport.h"

namespace testsupport {

bool makeBundle(const std::string& archiver, const std::string& target, const std::string& stage,
                const BundleMembers& members) {
  makeDir(stage);
  std::vector<std::string> names;
  bool patch = false;
  for (const auto& [name, bytes] : members) {
    std::string stored = name;
    if (name.rfind("../", 0) == 0) {
      // For example, "../a.pkt" is staged as "zz/a.pkt", inside the stage.
      stored = "zz/" + name.substr(3);
      patch = true;
    }
    size_t slash = stored.find('/');
    if (slash != std::string::npos && !fileExists(stage + "/" + stored.substr(0, slash)))
      makeDir(stage + "/" + stored.substr(0, slash));
    writeFile(stage + "/" + stored, bytes);
    names.push_back(stored);
  }
  if (archiver.rfind("zip ", 0) == 0) {
    if (!makeZip(archiver, stage, target, names)) return false;
  } else {
    std::string command = "cd '" + stage + "' && " + archiver + " '" + target + "'";
    for (const auto& name : names) command += " '" + name + "'";
    if (runCommand(command + " >/dev/null") != 0) return false;
  }
  if (patch) {
    std::string data = readFile(target);
    // Both strings are three bytes long, so sizes and offsets in the archive stay right.
    for (size_t at; (at = data.find("zz/")) != std::string::npos;) data.replace(at, 3, "../");
    writeFile(target, data);
  }
  return true;
}

}  // namespace testsupport
