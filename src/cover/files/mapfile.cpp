/*
 * Writes the image account as a ddrescue mapfile. write_mapfile() walks the image from position 0,
 * run by run; each run's state becomes a status character, and put_run() writes it as one block
 * line or, given page letters, as several. The lines cover 0 to imagesize - 1 without gap or
 * overlap.
 */
#include "cover/files/mapfile.h"

#include <algorithm>

#include "base/version.h"
#include "cover/text/text_out.h"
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

void put_block(TextOut& out, std::int64_t first, std::int64_t end, char status) {
  out.say("0x%08llX  0x%08llX  %c\n", static_cast<unsigned long long>(first),
          static_cast<unsigned long long>(end - first), status);
}

// A run of one state, parted where its pages' statuses change.
void put_run(TextOut& out, std::int64_t first, std::int64_t end, char status,
             const std::uint8_t* page_letters) {
  // Received bytes keep '+' whatever letter their page has.
  if (page_letters == nullptr || status == '+') {
    put_block(out, first, end, status);
    return;
  }
  std::int64_t from = first;
  auto letter = [&](std::int64_t p) {
    const std::uint8_t l = page_letters[p / kPageBytes];
    return l != 0 ? static_cast<char>(l) : status;
  };
  while (from < end) {
    const char here = letter(from);
    // The first step goes to the next page boundary, later ones by whole pages. With pages of 256
    // bytes, a run from 300 to 1000 is tried at 512, 768 and 1000, and cut where the letter
    // changes.
    std::int64_t to = std::min(end, (from / kPageBytes + 1) * kPageBytes);
    while (to < end && letter(to) == here) to = std::min(end, to + kPageBytes);
    put_block(out, from, to, here);
    from = to;
  }
}

}  // namespace

bool write_mapfile(std::FILE* file, const ImageAccount& account, std::int64_t imagesize,
                   const char* command_line, const std::uint8_t* page_letters) {
  TextOut out(file);
  out.say("# Mapfile. Created by imgcover %s\n# Command line: ", kVersion);
  for (const char* c = command_line; *c != '\0'; ++c) {
    // A line feed let through would end the comment and leave the rest as a data line.
    out.put(static_cast<unsigned char>(*c) < 0x20 ? '?' : *c);
  }
  out.put(
      "\n# current_pos  current_status  current_pass\n"
      "0x00000000     +               1\n"
      "#      pos        size  status\n");
  for (std::int64_t p = 0; p < imagesize;) {
    const std::int64_t end = account.end_of_run(p, imagesize);
    put_run(out, p, end, mapfile_status(account.state(p)), page_letters);
    p = end;
  }
  return out.flush();
}

}  // namespace imgrebuild::cover
