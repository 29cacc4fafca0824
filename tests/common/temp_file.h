// An anonymous temporary file, read and written, gone when closed.
//
// On Windows the C library's tmpfile() is not safe across processes: it asks
// for a unique name, deletes the file that reserved it and then opens the
// name again, so two test programs started in the same millisecond can get
// the same name and one of them no file. There the file has a name no other
// process makes (the process id and a counter) and is created exclusively.
#ifndef MOXDREL_TESTS_COMMON_TEMP_FILE_H
#define MOXDREL_TESTS_COMMON_TEMP_FILE_H

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <string>
#endif

namespace moxdrel_test_common {

inline std::FILE* anonymous_temp_file() {
#if defined(_WIN32)
  static std::atomic<unsigned> serial{0};
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name =
        std::wstring(folder) + L"moxdrel-test-" +
        std::to_wstring(GetCurrentProcessId()) + L"-" +
        std::to_wstring(serial.fetch_add(1)) + L".tmp";
    const int fd = _wopen(name.c_str(),
                          _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY |
                              _O_TEMPORARY | _O_SHORT_LIVED,
                          _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      std::FILE* f = _fdopen(fd, "w+b");
      if (f == nullptr) _close(fd);
      return f;
    }
  }
  return nullptr;
#else
  return std::tmpfile();
#endif
}

}  // namespace moxdrel_test_common

#endif  // MOXDREL_TESTS_COMMON_TEMP_FILE_H
