/*
 * Turns the account's byte states into ddrescue's status characters and prints the image as
 * adjoining blocks, each starting where the one before ended.
 */
#include "cover/mapfile.h"

#include "base/version.h"

namespace imgrebuild::cover {

char mapfile_status(ByteState state) {
  switch (state) {
    case ByteState::kReceived:
      return '+';
    case ByteState::kLacked:
    case ByteState::kConflict:
      return '-';
    case ByteState::kUncovered:
      return '?';
  }
  return '?';
}

bool write_mapfile(std::FILE* file, const ImageAccount& account, std::int64_t imagesize,
                   const char* command_line) {
  bool ok = std::fprintf(file, "# Mapfile. Created by imgcover %s\n# Command line: ", kVersion) > 0;
  for (const char* c = command_line; *c != '\0'; ++c) {
    // A line feed here would end the comment line early. The cast keeps bytes from 0x80 up from
    // counting as negative, and so as control characters, where char is signed.
    ok = ok && std::fputc(static_cast<unsigned char>(*c) < 0x20 ? '?' : *c, file) != EOF;
  }
  ok = ok && std::fputs(
                 "\n# current_pos  current_status  current_pass\n"
                 "0x00000000     +               1\n"
                 "#      pos        size  status\n",
                 file) >= 0;
  for (std::int64_t p = 0; ok && p < imagesize;) {
    const std::int64_t end = account.end_of_run(p, imagesize);
    ok = std::fprintf(file, "0x%08llX  0x%08llX  %c\n", static_cast<unsigned long long>(p),
                      static_cast<unsigned long long>(end - p),
                      mapfile_status(account.state(p))) > 0;
    // The walk ends only because each run ends past its start.
    p = end;
  }
  return ok;
}

}  // namespace imgrebuild::cover
