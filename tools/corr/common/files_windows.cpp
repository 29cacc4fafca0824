// The Windows half of files.h.
#include "common/files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace zolcorr {

std::wstring widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  // The first call, with no output buffer, only measures the UTF-16 length; the second fills a
  // string of that size. An empty input returns before either call.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(),
                                    static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0],
                      n);
  return w;
}

void use_binary_standard_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

std::string executable_directory() {
  wchar_t buffer[MAX_PATH * 2];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 2);
  // A return equal to the buffer size means a truncated path. That case and a failure (0) both
  // leave the path empty, so the function returns "".
  std::wstring wide(buffer, n < MAX_PATH * 2 ? n : 0);
  std::string path;
  if (!wide.empty()) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                          static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
    path.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                        &path[0], bytes, nullptr, nullptr);
  }
  // Either separator ends the directory: "C:\tools\zolcorr.exe" gives "C:\tools\".
  std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

std::FILE* open_file(const std::string& path, const char* mode) {
  // The mode is widened too, because _wfopen takes both arguments as wide strings.
  return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

}  // namespace zolcorr
