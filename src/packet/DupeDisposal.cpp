#include "packet/DupeDisposal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "db/DData.h"
#include "lib/SafeFile.h"
#include "lib/Str.h"
#include "lib/zoExcept.h"
#include "lib/zoFile.h"
#include "packet/DupePacket.h"
#include "packet/DupeReports.h"
#include "packet/PacketRewrite.h"
#include "packet/RunContext.h"
#include "packet/pMsg.h"
#include "packet/pktFile.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace platform = zoClass::platform;
using zoClass::DosStr;
using zoClass::zoExcept;
using zoClass::zoFile;

namespace {
constexpr size_t kBadCopyBlock = 60000;
}  // namespace

// ---- Dupe packets

bool disposeDupePacket(const PacketSettings& p, const char* path, bool mayDelete) {
  if (p.killPkt && mayDelete) {
    DosStr(path).remove();
    return platform::exists(path);
  }
  if (p.noRename) return true;
  DosStr target(path);
  target.changeExt("DUP");
  if (DosStr::rename(path, target.c_str()) == 0) return false;
  for (int n = 0; n < 100; ++n) {
    char ext[16];  // room for any int, so that the compiler sees no truncation
    std::snprintf(ext, sizeof ext, "d%02d", n);
    target = DosStr(path);
    target.changeExt(ext);
    if (DosStr::rename(path, target.c_str()) == 0) return false;
  }
  return true;
}

// ---- Dupe messages

void handleDupeMessage(RunContext& run, pktFile& packet, MessageView& msg, long start,
                       const PacketHeader& header, const DData& found, bool samePath,
                       PacketRewrite& state, std::string& report) {
  const PacketSettings& p = run.settings;
  bool toArea = !p.msgArea.absent();
  // Also after a failed attempt earlier in the directory: every dupe tries again.
  if (!toArea && !run.dupe.isOpen()) createDupePacket(run, packet.path().c_str());

  // A same-path dupe gets no report, and its text is never written: it is either cut or, with
  // --nokill, kept where it is.
  if (!samePath) {
    report.clear();
    appendDupeReport(report, p, msg.text, header, found);
    msg.text = report;
    msg.textAsRead = false;
    if (toArea)
      writeStoredReport(run, msg, report, state);
    else
      appendToDupePacket(run, msg, state);
  }

  if (p.noKill) {
    keepMessage(packet, msg, state);
  } else if (!state.rewriting) {
    state.rewriting = true;
    packet.setWritePos(start);
  }
}

// ---- The bad directory

void copyToBad(const char* badArea, const char* path, const char* errorText) {
  DosStr target(badArea);
  target.addSeparator();
  DosStr name(path);
  name.namePart();
  target = DosStr(target.str() + name.str());
  DosStr described(target);
  described.changeExt("dsc");
  // Both written like every file here: under a temporary name, then renamed into place, which
  // replaces a link planted under the name instead of writing through it. The description
  // first, its name on the disk before the copy takes its own, so that no copy is ever found
  // without the reason it is there. A copy and a description that a run before left for the
  // same packet and error stay as they are.
  bool wrote = false;
  std::string description = std::string(errorText ? errorText : "") + platform::textLineEnd();
  if (!zoClass::SafeFile::holds(described.str(), description)) {
    try {
      zoClass::SafeFile out(described.str());
      out.file().write(description.data(), description.size());
      out.commit(true);
    } catch (const zoExcept&) {
    }
  }
  if (!zoClass::SafeFile::sameContent(path, target.str())) {
    try {
      zoFile in(path, "rb");
      zoClass::SafeFile out(target.str());
      std::vector<char> block(kBadCopyBlock);
      for (;;) {
        size_t got = in.read(block.data(), block.size());
        if (got) out.file().write(block.data(), got);
        if (got < block.size()) break;
      }
      wrote = true;
      out.commit(false);
    } catch (const zoExcept&) {
      // Nothing more is copied.
    }
  }
  if (wrote) platform::syncDirectory(badArea);
}

void StaleDescriptions::packetHandled(const char* badArea, const std::string& path) {
  auto upper = [](std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  };
  if (!read_) {
    read_ = true;
    std::vector<platform::DirEntry> entries;
    int err = 0;
    if (!platform::listDirectory(badArea, &entries, &err)) return;
    std::vector<std::string> copies;
    for (const auto& e : entries) {
      if (!e.regular) continue;
      std::string name = upper(e.name);
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".DSC") == 0)
        names_.push_back(name.substr(0, name.size() - 4));
      else
        copies.push_back(name.substr(0, name.rfind('.')));
    }
    std::sort(copies.begin(), copies.end());
    std::erase_if(names_, [&](const std::string& n) {
      return std::binary_search(copies.begin(), copies.end(), n);
    });
    std::sort(names_.begin(), names_.end());
  }
  if (names_.empty()) return;
  DosStr name(path.c_str());
  name.namePart();
  std::string stem = upper(name.str());
  stem = stem.substr(0, stem.rfind('.'));
  auto at = std::lower_bound(names_.begin(), names_.end(), stem);
  if (at == names_.end() || *at != stem) return;
  names_.erase(at);
  DosStr described(badArea);
  described.addSeparator();
  described = DosStr(described.str() + name.str());
  described.changeExt("dsc");
  if (platform::removeFile(described.c_str()) == 0) platform::syncDirectory(badArea);
}

}  // namespace GrandVarok
