// Runs the built program as a child process with CreateProcess, its output going to files.
#include "support/RunProgram.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/TestSupport.h"

namespace testsupport {

// Starts the built program through CreateProcess in two ways. runProgram gives the child a quoted
// command line and a rebuilt environment, waits up to the timeout, and reads the output back from
// two files in a temporary directory. runAndKill and runAndKillWhen discard the output, let the
// child run for a time or until a condition holds, and hand the process handles to killAndWait,
// which closes them. Statuses are plain exit codes: 127 stands for a child that could not be
// started, and 137 is the code given to one that is terminated here.
std::string varokBinary() { return VAROK_BINARY; }

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::string commandArg(const std::string& arg) {
  // An empty argument needs quotes, or it would vanish from the command line. Backslashes alone
  // need none, because the parser takes them literally unless a quote follows.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote each backslash is doubled and one more escapes the quote itself: one
    // backslash and a quote become three backslashes and a quote. Before other characters the
    // count stays as it was.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote comes next, so trailing backslashes are doubled; otherwise the last one
  // would escape it and the argument would run on into the next.
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// Windows ignores case in variable names, so "Path" has to match "PATH". The casts keep negative
// char values away from toupper, where they are undefined.
bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The environment block of the child: this process's, less unsetEnv, with env put in.
std::string environmentBlock(const RunOptions& options) {
  std::vector<std::string> vars;
  if (char* block = GetEnvironmentStringsA()) {
    // The block is a run of null-terminated strings closed by an empty one, so each step skips a
    // string and its terminator.
    for (const char* p = block; *p; p += std::strlen(p) + 1) vars.emplace_back(p);
    FreeEnvironmentStringsA(block);
  }
  auto drop = [&](const std::string& name) {
    for (size_t i = 0; i < vars.size();) {
      // The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose names
      // begin with an equals sign.
      size_t eq = vars[i].find('=', 1);
      if (eq != std::string::npos && sameName(vars[i].substr(0, eq), name))
        vars.erase(vars.begin() + static_cast<long>(i));
      else
        ++i;
    }
  };
  for (const auto& name : options.unsetEnv) drop(name);
  for (const auto& [name, value] : options.env) {
    // Removing the inherited entry first avoids two entries for one name. As this runs after the
    // unsetEnv loop, a name in both lists ends up set.
    drop(name);
    vars.push_back(name + "=" + value);
  }
  std::string out;
  for (const auto& v : vars) out += v + '\0';
  return out + '\0';
}

HANDLE outputFile(const std::string& path) {
  // TRUE makes the handle inheritable, without which the child could not use it as a standard
  // stream.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make an output file");
  return h;
}

// The program writes its standard output in text mode; the tests compare line ends as '\n'.
std::string readOutput(const std::string& path) {
  std::string text = readFile(path), out;
  // Only a '\r' directly before '\n' is dropped: "a\r\r\n" becomes "a\r\n", and a lone '\r' stays.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& args, const RunOptions& options) {
  std::string program = options.program.empty() ? varokBinary() : options.program;
  std::string command = commandArg(program);
  for (const auto& a : args) command += " " + commandArg(a);
  std::string env = environmentBlock(options);

  TempDir dir;
  std::string outPath = dir.file("stdout"), errPath = dir.file("stderr");
  HANDLE out = outputFile(outPath), err = outputFile(errPath);
  if (options.errToOut) {
    // The duplicate refers to the same open file as out, so both streams share one position and do
    // not overwrite each other. The stderr file stays empty, and so does result.err.
    CloseHandle(err);
    DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &err, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                          OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  BOOL started =
      CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, env.data(),
                     options.cwd.empty() ? nullptr : options.cwd.c_str(), &si, &pi);
  // Read before the CloseHandle calls, which may replace the last error.
  DWORD startError = started ? 0 : GetLastError();
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  RunResult result;
  if (!started) {
    // Not the program's doing: the test's output says why it could not be started (wine may
    // also have written to the child's standard error).
    result.status = 127;
    result.err = "CreateProcess failed with error " + std::to_string(startError) + "\n" +
                 readOutput(errPath);
    std::fprintf(stderr, "runProgram: %s could not be started: %s", program.c_str(),
                 result.err.c_str());
    return result;
  }
  DWORD waitMs = static_cast<DWORD>(options.timeoutSeconds) * 1000;
  if (WaitForSingleObject(pi.hProcess, waitMs) == WAIT_TIMEOUT) {
    // Termination is asynchronous, so the second wait is needed before the exit code is final and
    // the output is read. 128 + 9 gives 137, as for SIGKILL in a shell.
    TerminateProcess(pi.hProcess, 128 + 9);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  result.status = static_cast<int>(code);
  result.out = readOutput(outPath);
  result.err = readOutput(errPath);
  return result;
}

namespace {

// The program started in cwd with its output thrown away; false when it could not be.
bool startProgram(const std::vector<std::string>& args, const std::string& cwd,
                  PROCESS_INFORMATION* pi) {
  std::string program = varokBinary();
  std::string command = commandArg(program);
  for (const auto& a : args) command += " " + commandArg(a);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  // One handle serves all three streams, which is why it is opened for both reading and writing.
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  BOOL started = CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                cwd.empty() ? nullptr : cwd.c_str(), &si, pi);
  DWORD startError = started ? 0 : GetLastError();
  CloseHandle(nul);
  if (!started)
    std::fprintf(stderr,
                 "runProgram: %s could not be started: CreateProcess failed with error %lu\n",
                 program.c_str(), static_cast<unsigned long>(startError));
  return started != 0;
}

// Kills the program unless it has ended, and waits for it.
Kill killAndWait(const PROCESS_INFORMATION& pi) {
  Kill k;
  // A zero timeout only asks whether the process has ended. If it has, nothing is terminated and
  // its own exit code is reported.
  if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
    k.killed = TerminateProcess(pi.hProcess, 128 + 9) != 0;
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  k.status = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return k;
}

}  // namespace

Kill runAndKill(const std::vector<std::string>& args, const std::string& cwd,
                std::chrono::microseconds after) {
  PROCESS_INFORMATION pi{};
  // A failed start leaves no process handles to wait on or close, so killAndWait is skipped.
  if (!startProgram(args, cwd, &pi)) return Kill{false, 127};
  // Whole milliseconds only, rounded down: 1999 microseconds wait 1 ms. The wait ends early if the
  // program does.
  WaitForSingleObject(pi.hProcess, static_cast<DWORD>(after.count() / 1000));
  return killAndWait(pi);
}

Kill runAndKillWhen(const std::vector<std::string>& args, const std::string& cwd,
                    const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  PROCESS_INFORMATION pi{};
  if (!startProgram(args, cwd, &pi)) return Kill{false, 127};
  // The wait on the process doubles as the 10 ms pause, so a program that ends stops the polling.
  // Time spent inside ready() is not counted: a limit of 25 ms allows checks at 0, 10 and 20.
  for (auto waited = std::chrono::milliseconds(0); waited < limit && !ready();
       waited += std::chrono::milliseconds(10))
    if (WaitForSingleObject(pi.hProcess, 10) != WAIT_TIMEOUT) break;
  return killAndWait(pi);
}

}  // namespace testsupport
