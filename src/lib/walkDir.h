// Finding files: a directory walk that reports every entry matching a shell-style file mask,
// the mask match itself, and a scope that makes a directory current.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace zoClass {

// The entry a walk has just found. attrib holds the platform::kAttr... bits (read-only 0x01,
// hidden 0x02, system 0x04, directory 0x10, archive 0x20).
struct FindRecord {
  unsigned attrib = 0;
  std::time_t time = 0;  // last modification
  uint64_t size = 0;
  std::string name;  // as listed
  std::string path;  // the absolute path handed to the callback
};

using WalkCallback = void (*)(const char* path, const FindRecord& found, void* user);

// Calls cb for every plain file of dir whose name matches mask (case ignored), in name order:
// regular files after following symlinks, read-only ones included, hidden ones (a leading '.')
// never. Then, only when a switch is on, the subdirectories in name order: with reportDirs a
// matching directory is reported itself, with recurse every one (matching or not) is walked the
// same way before the next is looked at. So in each directory the matching files come first,
// then the directories and their subtrees. A symlink leading back to a directory that is being
// walked is not entered again.
//
// The path given to cb is the absolute form of the directory, the separator and the name as
// listed (a symlink in the last part is not resolved). A null or empty dir is the current
// directory. A directory that cannot be listed yields nothing and is not an error: the walk
// goes on with the rest. Exceptions from cb end the walk and reach the caller.
void walkDir(const char* mask, const char* dir, WalkCallback cb, void* user, bool recurse = false,
             bool reportDirs = false);
// The files of walkDir (no directories), told from the directory itself where the system
// keeps the kind of an entry there: the record then has no size, time or read-only attribute
// (all 0), and a file costs no status call before cb is called. For a walk that opens every
// file it is given anyway.
void walkFiles(const char* mask, const char* dir, WalkCallback cb, void* user);

// Shell-style match of name against mask: '?' one character, '*' any sequence, "[...]" one
// character of a class with x-y ranges ("[!...]" negated; a ']' first in the class or after a
// backslash, and a '-' right before the closing ']', are literal), a backslash makes the next
// character literal, an '[' that is never closed is an ordinary character. Without
// caseSensitive the letters a to z are compared as A to Z, in ranges too. A null mask or name
// never matches. The work is bounded by the product of the two lengths.
bool maskMatch(const char* mask, const char* name, bool caseSensitive = false);

// Makes a directory current for the length of a scope and returns to the previous one at its
// end. Any non-empty path is tried, after removing one trailing '/' (but "/" stays); where paths
// have drives a trailing '\' goes too, unless it follows the drive's colon ("C:\" stays). ok()
// tells whether the change worked; when the current directory cannot be saved nothing is changed.
class chDir {
 public:
  explicit chDir(const char* path);
  ~chDir() = default;  // saved_ returns to the previous directory
  chDir(const chDir&) = delete;
  chDir& operator=(const chDir&) = delete;
  bool ok() const { return ok_; }

 private:
  platform::SavedDirectory saved_;
  bool ok_ = false;
};

}  // namespace zoClass
