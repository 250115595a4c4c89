#include "cover/files/mapfile.h"

#include <algorithm>

#include "base/version.h"
#include "entry/entry.h"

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

namespace {

bool put_block(std::FILE* file, std::int64_t first, std::int64_t end, char status) {
  return std::fprintf(file, "0x%08llX  0x%08llX  %c\n", static_cast<unsigned long long>(first),
                      static_cast<unsigned long long>(end - first), status) > 0;
}

// A run of one state, parted where its pages' statuses change.
bool put_run(std::FILE* file, std::int64_t first, std::int64_t end, char status,
             const std::uint8_t* page_letters) {
  if (page_letters == nullptr || status == '+') return put_block(file, first, end, status);
  bool ok = true;
  std::int64_t from = first;
  auto letter = [&](std::int64_t p) {
    const std::uint8_t l = page_letters[p / kPageBytes];
    return l != 0 ? static_cast<char>(l) : status;
  };
  while (ok && from < end) {
    const char here = letter(from);
    std::int64_t to = std::min(end, (from / kPageBytes + 1) * kPageBytes);
    while (to < end && letter(to) == here) to = std::min(end, to + kPageBytes);
    ok = put_block(file, from, to, here);
    from = to;
  }
  return ok;
}

}  // namespace

bool write_mapfile(std::FILE* file, const ImageAccount& account, std::int64_t imagesize,
                   const char* command_line, const std::uint8_t* page_letters) {
  bool ok = std::fprintf(file, "# Mapfile. Created by imgcover %s\n# Command line: ", kVersion) > 0;
  for (const char* c = command_line; *c != '\0'; ++c) {
    ok = ok && std::fputc(static_cast<unsigned char>(*c) < 0x20 ? '?' : *c, file) != EOF;
  }
  ok = ok && std::fputs(
                 "\n# current_pos  current_status  current_pass\n"
                 "0x00000000     +               1\n"
                 "#      pos        size  status\n",
                 file) >= 0;
  for (std::int64_t p = 0; ok && p < imagesize;) {
    const std::int64_t end = account.end_of_run(p, imagesize);
    ok = put_run(file, p, end, mapfile_status(account.state(p)), page_letters);
    p = end;
  }
  return ok;
}

}  // namespace imgrebuild::cover
