// A stand-in for the engine: does exactly what its script says, so that tests can show exact
// lines, exit codes, timing and misbehaviour that the real engine does not produce on demand.
//
// The script is the last argument when it starts with "script:", else the environment variable
// TOLVANE_FAKE_SCRIPT. Commands are separated by ";" (write "\;" for a literal one), and each
// text takes the escapes \n \r \t \\ \; and \xHH:
//   out TEXT        TEXT and a line feed on standard output
//   err TEXT        the same on standard error
//   rawout TEXT     TEXT alone on standard output (no line feed); rawerr likewise
//   args [FILE]     every argument after the program, one per line, as "ARG:" followed by it, on
//                   standard output or, with FILE, added to that file and followed by "END"
//   sleep MS        wait MS milliseconds
//   progress N [R]  N progress lines, as fast as the pipe takes them, or R lines a second
//   flood BYTES     BYTES of text lines on standard output and on standard error at once
//   longline BYTES  one line of BYTES letters on standard output
//   nolf BYTES      BYTES letters on standard output and no line feed after them
//   closeout        close standard output and go on
//   catfile PATH    the bytes of the file PATH on standard output
//   pidfile PATH    write this process's id to PATH
//   env NAME [FILE] the value of the environment variable NAME (empty when unset) and a line feed,
//                   on standard output or, with FILE, into that file
//   waitfile PATH   wait until PATH exists
//   child SCRIPT    start this program again with SCRIPT (its ";" written "\;"), sharing our
//                   output streams, and do not wait for it
//   exit CODE       end now with CODE
// Without any script, "--version" prints a version line and everything else exits 0.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::string program_path;

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x':
        if (i + 2 < text.size()) {
          out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
          i += 2;
        }
        break;
      default:
        out += c;
        break;  // \\ and \;
    }
  }
  return out;
}

// Splits at ";" that is not escaped; the escapes stay for unescape.
std::vector<std::string> split_commands(const std::string& script) {
  std::vector<std::string> commands;
  std::string current;
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] == '\\' && i + 1 < script.size()) {
      current += script[i];
      current += script[++i];
    } else if (script[i] == ';') {
      commands.push_back(current);
      current.clear();
    } else {
      current += script[i];
    }
  }
  if (!current.empty()) commands.push_back(current);
  return commands;
}

void write_all(FILE* stream, const std::string& bytes) {
  fwrite(bytes.data(), 1, bytes.size(), stream);
  fflush(stream);
}

void flood(FILE* stream, std::size_t bytes) {
  std::string line(99, 'x');
  line += '\n';
  std::string block;
  for (int i = 0; i < 80; ++i) block += line;  // 8000 bytes
  std::size_t left = bytes;
  while (left > 0) {
    const std::size_t n = left < block.size() ? left : block.size();
    if (fwrite(block.data(), 1, n, stream) != n) return;
    left -= n;
  }
  fflush(stream);
}

void start_child(const std::string& script) {
  const std::string arg = "script:" + script;
#ifdef _WIN32
  // Wide throughout: the program's folder may hold letters outside the ANSI code page.
  wchar_t self[32768];
  const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
  const int wide_length =
      MultiByteToWideChar(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), nullptr, 0);
  std::wstring wide_arg(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), wide_arg.data(),
                      wide_length);
  std::wstring command = L"\"" + std::wstring(self, length) + L"\" \"" + wide_arg + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
#else
  std::vector<char*> argv{const_cast<char*>(program_path.c_str()), const_cast<char*>(arg.c_str()),
                          nullptr};
  pid_t pid;
  posix_spawn(&pid, program_path.c_str(), nullptr, nullptr, argv.data(), environ);
#endif
}

int current_pid() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// As UTF-8: on Windows read wide, since a folder in PATH may hold letters outside the ANSI code
// page.
std::string environment_value(const std::string& name) {
#ifdef _WIN32
  const std::wstring wide_name(name.begin(), name.end());
  std::wstring value(32768, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), &value[0], 32768);
  if (length == 0 || length >= 32768) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(length), nullptr,
                                       0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(length), &out[0], size, nullptr,
                      nullptr);
  return out;
#else
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
#endif
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// The arguments after the program as UTF-8. Windows hands main() its arguments in the ANSI code
// page, which loses what it cannot show, so there they are read from the UTF-16 command line.
std::vector<std::string> utf8_args(int argc, char** argv) {
  std::vector<std::string> out;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide && i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &arg[0], size, nullptr, nullptr);
    out.push_back(arg);
  }
  LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
#endif
  return out;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Exactly the bytes the script names: no carriage return added before each line feed.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  program_path = argv[0];
  std::string script;
  if (argc > 1 && std::string(argv[argc - 1]).rfind("script:", 0) == 0) {
    script = std::string(argv[argc - 1]).substr(7);
  } else if (const char* env = std::getenv("TOLVANE_FAKE_SCRIPT")) {
    script = env;
  } else {
    // Each program it stands in for says its version in that program's way; deno is told by its
    // file name, which an install's temporary name keeps.
    const std::string first = argc > 1 ? argv[1] : "";
    const std::string name = std::filesystem::path(program_path).filename().string();
    if (first == "--version")
      std::puts(name.find("deno") != std::string::npos ? "deno 2.3.1 (stable, release, fake)"
                                                       : "2023.03.04");
    if (first == "-version") std::puts("ffmpeg version N-fake-2026 Copyright (c) the test");
    return 0;
  }

  for (const std::string& command : split_commands(script)) {
    const std::size_t space = command.find(' ');
    const std::string verb = command.substr(0, space);
    const std::string raw = space == std::string::npos ? std::string() : command.substr(space + 1);
    if (verb == "out") {
      write_all(stdout, unescape(raw) + "\n");
    } else if (verb == "err") {
      write_all(stderr, unescape(raw) + "\n");
    } else if (verb == "rawout") {
      write_all(stdout, unescape(raw));
    } else if (verb == "rawerr") {
      write_all(stderr, unescape(raw));
    } else if (verb == "args") {
      std::string all;
      for (const std::string& arg : utf8_args(argc, argv)) all += "ARG:" + arg + "\n";
      if (raw.empty()) {
        write_all(stdout, all);
      } else {
        std::ofstream(unescape(raw), std::ios::binary | std::ios::app) << all << "END\n";
      }
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(raw.c_str())));
    } else if (verb == "progress") {
      char* rest = nullptr;
      const long n = std::strtol(raw.c_str(), &rest, 10);
      const long per_second = std::strtol(rest, nullptr, 10);
      static char buffer[1 << 16];
      std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
      const auto start = std::chrono::steady_clock::now();
      for (long i = 0; i < n; ++i) {
        std::fprintf(stdout, "PROG|%ld|%ld|NA|524288.5|%ld\n", i * 1024, n * 1024, n - i);
        // At a steady rate: a thousandth of a second's worth at a time.
        if (per_second > 0 && (i + 1) % std::max(1L, per_second / 1000) == 0) {
          std::fflush(stdout);
          std::this_thread::sleep_until(
              start + std::chrono::microseconds((i + 1) * 1000000LL / per_second));
        }
      }
      std::fflush(stdout);
    } else if (verb == "flood") {
      const std::size_t bytes = std::strtoull(raw.c_str(), nullptr, 10);
      std::thread other(flood, stderr, bytes);
      flood(stdout, bytes);
      other.join();
    } else if (verb == "longline") {
      write_all(stdout, std::string(std::strtoull(raw.c_str(), nullptr, 10), 'y') + "\n");
    } else if (verb == "catfile") {
      std::ifstream in(unescape(raw), std::ios::binary);
      std::vector<char> block(1 << 16);
      while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        fwrite(block.data(), 1, static_cast<std::size_t>(in.gcount()), stdout);
      std::fflush(stdout);
    } else if (verb == "nolf") {
      std::size_t left = std::strtoull(raw.c_str(), nullptr, 10);
      const std::string block(1 << 16, 'z');
      while (left > 0) {
        const std::size_t n = left < block.size() ? left : block.size();
        if (fwrite(block.data(), 1, n, stdout) != n) break;
        left -= n;
      }
      std::fflush(stdout);
    } else if (verb == "closeout") {
      std::fclose(stdout);
    } else if (verb == "pidfile") {
      std::ofstream(unescape(raw)) << current_pid() << "\n";
    } else if (verb == "env") {
      const std::size_t gap = raw.find(' ');
      const std::string line = environment_value(raw.substr(0, gap)) + "\n";
      if (gap == std::string::npos)
        write_all(stdout, line);
      else
        std::ofstream(unescape(raw.substr(gap + 1)), std::ios::binary) << line;
    } else if (verb == "waitfile") {
      const std::string path = unescape(raw);
      while (!exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (verb == "child") {
      // One level of "\;" belongs to this script; the child splits at what remains.
      std::string inner;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == ';') continue;
        inner += raw[i];
      }
      start_child(inner);
    } else if (verb == "exit") {
      std::fflush(nullptr);
      return std::atoi(raw.c_str());
    }
  }
  return 0;
}
