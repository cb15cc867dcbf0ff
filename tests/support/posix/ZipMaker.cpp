// ZIP bundles for the tests, made by zip(1) as a sysop's mailer peers make them.
#include <string>
#include <vector>

#include "support/Bundles.h"
#include "support/TestSupport.h"

namespace testsupport {

bool canMakeZip() { return !onPath("zip").empty(); }

bool makeZip(const std::string& zip, const std::string& stage, const std::string& target,
             const std::vector<std::string>& names) {
  std::string command = "cd '" + stage + "' && " + zip + " '" + target + "'";
  for (const auto& name : names) command += " '" + name + "'";
  return runCommand(command + " >/dev/null") == 0;
}

}  // namespace testsupport
