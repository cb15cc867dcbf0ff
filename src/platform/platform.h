// The platform layer: everything the program needs from the operating system beyond the
// standard library. Only standard headers here; each platform folder implements these
// functions in files of the same names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/zoVideo.h"

namespace zoClass::platform {

// ---- Files (files.cpp)

// Opens name with a standard open mode and takes the lock that stands for the deny text: an
// open with write access that denies anything takes an exclusive lock, a read-only open that
// denies writing a shared one, denying nothing takes none. The lock is taken before a "w" mode
// truncates. Returns null with *err set to the errno of the failed call. A FIFO or a socket is
// never opened, whatever the mode (the open would wait for the other end, a read for data that
// may never come): null with *err = kErrNotAFile. Opening itself never waits.
constexpr int kErrNotAFile = -2;
// The errno of an open that failed because another process holds the file (its lock or its
// sharing mode).
bool isHeldError(int err);
FILE* openFile(const char* name, const char* mode, bool denyRead, bool denyWrite, int* err);
// What tells one file from another under the same name: its device and inode, its size, and
// its modification and status-change times to the nanosecond. The status-change time cannot be
// set by another program and changes with every rename and change of mode, so a new file of
// the same name, bytes and modification time differs from the old one at least in it. These
// are cheap to compare (one status call) but also change for the very same file: a touch, a
// change of owner or mode, a move out and back, or a remount under another device number.
// What a file keeps through all of those is its birth time with its inode (where the file
// system records one: birthKnown), and on NT its file reference.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;  // NT: the file reference (index), whose sequence part a reuse changes
  uint64_t size = 0;
  int64_t mtimeSec = 0;
  uint32_t mtimeNsec = 0;
  int64_t ctimeSec = 0;
  uint32_t ctimeNsec = 0;
  bool birthKnown = false;
  int64_t birthSec = 0;
  uint32_t birthNsec = 0;
  // The cheap identity: nothing at all has happened to the file.
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && mtimeSec == o.mtimeSec &&
           mtimeNsec == o.mtimeNsec && ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec;
  }
};
// What the status read at opening told of the file.
struct OpenedStatus {
  uint64_t size = 0;  // its length in bytes
  unsigned mode = 0;  // its permission bits
  // The identity of the very file opened, from the same status call, when identified.
  bool identified = false;
  FileIdentity identity;
};
// openFile, also telling the status of the file it opened.
FILE* openFile(const char* name, const char* mode, bool denyRead, bool denyWrite, int* err,
               OpenedStatus* status);
// openFile without the stream: the open file's descriptor (NT: its C runtime file number), its
// lock held, or -1 with *err. streamOfDescriptor makes the stream later, when one is wanted;
// until then the file is read by position (readDescriptorAt) and closed with closeDescriptor.
int openDescriptor(const char* name, const char* mode, bool denyRead, bool denyWrite, int* err,
                   OpenedStatus* status);
// The stream over fd, opened with mode, which then owns it (and its lock); null with *err, fd
// still open.
FILE* streamOfDescriptor(int fd, const char* mode, int* err);
int closeDescriptor(int fd);  // 0, or -1 with errno
// Creates name as a new file open for writing (and reading, with readable), failing with
// EEXIST when the name is taken, also by a symbolic link, which is never followed. With lock
// it is held with the lock of a denying open for as long as it is open, so that a cleaner
// looking for leftovers leaves it alone while it is written. Returns null with *err.
FILE* createFile(const char* name, bool readable, bool lock, int* err);
// Gives the file of an open stream exactly the permission bits mode. false with errno.
bool setFileMode(FILE* f, unsigned mode);
// The identity of an open stream's file and what fileMode would tell of it (POSIX: its
// permission bits; NT: its attribute word), from one status call on the open file; what the
// stream holds unwritten is not seen. false when they cannot be told.
bool openedIdentity(FILE* f, FileIdentity* out, unsigned* mode);
// Cuts or extends an open stream's file to length (the stream is flushed first).
bool truncateFile(FILE* f, long length, int* err);
bool isRegularFile(const char* path);  // after following symlinks
bool isDirectory(const char* path);

bool exists(const char* path);
// Read-only: on POSIX no write permission bit (clearing adds the owner's write bit), on NT the
// read-only attribute.
bool isReadOnly(const char* path);
bool clearReadOnly(const char* path);
// 0 on success, else -1 with errno.
int removeFile(const char* path);
// Renames, failing when newName exists. 0 on success.
int renameNoReplace(const char* oldName, const char* newName);
// Renames over an existing newName (atomic replace). 0 on success.
int replaceFile(const char* oldName, const char* newName);
// The absolute, normalised form of path; the last part need not exist. Empty on failure.
std::string fullPath(const char* path);
// What a file carries over to the file that replaces it: the permission bits on POSIX, the
// attribute word (read-only, hidden, system, archive) on NT. Only a value fileMode gave is
// meant for setFileMode.
bool fileMode(const char* path, unsigned* mode);
bool setFileMode(const char* path, unsigned mode);
// Reads up to n bytes of an open stream's file from position pos, without moving the stream and
// without its buffer: what the stream holds unwritten is not seen. Returns the count read (short
// only at the end of the file), or -1 with *err.
long readFileAt(FILE* f, uint64_t pos, void* buf, size_t n, int* err);
// The same on an open descriptor that has no stream.
long readDescriptorAt(int fd, uint64_t pos, void* buf, size_t n, int* err);
// Writes n bytes to an open stream's file at position pos, the same way: the stream's position
// and buffer stay as they are, so flush first what the stream holds for the same bytes. false
// with *err.
bool writeFileAt(FILE* f, uint64_t pos, const void* buf, size_t n, int* err);
// Reads a stream up to its next zero byte, which is consumed, into out (without the zero),
// growing out only by the bytes actually read. 1 when the zero byte was met, 0 at the end of
// the file, -1 with *err on a read error (the stream's error flag is then cleared).
int readToZero(FILE* f, std::string* out, int* err);

// ---- Mapped files (mapping.cpp)

// Asks for memory of length bytes at p, allocated but not yet touched, to be given in large
// pages where the system has them for the asking; nothing where it has not.
void adviseLargePages(void* p, size_t length);

// A read-only view of the first bytes of an open file, shared with the file: what is written to
// the file shows in it, and its pages are read from the file as they are first touched. A file
// cut short by another process while it is mapped does not crash the program: the pages it lost
// read as zero bytes from then on, and cut() tells that it happened (NT lets no file with a
// view be cut).
class FileView {
 public:
  FileView() = default;
  // The first length bytes of the file of f; an invalid view where the system cannot map them
  // (a file system without mapping, no address space left). forUpdate asks for a view that can
  // also be written through (see writable); where there is none, the view is read-only.
  static FileView map(std::FILE* f, uint64_t length, bool forUpdate = false);
  FileView(FileView&& other) noexcept;
  FileView& operator=(FileView&& other) noexcept;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  ~FileView();
  bool valid() const { return data_ != nullptr; }
  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  bool cut() const;
  // The bytes of a view mapped for update, to be written through: a store to them changes the
  // file as a write at that place would, and reaches the disk with the file's next flush. Null
  // for a read-only view (NT's views are; so is that of a file opened for reading only): the
  // caller writes with writeFileAt instead. A store into a page that another process cut away
  // lands in a page of zero bytes of the view's own, and cut() tells it.
  uint8_t* writable() const { return writable_ ? const_cast<uint8_t*>(data_) : nullptr; }
  // Unmaps now (an NT file cannot be replaced while it has a view).
  void release();

 private:
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  bool writable_ = false;
  int region_ = -1;  // POSIX: its entry among the views that a fault is checked against
};

// Durability. A file that replaces another, or is created for others to read, reaches the disk
// in this order: its data is flushed (syncFile, syncPath), it is renamed into place, and its
// directory is flushed (syncDirectory), which makes the names of the entries created, renamed
// and removed in it durable. Each returns false with errno when the system reports a write
// error; a file system that cannot flush (tmpfs, a pipe) counts as flushed.
bool syncFile(std::FILE* f);  // the stream is flushed first
bool syncPath(const char* path);
bool syncDirectory(const char* dir);

// The identity of the regular file at path (after following symlinks); false when there is
// none.
bool fileIdentity(const char* path, FileIdentity* out);

// What the directory at path is, however it is written (a trailing separator, a symlink, a bind
// mount): its device and inode (NT: the volume serial and the file reference), and its birth
// time where there is one. False when it is no directory.
bool directoryIdentity(const char* path, FileIdentity* out);

// Whether the file of identity now, which holds the bytes a file of identity was held, is that
// very file after a touch, a change of owner or mode, a move or a remount (kSame), plainly
// another one (kOther: a copy, or a new file that took over a freed inode), or cannot be told
// (kUnsure: no birth time, the same inode and another status-change time). POSIX: the inode
// with the birth time where both have one, else the inode and the status-change time; NT: the
// file reference, whose sequence part changes when NTFS gives a file record to another file (a
// layer that makes the reference of an inode number has none: a freed number that comes back
// for the next file is then the same file to it). The device number is never asked: a remount
// changes it.
enum class Sameness { kSame, kOther, kUnsure };
Sameness sameFile(const FileIdentity& was, const FileIdentity& now);

// Path conventions.
char separator();  // the one the program adds
// The end of a line in the text files the program writes for people (the description of a bad
// packet): LF, and CR LF on NT.
const char* textLineEnd();
inline bool isSeparator(char c) { return c == '/' || c == '\\'; }
bool hasDrives();  // "X:" prefixes are recognised

// ---- Directories (directory.cpp)

enum : unsigned {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

struct DirEntry {
  std::string name;
  unsigned attrib = 0;   // the kAttr bits
  bool regular = false;  // a plain file (after following symlinks), whatever its attributes
  uint64_t size = 0;
  std::time_t mtime = 0;
};

// Reads the whole directory without "." and "..", so that a walk is not disturbed by what its
// callback renames or deletes. A directory carries kAttrDirectory; a regular file has regular
// set (with its size); anything else (a dangling symlink, a device) is neither.
// POSIX: sorted by name in byte order; hidden entries are those whose name begins with '.';
// read-only means no write permission bit; a regular file also carries kAttrArchive.
// NT: in the order the system's search returns them, with the attributes the file system keeps.
// Returns false with *err when the directory cannot be read.
bool listDirectory(const char* dir, std::vector<DirEntry>* out, int* err);
// The same, holding only the entries whose names keep accepts. keep is asked before an entry's
// status is read, so a name it refuses costs no status call.
using NameFilter = bool (*)(const char* name, void* user);
bool listDirectory(const char* dir, std::vector<DirEntry>* out, int* err, NameFilter keep,
                   void* user);
// The same, telling of each entry only what the directory itself holds where the system keeps
// the kind of an entry there: a regular file or a directory is then known without a status
// call, and its size, time and read-only attribute are left 0 (a symbolic link, or an entry of
// unknown kind, is still asked about, as listDirectory does). NT: as listDirectory, whose
// search tells everything.
bool listDirectoryKinds(const char* dir, std::vector<DirEntry>* out, int* err, NameFilter keep,
                        void* user);

// The current directory, saved and restored.
class SavedDirectory {
 public:
  SavedDirectory();   // saves the current directory
  ~SavedDirectory();  // returns to it
  SavedDirectory(const SavedDirectory&) = delete;
  SavedDirectory& operator=(const SavedDirectory&) = delete;
  bool saved() const;

 private:
  int handle_ = -1;   // POSIX: a descriptor of the directory
  std::string path_;  // NT: the full path, drive included
  bool saved_ = false;
};
// Makes path the current directory; on NT a path beginning with a drive ("C:") makes that drive
// current first and fails when it does not exist. true on success.
bool changeDirectory(const char* path);

// ---- Console (console.cpp)

// Standard output is a console: POSIX a terminal with TERM not "dumb", NT a character device.
bool stdoutIsConsole();
// Colour is emitted on the console: NO_COLOR unset or empty.
bool colourEnabled();
// The locale's character set is UTF-8 (after setlocale(LC_ALL, "")).
bool utf8Locale();
// How the program's code page 437 frames and marks are shown: as they are (a console of that
// code page), as the Unicode characters they stand for, or drawn in ASCII.
enum class Glyphs { kCodePage, kUtf8, kAscii };
// POSIX: UTF-8 in a UTF-8 locale, else ASCII. NT: the console's code page.
Glyphs textGlyphs();
// Plain output to standard output (never coloured); keeps the terminal video's cursor in step.
void writeStdout(const char* data, size_t length);
void flushStdout();
// Standard error is another file than standard output (a poll script's >/dev/null, say): error
// lines then go to both, so that hiding the normal output does not hide them.
bool stderrIsSeparate();
// Plain output to standard error, written out at once.
void writeStderr(const char* data, size_t length);
// The video of the console standard output is on.
std::unique_ptr<zoVideo> makeConsoleVideo();
// Text as it must be written straight to standard output to show in colour: wrapped in the
// console's colour codes when standard output is a console with colour, else unchanged. For the
// texts a signal handler writes (the interrupt notice, the fault report).
std::string colouredText(const std::string& text, uint8_t colour);

// ---- Signals (signals.cpp)

using SignalHook = int (*)(int);
using FaultHook = void (*)();
// Installs the dispatcher for interrupt, termination, abort, fault and break. Called before the
// entry point runs.
void installSignalDispatcher();
void setInterruptHook(SignalHook hook);
void setBreakHook(SignalHook hook);
void setAbortHook(SignalHook hook);
void setFaultHook(FaultHook hook);
// Text written (with write(2)) by the interrupt notice; prepared in advance because a handler
// may only do async-signal-safe work.
void setInterruptNotice(const std::string& text);
// What a memory-access fault writes before the process ends: screenText to standard output,
// logText to log (when not null).
void setFaultReport(const std::string& screenText, std::FILE* log, const std::string& logText);
// Writes the prepared interrupt notice (called from the interrupt hook).
void writeInterruptNotice();
// Writes the prepared fault report and ends the process with status 1 (async-signal-safe).
[[noreturn]] void reportFaultAndExit();

// ---- National settings and time (national.cpp)

struct NationalSettings {
  int dateOrder = 1;  // 0 month first, 1 day first, 2 year first, 3 year-day-month
  std::string dateSep = ".";
  int timeStyle = 1;  // 0 12-hour, 1 24-hour
  std::string timeSep = ":";
  std::string am = "am";
  std::string pm = "pm";
};
// The settings of the user: POSIX reads the time locale, NT the "Intl" profile section.
// Separators keep at most 2 characters, the texts at most 3.
NationalSettings nationalSettings();
// Local broken-down time of t.
bool localTime(std::time_t t, std::tm* out);

// ---- Other programs (spawn.cpp)

// How a program run by runProgram ended.
struct ProgramResult {
  bool started = false;   // false: it could not be run at all (err tells why)
  int err = 0;            // errno of the failed start
  bool timedOut = false;  // still running after the time allowed: it was killed
  int exitCode = -1;      // its exit status when it ended by itself, else -1
  int signal = 0;         // the signal that ended it, else 0
};
// Runs the program argv[0] (looked up on PATH when it holds no separator) with the arguments
// argv, directly, without a shell, in the directory dir, its standard input, output and error
// on the null device, and waits for it, at most timeoutSeconds (0: no limit).
ProgramResult runProgram(const std::vector<std::string>& argv, const char* dir, int timeoutSeconds);

// Creates a new directory of its own in parent, named prefix and some characters that make the
// name unique, that only the owner may use. Returns its path, or empty with *err.
std::string makePrivateDirectory(const char* parent, const char* prefix, int* err);

// ---- Program (program.cpp)

// The running program file's full path (argv0 made absolute as a fallback).
std::string programPath(const char* argv0);

}  // namespace zoClass::platform
