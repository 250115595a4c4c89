#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "job_fixture.h"

#ifdef _WIN32
#include "base/windows_api.h"
#else
#include <cstdlib>
#endif

namespace imgrebuild::testing {
namespace {

// Where a run's standard streams lie: beside its directory, not in it.
struct Caught {
  explicit Caught(const std::filesystem::path& dir)
      : out(dir.string() + ".out"),
        err(dir.string() + ".err"),
        in(dir.string() + ".in"),
        status(dir.string() + ".status") {}
  // Reads what the program printed into `r` and removes the files.
  void read_into(ProcessResult& r) const {
    r.out = read_file(out);
    r.err = read_file(err);
    for (const auto& path : {out, err, in, status}) std::filesystem::remove(path);
  }
  std::filesystem::path out, err, in, status;
};

#ifdef _WIN32

// One argument as the C runtime's command-line parser takes it back: in quotes, with the
// backslashes before a quote, and the quote, escaped.
std::string as_argument(const std::string& arg) {
  std::string s = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    s.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    s += c;
  }
  s.append(2 * backslashes, '\\');
  return s + "\"";
}

struct Handle {
  HANDLE h = nullptr;
  ~Handle() { close(); }
  void close() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

HANDLE inheritable_file(const std::filesystem::path& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

#else

std::string as_argument(const std::string& arg) {
  std::string s = "'";
  for (char c : arg) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

#endif

}  // namespace

#ifdef _WIN32

ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& dir, Input input, const std::string& limits,
                          const std::string& output) {
  ProcessResult r{-1, "", ""};
  if (!limits.empty() || !output.empty()) {
    ADD_FAILURE() << "Windows takes no shell commands: " << limits << output;
    return r;
  }
  std::string native = program;
  for (char& c : native) c = c == '/' ? '\\' : c;
  std::string command = as_argument(native);
  for (const std::string& arg : args) command += " " + as_argument(arg);

  const Caught caught(dir);
  Handle out, err, in, pipe_end;
  out.h = inheritable_file(caught.out, true);
  err.h = inheritable_file(caught.err, true);
  switch (input) {
    case Input::kClosed:
      break;
    case Input::kEmpty:
      in.h = inheritable_file("NUL", false);
      break;
    case Input::kOneCharacterFile:
      std::ofstream(caught.in, std::ios::binary) << "x";
      in.h = inheritable_file(caught.in, false);
      break;
    case Input::kOneCharacterPipe:
    case Input::kOneCharacterOpen: {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      DWORD written = 0;
      if (!CreatePipe(&in.h, &pipe_end.h, &inherit, 0) ||
          !SetHandleInformation(pipe_end.h, HANDLE_FLAG_INHERIT, 0) ||
          !WriteFile(pipe_end.h, "x", 1, &written, nullptr)) {
        ADD_FAILURE() << "no pipe: error " << GetLastError();
        return r;
      }
      // The pipe ends after "x", or its end is held until the program has ended.
      if (input == Input::kOneCharacterPipe) pipe_end.close();
      break;
    }
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.h;
  startup.hStdOutput = out.h;
  startup.hStdError = err.h;
  PROCESS_INFORMATION process{};
  const std::string cwd = dir.string();
  // Under Wine, a start among many at once now and then fails with ERROR_INTERNAL_ERROR (1359)
  // before the program runs at all; such a start is tried again, a few times, after a pause.
  DWORD error = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(),
                       &startup, &process)) {
      error = 0;
      break;
    }
    error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
    Sleep(200);
  }
  if (error != 0) {
    ADD_FAILURE() << "cannot start " << command << ": error " << error;
    return r;
  }
  Handle thread{process.hThread}, child{process.hProcess};
  DWORD status = 124;
  if (WaitForSingleObject(child.h, 20000) == WAIT_TIMEOUT) {
    TerminateProcess(child.h, 124);
    WaitForSingleObject(child.h, INFINITE);
  } else {
    GetExitCodeProcess(child.h, &status);
  }
  r.exit_status = static_cast<int>(status);
  out.close();
  err.close();
  in.close();
  caught.read_into(r);
  return r;
}

std::size_t open_files() {
  DWORD n = 0;
  GetProcessHandleCount(GetCurrentProcess(), &n);
  return n;
}

#else

ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& dir, Input input, const std::string& limits,
                          const std::string& output) {
  // The status is the program's own, written down inside the braces: standard output may go
  // into a pipe, whose last command the shell would report instead.
  const Caught caught(dir);
  std::string run = "timeout 20 " + as_argument(program);
  for (const std::string& arg : args) run += " " + as_argument(arg);
  run += " 2>" + as_argument(caught.err.string());
  switch (input) {
    case Input::kClosed:
      run += " <&-";
      break;
    case Input::kEmpty:
      run += " </dev/null";
      break;
    case Input::kOneCharacterFile:
      std::ofstream(caught.in, std::ios::binary) << "x";
      run += " <" + as_argument(caught.in.string());
      break;
    case Input::kOneCharacterPipe:
      run = "printf x | " + run;
      break;
    case Input::kOneCharacterOpen: {
      // The writer holds the pipe open until the program has ended, which DIR.in then marks.
      const std::string ended = as_argument(caught.in.string());
      run = "{ printf x; while [ ! -e " + ended + " ]; do sleep 0.02; done; } | { " + run +
            "; status=$?; : >" + ended + "; exit $status; }";
      break;
    }
  }
  const std::string command = "cd " + as_argument(dir.string()) + " && " +
                              (limits.empty() ? "" : limits + " && ") + "{ " + run + "; echo $? >" +
                              as_argument(caught.status.string()) + "; } " +
                              (output.empty() ? ">" + as_argument(caught.out.string()) : output);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  ProcessResult r;
  r.exit_status = std::atoi(read_file(caught.status).c_str());
  caught.read_into(r);
  return r;
}

std::size_t open_files() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

#endif

namespace {
void set_variable(const char* name, const char* value) {
#ifdef _WIN32
  (void)_putenv_s(name, value);  // an empty value removes it
#else
  if (*value == '\0') {
    (void)unsetenv(name);
  } else {
    (void)setenv(name, value, 1);
  }
#endif
}
}  // namespace

ScopedVariable::ScopedVariable(const char* name, const char* value) : name_(name) {
  if (const char* before = std::getenv(name)) {
    was_set_ = true;
    before_ = before;
  }
  set_variable(name, value);
}

ScopedVariable::~ScopedVariable() { set_variable(name_.c_str(), was_set_ ? before_.c_str() : ""); }

}  // namespace imgrebuild::testing
