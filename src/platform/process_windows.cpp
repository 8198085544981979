#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <cwctype>
#include <string_view>
#include <thread>

#include "platform/process.hpp"
#include "platform/windows_support.hpp"

namespace qivo::platform {
namespace {

using base::Error;
using windows::CloseQuietly;
using windows::LastErrorText;
using windows::Narrow;
using windows::Widen;

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t FromHandle(HANDLE handle) {
  return handle == nullptr ? -1 : reinterpret_cast<std::intptr_t>(handle);
}
void CloseQuietly(std::intptr_t& handle) {
  if (handle != -1) CloseHandle(AsHandle(handle));
  handle = -1;
}

// One argument as the C runtime of the child splits the command line again: quoted when it is
// empty or holds blanks or quotes, with the backslashes before a quote doubled.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring CommandLine(const ProcessSpec& spec) {
  std::wstring line;
  AppendQuoted(line, spec.program.wstring());
  for (const auto& argument : spec.arguments) {
    line += L' ';
    AppendQuoted(line, Widen(argument));
  }
  return line;
}

// The inherited environment with the additions appended, as the block CreateProcessW takes; an
// addition replaces an inherited variable of the same name (names ignore case on Windows).
std::wstring EnvironmentBlock(const std::vector<std::string>& additions) {
  auto nameOf = [](std::wstring_view entry) {
    std::wstring name(entry.substr(0, entry.find(L'=', 1)));  // "=C:" entries start with '='
    std::transform(name.begin(), name.end(), name.begin(), ::towupper);
    return name;
  };
  std::vector<std::wstring> added;
  for (const auto& addition : additions) added.push_back(Widen(addition));
  std::wstring block;
  wchar_t* inherited = GetEnvironmentStringsW();
  for (const wchar_t* entry = inherited; entry != nullptr && *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    const bool replaced = std::any_of(added.begin(), added.end(), [&](const std::wstring& a) {
      return nameOf(a) == nameOf(text);
    });
    if (!replaced) block.append(text).push_back(L'\0');
  }
  if (inherited != nullptr) FreeEnvironmentStringsW(inherited);
  for (const auto& entry : added) block.append(entry).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// An anonymous pipe cannot be read with a time-out or cancelled from another thread, so a
// piped output is a named pipe of a unique name: the agent reads its end overlapped, the child
// writes to an ordinary inheritable handle.
base::Status MakeOutputPipe(HANDLE& readEnd, HANDLE& writeEnd) {
  static std::atomic<unsigned> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\qivo-child-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(counter++);
  readEnd = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (readEnd == INVALID_HANDLE_VALUE) {
    readEnd = nullptr;
    return Error("pipe: " + LastErrorText());
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  writeEnd = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (writeEnd == INVALID_HANDLE_VALUE) {
    writeEnd = nullptr;
    return Error("pipe: " + LastErrorText());
  }
  return {};
}

// An inheritable copy of one of the agent's own standard handles (none when it has none, as a
// service).
HANDLE InheritableCopy(DWORD which) {
  const HANDLE own = GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

HANDLE InheritableNullDevice() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE device = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return device == INVALID_HANDLE_VALUE ? nullptr : device;
}

// The handles a child is started with; the agent's copies are closed on every way out.
struct StartParts {
  HANDLE childEnds[3] = {nullptr, nullptr, nullptr};  // input, output, errors
  HANDLE readEnds[2] = {nullptr, nullptr};            // output, errors (kPipe only)
  HANDLE cancel = nullptr;
  HANDLE job = nullptr;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
  std::vector<char> attributeStorage;

  ~StartParts() {
    for (auto& handle : childEnds) CloseQuietly(handle);
    for (auto& handle : readEnds) CloseQuietly(handle);
    CloseQuietly(cancel);
    CloseQuietly(job);
    if (attributes != nullptr) DeleteProcThreadAttributeList(attributes);
  }
};

// A job object for the child. With `endWithAgent` the system kills every process in it when its
// last handle closes, which happens when the agent ends in any way: the child never outlives it.
base::Result<HANDLE> MakeJob(bool endWithAgent) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return Error("job: " + LastErrorText());
  if (endWithAgent) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      const std::string text = LastErrorText();
      CloseHandle(job);
      return Error("job: " + text);
    }
  }
  return job;
}

// Only the child's three standard handles are inherited, never a pipe another thread is
// creating for another child at the same moment.
base::Status LimitInheritance(StartParts& parts, std::vector<HANDLE>& inherited) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  parts.attributeStorage.resize(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(parts.attributeStorage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    return Error("CreateProcess: " + LastErrorText());
  }
  parts.attributes = list;
  if (!inherited.empty() &&
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return Error("CreateProcess: " + LastErrorText());
  }
  return {};
}

}  // namespace

std::string ExitStatus::Describe() const {
  if (exited) return "exit status " + std::to_string(code);
  return "signal: " + std::to_string(signal);
}

base::Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const ProcessSpec& spec) {
  StartParts parts;
  const std::string program = spec.program.string();
  parts.childEnds[0] = InheritableCopy(STD_INPUT_HANDLE);
  const ChildOutput modes[2] = {spec.output, spec.errors};
  bool anyPipe = false;
  for (int i = 0; i < 2; ++i) {
    if (modes[i] == ChildOutput::kPipe) {
      if (auto made = MakeOutputPipe(parts.readEnds[i], parts.childEnds[i + 1]); !made) {
        return made.error();
      }
      anyPipe = true;
    } else if (modes[i] == ChildOutput::kDiscard) {
      parts.childEnds[i + 1] = InheritableNullDevice();
    } else {
      parts.childEnds[i + 1] = InheritableCopy(i == 0 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    }
  }
  if (anyPipe) {
    parts.cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (parts.cancel == nullptr) return Error("pipe: " + LastErrorText());
  }
  auto job = MakeJob(spec.endWithAgent);
  if (!job) return job.error();
  parts.job = *job;

  std::vector<HANDLE> inherited;
  for (HANDLE handle : parts.childEnds) {
    if (handle != nullptr &&
        std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
      inherited.push_back(handle);
    }
  }
  if (auto limited = LimitInheritance(parts, inherited); !limited) return limited.error();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = parts.childEnds[0];
  startup.StartupInfo.hStdOutput = parts.childEnds[1];
  startup.StartupInfo.hStdError = parts.childEnds[2];
  startup.lpAttributeList = parts.attributes;

  std::wstring commandLine = CommandLine(spec);
  std::wstring environment = EnvironmentBlock(spec.environmentAdditions);
  const std::wstring application = spec.program.wstring();
  PROCESS_INFORMATION started{};
  // Suspended until it is inside its job, so not even its first instructions run outside it.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  if (!CreateProcessW(spec.searchPath ? nullptr : application.c_str(), commandLine.data(), nullptr,
                      nullptr, !inherited.empty(), flags, environment.data(), nullptr,
                      &startup.StartupInfo, &started)) {
    return Error("fork/exec " + program + ": " + LastErrorText());
  }
  if (!AssignProcessToJobObject(parts.job, started.hProcess)) {
    const std::string text = LastErrorText();
    TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return Error("fork/exec " + program + ": job: " + text);
  }
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);

  std::unique_ptr<ChildProcess> child(
      new ChildProcess(static_cast<int>(started.dwProcessId), FromHandle(parts.readEnds[0]),
                       FromHandle(parts.readEnds[1]), FromHandle(parts.cancel), -1));
  child->processHandle_ = FromHandle(started.hProcess);
  child->job_ = FromHandle(parts.job);
  parts.readEnds[0] = parts.readEnds[1] = parts.cancel = parts.job = nullptr;
  return child;
}

void ChildProcess::closeHandle(std::intptr_t& handle) { CloseQuietly(handle); }

base::Result<std::size_t> ChildProcess::readPipe(std::intptr_t handle, char* buffer,
                                                 std::size_t size) {
  const HANDLE pipe = AsHandle(handle);
  OVERLAPPED pending{};
  pending.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (pending.hEvent == nullptr) return Error("read: " + LastErrorText());
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 20));
  base::Result<std::size_t> result = std::size_t{0};
  DWORD got = 0;
  if (ReadFile(pipe, buffer, wanted, &got, &pending)) {
    result = static_cast<std::size_t>(got);
  } else if (const DWORD error = GetLastError(); error == ERROR_IO_PENDING) {
    const HANDLE waited[2] = {pending.hEvent, AsHandle(cancelRead_)};
    if (WaitForMultipleObjects(2, waited, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &pending);  // cancelled: give up the read, the end for the caller
    }
    if (GetOverlappedResult(pipe, &pending, &got, TRUE)) {
      result = static_cast<std::size_t>(got);
    } else if (const DWORD ended = GetLastError();
               ended != ERROR_BROKEN_PIPE && ended != ERROR_OPERATION_ABORTED) {
      result = Error("read: " + windows::ErrorText(ended));
    }
  } else if (error != ERROR_BROKEN_PIPE) {
    result = Error("read: " + windows::ErrorText(error));
  }
  CloseHandle(pending.hEvent);
  return result;
}

void ChildProcess::CancelReads() {
  // Never reset: later reads end at once too.
  if (cancelRead_ != -1) SetEvent(AsHandle(cancelRead_));
}

bool ChildProcess::reapLocked(bool block) {
  if (status_) return true;
  if (WaitForSingleObject(AsHandle(processHandle_), block ? INFINITE : 0) != WAIT_OBJECT_0) {
    return false;
  }
  DWORD code = 0;
  GetExitCodeProcess(AsHandle(processHandle_), &code);
  status_ = ExitStatus{true, static_cast<int>(code), 0};
  // What the child left running in its job ends with it, as on POSIX with its process group.
  TerminateJobObject(AsHandle(job_), 1);
  return true;
}

ExitStatus ChildProcess::Wait() {
  // The process handle stays valid until this object closes it, so waiting outside the lock
  // cannot meet a reused id.
  WaitForSingleObject(AsHandle(processHandle_), INFINITE);
  std::lock_guard lock(mutex_);
  reapLocked(true);
  return *status_;
}

std::optional<ExitStatus> ChildProcess::WaitFor(std::chrono::milliseconds limit) {
  if (WaitForSingleObject(AsHandle(processHandle_), static_cast<DWORD>(limit.count())) !=
      WAIT_OBJECT_0) {
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  reapLocked(true);
  return *status_;
}

void ChildProcess::Kill() {
  std::lock_guard lock(mutex_);
  // The whole job: a grandchild the child started goes too. Exit code 1, as Go reports a
  // killed process on this system ("exit status 1").
  if (!reapLocked(false)) TerminateJobObject(AsHandle(job_), 1);
}

}  // namespace qivo::platform
