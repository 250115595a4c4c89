// Text written into a format, escaped by that format's rule: JSON strings, CSV cells, HTML, the
// labels of the metrics, and names as a terminal is to show them; and the one test of UTF-8
// that they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cover/text/text_out.h"

namespace imgrebuild::cover {

// The length of the well-formed UTF-8 sequence that starts `text` (1 to 4), or 0 when its first
// byte starts none (or `text` is empty): a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, a sequence cut short.
std::size_t utf8_length(std::string_view text);

// Writes `text` as a JSON string, quotes included, that every JSON parser reads and from which
// `text` comes back byte for byte: '"', '\\' and control characters escaped; well-formed UTF-8
// as it stands, but for U+FFFD, which is written twice; each byte that is not part of
// well-formed UTF-8 as U+FFFD followed by the byte's value in two upper-case hex digits (the
// byte 0xE9 as the 8 characters `\ufffdE9`). Every U+FFFD is written escaped, in ASCII.
void put_json_string(TextOut& out, std::string_view text);

// Writes `text` (a name, or a line that holds names) as a terminal is to show it: as it
// stands, but each control character written as the four characters \xHH, H an upper-case
// hex digit: the bytes 0x00 to 0x1F and 0x7F, each byte 0x80 to 0x9F that is not part of
// well-formed UTF-8, and both bytes of a C1 control in UTF-8 (U+0080 to U+009F). No escape
// sequence of a name reaches the terminal, and nothing else changes. Writes at most `most`
// bytes, stopping before the character (or escape) that would pass it; returns how many.
std::size_t put_shown(TextOut& out, std::string_view text, std::size_t most = SIZE_MAX);

// Writes `text` as one CSV cell: in double quotes, each '"' doubled, and with an apostrophe
// before it when it begins with '=', '+', '-', '@', a tab or a carriage return, which a
// spreadsheet would otherwise take for the start of a formula (the apostrophe makes it text),
// or with an apostrophe itself: the text is the cell without its first apostrophe, if any.
void put_csv_cell(TextOut& out, std::string_view text);

// Writes `text` as the text of an HTML element or attribute: '&', '<', '>' and '"' as their
// entities, well-formed UTF-8 as it stands, a line feed too; '?' for each other control
// character and each byte that is not part of well-formed UTF-8.
void put_html(TextOut& out, std::string_view text);

// Writes `text` as the value of a label of the metrics' text format, inside its quotes: '\\' and
// '"' after a '\\', a line feed as "\n", well-formed UTF-8 as it stands, '?' for each byte that
// is not part of it.
void put_metrics_label(TextOut& out, std::string_view text);

}  // namespace imgrebuild::cover
