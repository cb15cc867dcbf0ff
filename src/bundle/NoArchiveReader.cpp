// A build without an archive reader of its own (varok-nt without libarchive): every bundle needs
// an external unpacker.
#include <string>
#include <vector>

#include "bundle/Members.h"
#include "bundle/Unpack.h"

namespace GrandVarok {

namespace bundleparts {

// A build without the archive library (varok-nt) reads no bundle itself.
std::vector<std::string> unpackInProcess(const std::string&, ArchiveType type,
                                         const PrivateDirectory&, const UnpackSettings&) {
  throw notAtFault("No unpacker for %s bundles", archiveTypeName(type));
}

}  // namespace bundleparts

bool readsInProcess(ArchiveType) { return false; }

}  // namespace GrandVarok
