// Writes a CSV file for the end-to-end benchmark: a frequency column f
// (1 to 4), a weight column w, then variables x1..xN, every row drawn from
// a fixed seed so that each run reads the same bytes.
//
//   csv_gen ROWS VARS DIGITS (random|integer) [FILE]   (no FILE: stdout)
//
// DIGITS significant digits per value (17 round-trips every double);
// integer draws integer values below 10^DIGITS.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: csv_gen ROWS VARS DIGITS random|integer [FILE]\n");
    return 64;
  }
  const uint64_t rows = std::strtoull(argv[1], nullptr, 10);
  const int vars = std::atoi(argv[2]);
  const int digits = std::atoi(argv[3]);
  const bool integer = std::strcmp(argv[4], "integer") == 0;
  std::FILE* out = argc > 5 ? std::fopen(argv[5], "wb") : stdout;
  if (out == nullptr) {
    std::perror(argv[5]);
    return 73;
  }
  std::mt19937_64 rng(20261214);
  uint64_t low = 1;  // 10^(digits - 1)
  for (int i = 1; i < digits; ++i) low *= 10;
  std::string line = "f,w";
  for (int v = 1; v <= vars; ++v) line += ",x" + std::to_string(v);
  line += '\n';
  std::fputs(line.c_str(), out);
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  // A value of `digits` significant digits, written directly: a random
  // mantissa with the point after its first one to three digits and a sign
  // now and then; integer values are the mantissa alone, of 1 to `digits`
  // digits.
  auto put = [&](bool positive) {
    char* p = buffer.data() + used;
    char digits_text[24];
    const uint64_t mantissa = low + rng() % (9 * low);
    char* end = std::to_chars(digits_text, digits_text + sizeof digits_text,
                              integer ? mantissa / (low / (1 + rng() % low) + 1) + 1
                                      : mantissa).ptr;
    const std::size_t n = end - digits_text;
    if (!positive && rng() % 3 == 0) *p++ = '-';
    if (integer) {
      std::memcpy(p, digits_text, n);
      p += n;
    } else {
      const std::size_t point = 1 + rng() % 3;
      std::memcpy(p, digits_text, point);
      p += point;
      *p++ = '.';
      std::memcpy(p, digits_text + point, n - point);
      p += n - point;
    }
    used = p - buffer.data();
  };
  for (uint64_t r = 0; r < rows; ++r) {
    if (used > buffer.size() - 32 * (vars + 3)) {
      std::fwrite(buffer.data(), 1, used, out);
      used = 0;
    }
    buffer[used++] = static_cast<char>('1' + rng() % 4);
    buffer[used++] = ',';
    put(true);
    for (int v = 0; v < vars; ++v) {
      buffer[used++] = ',';
      put(false);
    }
    buffer[used++] = '\n';
  }
  std::fwrite(buffer.data(), 1, used, out);
  return std::fclose(out) == 0 ? 0 : 74;
}
