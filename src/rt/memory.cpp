// memset and memcpy for the module library, which links no C runtime: the
// compiler may emit calls to them for structure copies and clears. Plain byte
// loops; the compiler must not turn them back into calls to themselves.
#include <cstddef>

extern "C" {

__attribute__((optimize("no-tree-loop-distribute-patterns")))
void* memset(void* dest, int c, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  for (; n; n--) *d++ = static_cast<unsigned char>(c);
  return dest;
}

__attribute__((optimize("no-tree-loop-distribute-patterns")))
void* memcpy(void* __restrict dest, const void* __restrict src, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  for (; n; n--) *d++ = *s++;
  return dest;
}

}
