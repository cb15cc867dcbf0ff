// Running another program on Windows NT: CreateProcess, without a shell, its arguments quoted
// the way the C runtime splits a command line again, so that no word is ever read as syntax.
#include <windows.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/nt/errors.h"
#include "platform/platform.h"

namespace zoClass::platform {

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back: in quotes when it holds
// a blank, a tab or a quote (or is empty), a quote escaped by a backslash, and the backslashes
// before a quote or the closing quote doubled.
void appendQuoted(std::string* line, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    *line += arg;
    return;
  }
  *line += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    line->append(backslashes, '\\');
    backslashes = 0;
    *line += c;
  }
  line->append(backslashes * 2, '\\');
  *line += '"';
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, const char* dir,
                         int timeoutSeconds) {
  ProgramResult result;
  if (argv.empty() || argv[0].empty()) {
    result.err = ENOENT;
    return result;
  }
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) line += ' ';
    appendQuoted(&line, argv[i]);
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, OPEN_EXISTING, 0, nullptr);
  if (null == INVALID_HANDLE_VALUE) {
    result.err = errnoFromWin32(GetLastError());
    return result;
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = null;
  PROCESS_INFORMATION pi{};
  // No application name: the system looks for argv[0] in this program's directory, the current
  // one, the system's and PATH, adding ".exe" where it has no extension. A relative path is taken
  // from this program's current directory, not from dir.
  BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                nullptr, dir && *dir ? dir : nullptr, &si, &pi);
  DWORD startError = started ? ERROR_SUCCESS : GetLastError();
  CloseHandle(null);
  if (!started) {
    result.err = errnoFromWin32(startError);
    return result;
  }
  CloseHandle(pi.hThread);
  result.started = true;
  DWORD wait = timeoutSeconds > 0 ? static_cast<DWORD>(timeoutSeconds) * 1000 : INFINITE;
  if (WaitForSingleObject(pi.hProcess, wait) == WAIT_TIMEOUT) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    result.timedOut = true;
    CloseHandle(pi.hProcess);
    return result;
  }
  // NT has no signals: a program ended by an exception (an access fault, say) has the
  // exception's code as its exit status.
  DWORD code = 0;
  if (GetExitCodeProcess(pi.hProcess, &code)) result.exitCode = static_cast<int>(code);
  CloseHandle(pi.hProcess);
  return result;
}

// A directory of its own in parent: a name that CreateDirectory finds free. NT gives a new
// directory the inherited access of its parent; the name is not guessable from outside.
std::string makePrivateDirectory(const char* parent, const char* prefix, int* err) {
  std::string base = parent && *parent ? parent : ".";
  if (!isSeparator(base.back()) && base.back() != ':') base += '\\';
  base += prefix ? prefix : "";
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  LARGE_INTEGER seed;
  QueryPerformanceCounter(&seed);
  unsigned long long state =
      static_cast<unsigned long long>(seed.QuadPart) ^ (GetCurrentProcessId() * 2654435761ull);
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = base;
    for (int i = 0; i < 6; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      name += kLetters[(state >> 33) % (sizeof kLetters - 1)];
    }
    if (CreateDirectoryA(name.c_str(), nullptr)) return name;
    DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) {
      if (err) *err = errnoFromWin32(code);
      return std::string();
    }
  }
  if (err) *err = EEXIST;
  return std::string();
}

}  // namespace zoClass::platform
