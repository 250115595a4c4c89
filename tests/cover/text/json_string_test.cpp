// File names in imgcover's JSON: every name gives a string that JSON parsers read, and the name
// comes back from it byte for byte by the rule imgcover.1 states.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "cover/text/escape.h"
#include "cover/text/text_out.h"

namespace imgrebuild::testing {
namespace {

using namespace std::string_literals;

std::string json_string(std::string_view text) {
  std::ostringstream s;
  {
    cover::TextOut out(s);
    put_json_string(out, text);
  }
  return s.str();
}

// The next code point of well-formed UTF-8 at `text[i]`, advancing `i`; nothing when the bytes
// there are not well-formed (decoded and then held to the shortest form and the Unicode range).
std::optional<char32_t> next_utf8(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i);
  const int extra = lead < 0x80    ? 0
                    : lead >= 0xF8 ? -1
                    : lead >= 0xF0 ? 3
                    : lead >= 0xE0 ? 2
                    : lead >= 0xC0 ? 1
                                   : -1;
  if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size()) return std::nullopt;
  char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const unsigned b = byte(i + k);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  const char32_t shortest[] = {0, 0x80, 0x800, 0x10000};
  if (cp < shortest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += 1 + extra;
  return cp;
}

void put_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A strict reading of one JSON string (RFC 8259) into its code points: the text must be valid
// UTF-8, hold no raw control character, use only the defined escapes and pair its surrogates.
std::optional<std::u32string> parse_json_string(std::string_view json) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
  const std::string_view body = json.substr(1, json.size() - 2);
  std::u32string out;
  const auto hex4 = [&](std::size_t at) -> std::optional<char32_t> {
    if (at + 4 > body.size()) return std::nullopt;
    char32_t v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const char c = body[k];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
  };
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (static_cast<unsigned char>(c) < 0x20 || c == '"') return std::nullopt;
    if (c != '\\') {
      const std::optional<char32_t> cp = next_utf8(body, i);
      if (!cp) return std::nullopt;
      out += *cp;
      continue;
    }
    if (i + 1 >= body.size()) return std::nullopt;
    const char e = body[i + 1];
    const std::string_view simple = "\"\\/bfnrt";
    const std::u32string meant = U"\"\\/\b\f\n\r\t";
    if (const std::size_t k = simple.find(e); k != std::string_view::npos) {
      out += meant[k];
      i += 2;
      continue;
    }
    if (e != 'u') return std::nullopt;
    std::optional<char32_t> unit = hex4(i + 2);
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return std::nullopt;
    i += 6;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      if (body.substr(i, 2) != "\\u") return std::nullopt;
      const std::optional<char32_t> low = hex4(i + 2);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
      unit = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
      i += 6;
    }
    out += *unit;
  }
  return out;
}

// The name's bytes back from the parsed string, as imgcover.1 tells: U+FFFD and two hex digits
// stand for the byte of that value, U+FFFD twice for one U+FFFD, every other character for its
// UTF-8 bytes.
std::string recover_name(const std::u32string& s) {
  std::string name;
  const auto hex = [](char32_t c) {
    return c >= '0' && c <= '9'   ? static_cast<int>(c - '0')
           : c >= 'A' && c <= 'F' ? static_cast<int>(c - 'A' + 10)
                                  : -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == 0xFFFD && i + 1 < s.size() && s[i + 1] == 0xFFFD) {
      put_utf8(name, 0xFFFD);
      ++i;
    } else if (s[i] == 0xFFFD && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      name += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      put_utf8(name, s[i]);
    }
  }
  return name;
}

// Holds the written string to a strict parser and the name that comes back to `name`.
void expect_round_trip(const std::string& name) {
  const std::string json = json_string(name);
  const std::optional<std::u32string> parsed = parse_json_string(json);
  ASSERT_TRUE(parsed.has_value()) << json;
  EXPECT_EQ(recover_name(*parsed), name) << json;
}

TEST(JsonString, NamesAsWritten) {
  const struct {
    std::string name;
    std::string json;
  } cases[] = {
      {"dump_0_9_0_10.txt", R"("dump_0_9_0_10.txt")"},
      {"a \"b\" \\c/", R"("a \"b\" \\c/")"},
      {"tab\there\x01\x1F\x7F"s + '\0', R"("tab\u0009here\u0001\u001f)"s
                                        "\x7F"
                                        R"(\u0000")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8: Latin-1, a stray continuation byte, overlong forms, a
      // surrogate, past U+10FFFF, bytes no sequence starts with, a sequence cut short.
      {"caf\xE9.txt", R"("caf\ufffdE9.txt")"},
      {"\x80", R"("\ufffd80")"},
      {"\xC0\xAF\xE0\x80\xAF", R"("\ufffdC0\ufffdAF\ufffdE0\ufffd80\ufffdAF")"},
      {"\xED\xA0\x80", R"("\ufffdED\ufffdA0\ufffd80")"},
      {"\xF4\x90\x80\x80", R"("\ufffdF4\ufffd90\ufffd80\ufffd80")"},
      {"\xF5\xFF", R"("\ufffdF5\ufffdFF")"},
      {"x\xE2\x82", R"("x\ufffdE2\ufffd82")"},
      {"\xE2\x82x", R"("\ufffdE2\ufffd82x")"},
      // The edges of the well-formed ranges stay as they are.
      {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       "\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\""},
      // U+FFFD of the name itself is doubled, so that "E9" after it stays two letters.
      {"\xEF\xBF\xBD"
       "E9",
       R"("\ufffd\ufffdE9")"},
      {"\xEF\xBF\xBD\xE9", R"("\ufffd\ufffd\ufffdE9")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string(c.name), c.json) << c.name;
    expect_round_trip(c.name);
  }
}

TEST(JsonString, EveryNameComesBack) {
  // Every name of one and two bytes, then longer ones drawn from bytes that make trouble.
  for (int a = 0; a < 256; ++a) {
    expect_round_trip(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      std::string name{static_cast<char>(a), static_cast<char>(b)};
      const std::string json = json_string(name);
      const std::optional<std::u32string> parsed = parse_json_string(json);
      ASSERT_TRUE(parsed.has_value()) << json;
      ASSERT_EQ(recover_name(*parsed), name) << json;
    }
  }
  const std::string pieces[] = {"\xEF\xBF\xBD",
                                "E",
                                "9",
                                "f",
                                "\xC3",
                                "\xA9",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "\xED",
                                "\xA0",
                                "\xF4",
                                "\x90",
                                "\\",
                                "\"",
                                "\n",
                                "\xFF",
                                "a",
                                "\x80"};
  std::mt19937 random(17);
  for (int n = 0; n < 20000; ++n) {
    std::string name;
    for (int k = static_cast<int>(random() % 12); k > 0; --k)
      name += pieces[random() % std::size(pieces)];
    expect_round_trip(name);
  }
}

TEST(JsonString, PythonsJsonModuleReadsEveryName) {
#ifdef _WIN32
  GTEST_SKIP() << "no python3 under Wine";
#else
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  // An independent parser: Python's, strict, on names of every byte and on U+FFFD; the script
  // recovers each name by the rule and prints its bytes in hex.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("imgcover-json-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> names = {"caf\xE9",
                                    "\xEF\xBF\xBD"
                                    "E9\xEF\xBF\xBD\xE9",
                                    "\xC0\xAF"};
  for (int a = 0; a < 256; ++a) names.push_back("<"s + static_cast<char>(a) + ">");
  std::string array = "[", expected;
  for (const std::string& name : names) {
    array += (array.size() > 1 ? "," : "") + json_string(name);
    for (const char c : name) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
      expected += hex;
    }
    expected += "\n";
  }
  std::ofstream(dir / "names.json", std::ios::binary) << array << "]";
  const std::string script =
      "import json, re\n"
      "for s in json.load(open('names.json', encoding='utf-8')):\n"
      "    b = s.encode('utf-8')\n"
      "    b = re.sub(rb'\\xef\\xbf\\xbd(\\xef\\xbf\\xbd|[0-9A-F]{2})',\n"
      "               lambda m: m[1] if len(m[1]) == 3 else bytes.fromhex(m[1].decode()), b)\n"
      "    print(b.hex())\n";
  const ProcessResult r = run_program("python3", {"-c", script}, dir, Input::kEmpty);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  std::filesystem::remove_all(dir);
#endif
}

}  // namespace
}  // namespace imgrebuild::testing
