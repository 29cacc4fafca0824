// Files and standard streams as the platform has them: the POSIX half is
// files_posix.cpp, the Windows half files_windows.cpp.
#ifndef ZOLCORR_FILES_H
#define ZOLCORR_FILES_H

#include <cstdio>
#include <string>

namespace zolcorr {

// Puts standard input and output in binary mode (Windows), so that the bytes
// read and written are those of the file.
void use_binary_standard_streams();

// The directory holding the running executable, with a trailing separator.
std::string executable_directory();

// std::fopen for a path in UTF-8: on Windows through the wide-character
// interface, so that names outside the ANSI code page open too.
std::FILE* open_file(const std::string& path, const char* mode);

#if defined(_WIN32)
// A UTF-8 string in UTF-16, for the wide-character interface.
std::wstring widen(const std::string& s);
#endif

}  // namespace zolcorr

#endif  // ZOLCORR_FILES_H
