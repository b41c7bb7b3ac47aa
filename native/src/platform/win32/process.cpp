// Processes and pipes with the Win32 API: CreateProcessW with explicit handle inheritance, a job
// object per engine so that ending it ends everything it started, and blocking pipe reads.
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cwchar>
#include <optional>
#include <string>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/win32/command_line.h"
#include "platform/win32/text.h"

namespace tolvane::platform {

namespace {

// Closes a handle when it goes out of scope, unless it was released.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, nullptr));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

std::unexpected<std::string> failure() { return std::unexpected(win32::last_error_text()); }

// A pipe whose read end stays with us and whose write end the child inherits.
struct Pipe {
  Handle read;
  Handle write;
};

// A named pipe of one instance, so that our end can be read overlapped and a read can give way to
// the child's exit; the child's end is an ordinary synchronous handle.
std::expected<Pipe, std::string> make_pipe() {
  static std::atomic<unsigned long> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\tolvane-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(++serial) + L"-" +
                            std::to_wstring(GetTickCount64());
  Handle read(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024,
      0, nullptr));
  if (!read) return failure();
  // Neither end is inheritable as made; the write end is marked just for the start.
  Handle write(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write) return failure();
  return Pipe{std::move(read), std::move(write)};
}

std::expected<Handle, std::string> open_null_device(DWORD access) {
  HANDLE h = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure();
  return Handle(h);
}

// The attribute list that names the only handles the child may inherit.
class HandleList {
 public:
  explicit HandleList(std::span<HANDLE> handles) : handles_(handles.begin(), handles.end()) {}
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }

  std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, std::string> build() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.assign(size, 0);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return failure();
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      return failure();
    return list_;
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// This process's environment as a block for a child, with folder first in Path. Windows matches
// variable names without regard to case and expects the block sorted the same way.
std::wstring environment_with_path_first(const std::filesystem::path& folder) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  // The hidden per-drive folders ("=C:=C:\...") start with "=": their name runs to the second.
  auto name_of = [](const std::wstring& entry) {
    return std::wstring_view(entry).substr(0, std::min(entry.find(L'=', 1), entry.size()));
  };
  auto compare = [](std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE);
  };
  // A folder holding ";" must be quoted, or it would read as two.
  std::wstring first = folder.native();
  if (first.find(L';') != std::wstring::npos) first = L"\"" + first + L"\"";
  const auto path = std::ranges::find_if(
      entries, [&](const std::wstring& e) { return compare(name_of(e), L"PATH") == CSTR_EQUAL; });
  if (path == entries.end()) {
    entries.push_back(L"Path=" + first);
  } else {
    const std::size_t name_length = name_of(*path).size();
    const std::wstring rest = path->substr(std::min(name_length + 1, path->size()));
    *path = path->substr(0, name_length) + L"=" + first + (rest.empty() ? L"" : L";" + rest);
  }
  std::ranges::stable_sort(entries, [&](const std::wstring& a, const std::wstring& b) {
    return compare(name_of(a), name_of(b)) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& entry : entries) block.append(entry).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Starts are serialised while the child's ends are inheritable: the handle list already keeps
// them out of any other child on Windows, and the lock keeps that true where a system honours
// only the inheritable flag.
std::mutex start_mutex;

}  // namespace

// ---- ExitWatch ----

struct ExitWatch::Impl {
  Handle process;  // a handle of its own, open for waiting only; empty if it could not be made
};

ExitWatch::ExitWatch(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

void ExitWatch::wait() const {
  if (impl_ && impl_->process) WaitForSingleObject(impl_->process.get(), INFINITE);
}

// ---- ReadPipe ----

struct ReadPipe::Impl {
  Handle handle;
  Handle event;  // signalled when an overlapped read completes
  // Once the watched process has exited: how much of what it wrote is still to be read.
  std::optional<DWORD> left;
};

ReadPipe::ReadPipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ReadPipe::ReadPipe(ReadPipe&&) noexcept = default;
ReadPipe& ReadPipe::operator=(ReadPipe&&) noexcept = default;
ReadPipe::~ReadPipe() = default;

std::expected<std::size_t, std::string> ReadPipe::read(std::span<char> buffer,
                                                       const ExitWatch* until) {
  if (!impl_ || !impl_->handle) return std::unexpected("The pipe is closed.");
  if (buffer.empty()) return 0;
  HANDLE pipe = impl_->handle.get();
  const HANDLE watched = until && until->impl_ ? until->impl_->process.get() : nullptr;
  for (;;) {
    DWORD wanted =
        static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
    if (impl_->left) {
      if (*impl_->left == 0) return 0;
      wanted = std::min(wanted, *impl_->left);
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = impl_->event.get();
    DWORD got = 0;
    BOOL done = ReadFile(pipe, buffer.data(), wanted, &got, &overlapped);
    DWORD error = done ? ERROR_SUCCESS : GetLastError();
    bool exited = false;
    if (!done && error == ERROR_IO_PENDING) {
      const HANDLE waits[2] = {overlapped.hEvent, watched};
      const DWORD count = watched && !impl_->left ? 2 : 1;
      const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
      if (woke == WAIT_OBJECT_0 + 1) {
        exited = true;
        CancelIoEx(pipe, &overlapped);
      }
      // The read must be over before its buffer and its OVERLAPPED go out of scope.
      done = GetOverlappedResult(pipe, &overlapped, &got, TRUE);
      error = done ? ERROR_SUCCESS : GetLastError();
    }
    if (exited) {
      // Everything the process wrote is in the pipe by the time it has exited: read that much
      // and no more, whoever else still holds the pipe and writes to it.
      DWORD available = 0;
      if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) available = 0;
      impl_->left = available;
    } else if (impl_->left && done) {
      *impl_->left -= std::min(*impl_->left, got);
    }
    if (done) {
      // A zero-byte message written by the other end is not the end of the stream.
      if (got == 0) continue;
      return got;
    }
    if (error == ERROR_OPERATION_ABORTED && exited) continue;
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(win32::error_text(error));
  }
}

void ReadPipe::close() {
  if (impl_) impl_->handle.reset();
}

struct Process::Impl {
  Handle process;
  Handle thread;
  Handle job;  // empty when the system would not put the engine into a job of its own
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

std::expected<int, std::string> Process::wait(Leftovers leftovers) {
  if (!impl_ || !impl_->process) return std::unexpected("The process handle is closed.");
  if (WaitForSingleObject(impl_->process.get(), INFINITE) == WAIT_FAILED) return failure();
  if (leftovers == Leftovers::end && impl_->job) TerminateJobObject(impl_->job.get(), 1);
  DWORD code = 0;
  if (!GetExitCodeProcess(impl_->process.get(), &code)) return failure();
  return static_cast<int>(code);
}

void Process::terminate() {
  if (!impl_) return;
  if (impl_->job) TerminateJobObject(impl_->job.get(), 1);
  // Also the engine itself, in case the job could not be made or has already let it go.
  if (impl_->process) TerminateProcess(impl_->process.get(), 1);
}

std::expected<Started, std::string> start_process(
    const std::filesystem::path& program, std::span<const std::string> args, ErrorOutput err,
    const std::optional<std::filesystem::path>& path_first) {
  std::vector<std::wstring> wide_args;
  wide_args.reserve(args.size());
  for (const auto& arg : args) wide_args.push_back(win32::widen(arg));
  auto line = win32::command_line(program.native(), wide_args);
  if (!line) return std::unexpected(line.error());

  auto input = open_null_device(GENERIC_READ);
  if (!input) return std::unexpected(input.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  std::optional<Pipe> err_pipe;
  Handle err_write;
  if (err == ErrorOutput::pipe) {
    auto pipe = make_pipe();
    if (!pipe) return std::unexpected(pipe.error());
    err_write = std::move(pipe->write);
    err_pipe.emplace(std::move(*pipe));
  } else {
    auto null_out = open_null_device(GENERIC_WRITE);
    if (!null_out) return std::unexpected(null_out.error());
    err_write = std::move(*null_out);
  }

  // One event per pipe for its overlapped reads.
  auto make_event = []() -> std::expected<Handle, std::string> {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return failure();
    return event;
  };
  auto out_event = make_event();
  if (!out_event) return std::unexpected(out_event.error());
  auto err_event = make_event();
  if (!err_event) return std::unexpected(err_event.error());

  // The engine's own job: terminating it ends the engine and every process the engine started.
  // It is not set to end its processes when its handle closes, because releasing a process never
  // stops it.
  Handle job(CreateJobObjectW(nullptr, nullptr));

  std::array<HANDLE, 3> inherited{input->get(), out->write.get(), err_write.get()};
  HandleList handle_list(inherited);
  auto attributes = handle_list.build();
  if (!attributes) return std::unexpected(attributes.error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input->get();
  startup.StartupInfo.hStdOutput = out->write.get();
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = *attributes;

  std::optional<std::wstring> environment;
  if (path_first) environment = environment_with_path_first(*path_first);

  PROCESS_INFORMATION info{};
  {
    std::lock_guard lock(start_mutex);
    for (HANDLE h : inherited) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // Suspended until it is in its job, so that nothing it starts can escape the job.
    const BOOL created = CreateProcessW(
        program.c_str(), line->data(), nullptr, nullptr, TRUE,
        CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
            CREATE_UNICODE_ENVIRONMENT,
        environment ? environment->data() : nullptr, nullptr, &startup.StartupInfo, &info);
    const DWORD error = GetLastError();
    for (HANDLE h : inherited) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    if (!created) return std::unexpected(win32::error_text(error));
  }
  auto impl = std::make_unique<Process::Impl>();
  impl->process.reset(info.hProcess);
  impl->thread.reset(info.hThread);
  if (job && AssignProcessToJobObject(job.get(), info.hProcess)) impl->job = std::move(job);
  if (ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
    // A process that never runs would hold its pipes open for ever.
    const std::string error = win32::last_error_text();
    TerminateProcess(info.hProcess, 1);
    return std::unexpected(error);
  }

  auto watch = std::make_shared<ExitWatch::Impl>();
  HANDLE waitable = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), info.hProcess, GetCurrentProcess(), &waitable,
                      SYNCHRONIZE, FALSE, 0))
    watch->process.reset(waitable);

  Started started{Process(std::move(impl)), ExitWatch(std::move(watch)), std::nullopt,
                  std::nullopt};
  // The child's ends close here with the rest of the locals: only the child holds them now, so
  // each pipe ends when the child and whatever it started have closed them.
  started.out.emplace(
      std::make_unique<ReadPipe::Impl>(std::move(out->read), std::move(*out_event)));
  if (err_pipe)
    started.err.emplace(
        std::make_unique<ReadPipe::Impl>(std::move(err_pipe->read), std::move(*err_event)));
  return started;
}

void lower_thread_priority() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    // Truncated: the path is longer than the buffer.
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

bool path_exists(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  // A link counts only when its target exists: opening follows it.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

std::string engine_file_name() { return "yt-dlp.exe"; }
std::string media_tool_file_name() { return "ffmpeg.exe"; }

std::vector<std::filesystem::path> extra_engine_folders() { return {}; }

std::optional<std::filesystem::path> resource_dir() {
  // An installed application keeps its resources beside its executable.
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::string path_to_utf8(const std::filesystem::path& path) { return win32::narrow(path.native()); }

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(win32::widen(text));
}

}  // namespace tolvane::platform
