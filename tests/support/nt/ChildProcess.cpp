// Pieces of a test in a process of their own, on a system without fork: the test binary starts
// itself again for the one test that asks, and the new process runs that test up to the same
// call, whose body it runs in place of the parent with standard output going to a file. The test
// is run from its start in the child, so what it sets up before the call (a temporary directory,
// files) is made again there; pieces before the one asked for return at once in the child.
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/TestSupport.h"

namespace testsupport {

// The temporary directories the running test has made so far, joined by '|' (Platform.cpp).
std::string tempDirsOfThisTest();
void forgetLastTempDir();

namespace {

const char kChildTest[] = "VAROK_CHILD_TEST";
const char kChildIndex[] = "VAROK_CHILD_INDEX";
const char kChildOutput[] = "VAROK_CHILD_OUTPUT";

std::string currentTest() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

// The number of this call of runInChild within the running test, from 1.
int callNumber(const std::string& test) {
  static std::string last;
  static int count = 0;
  if (test != last) {
    last = test;
    count = 0;
  }
  return ++count;
}

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

[[noreturn]] void runAsChild(const std::function<int()>& body) {
  HANDLE out =
      CreateFileA(envText(kChildOutput).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::fflush(stdout);
  if (out != INVALID_HANDLE_VALUE) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(out), _O_WRONLY | _O_TEXT);
    _dup2(fd, 1);
    _close(fd);
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
  }
  int code = 99;
  try {
    code = body();
  } catch (...) {
    code = 98;
  }
  std::fflush(nullptr);
  _exit(code);
}

std::string dropCarriageReturns(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

}  // namespace

bool ChildResult::exitedWith(int code) const { return status == code; }

// What the system makes of a process that ends the way a signal would end it on POSIX.
bool ChildResult::killedBy(int signal) const {
  if (signal == SIGABRT) return status == 3;
  if (signal == SIGSEGV) return static_cast<unsigned>(status) == 0xC0000005u;
  return false;
}

std::string ChildResult::describe() const {
  return "exited with " + std::to_string(status) + ", output \"" + output + "\"";
}

ChildResult runInChild(const std::function<int()>& body) {
  const std::string test = currentTest();
  const int number = callNumber(test);
  if (!test.empty() && envText(kChildTest) == test) {
    if (number == std::atoi(envText(kChildIndex).c_str())) runAsChild(body);
    return ChildResult();  // an earlier piece, which the parent has run
  }

  char self[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self) throw std::runtime_error("GetModuleFileName failed");
  // The child works in the test's own directories; the output file lies in one of its own,
  // made after them.
  const std::string dirs = tempDirsOfThisTest();
  TempDir dir;
  forgetLastTempDir();
  std::string output = dir.file("child-output");
  std::string command = "\"" + std::string(self) + "\" --gtest_filter=" + test;

  SetEnvironmentVariableA(kChildTest, test.c_str());
  SetEnvironmentVariableA(kChildIndex, std::to_string(number).c_str());
  SetEnvironmentVariableA(kChildOutput, output.c_str());
  SetEnvironmentVariableA("VAROK_CHILD_DIRS", dirs.c_str());
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  std::fflush(nullptr);
  BOOL started =
      CreateProcessA(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  DWORD error = started ? 0 : GetLastError();
  SetEnvironmentVariableA(kChildTest, nullptr);
  SetEnvironmentVariableA(kChildIndex, nullptr);
  SetEnvironmentVariableA(kChildOutput, nullptr);
  SetEnvironmentVariableA("VAROK_CHILD_DIRS", nullptr);
  CloseHandle(nul);
  if (!started)
    throw std::runtime_error("CreateProcess failed with error " + std::to_string(error));
  ChildResult result;
  if (WaitForSingleObject(pi.hProcess, 120000) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 137);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  result.status = static_cast<int>(code);
  result.output = dropCarriageReturns(readFile(output));
  return result;
}

}  // namespace testsupport
