/*
 * Writes each member as a real file below stage, passes the stored names to the archiver in the
 * order given, and edits the finished archive when a name must begin with "../".
 */
#include "support/Bundles.h"

#include "support/TestSupport.h"

namespace testsupport {

bool makeBundle(const std::string& archiver, const std::string& target, const std::string& stage,
                const BundleMembers& members) {
  makeDir(stage);
  std::string names;
  bool patch = false;
  for (const auto& [name, bytes] : members) {
    std::string stored = name;
    if (name.rfind("../", 0) == 0) {
      stored = "zz/" + name.substr(3);
      patch = true;
    }
    size_t slash = stored.find('/');
    if (slash != std::string::npos && !fileExists(stage + "/" + stored.substr(0, slash)))
      makeDir(stage + "/" + stored.substr(0, slash));
    writeFile(stage + "/" + stored, bytes);
    names += " '" + stored + "'";
  }
  if (runCommand("cd '" + stage + "' && " + archiver + " '" + target + "'" + names +
                 " >/dev/null") != 0)
    return false;
  // "zz/" and "../" are both three bytes long, so the lengths and offsets kept inside the archive
  // stay valid. The loop runs until none is left because ZIP stores each name twice.
  if (patch) {
    std::string data = readFile(target);
    for (size_t at; (at = data.find("zz/")) != std::string::npos;) data.replace(at, 3, "../");
    writeFile(target, data);
  }
  return true;
}

}  // namespace testsupport
