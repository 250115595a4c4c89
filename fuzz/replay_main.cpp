// A driver for a fuzz harness where libFuzzer is not there (the Windows build, the test suite):
// every input file given, then as many inputs made from them by random small changes.
//
//   HARNESS [-n COUNT] [-s SEED] FILE_OR_DIRECTORY...
//
// COUNT changed inputs (default 2000) follow the given ones; SEED (default 1) makes them the
// same from run to run. A changed input is one of the given ones with a few bytes replaced by
// characters of the dump files (digits, letters, blanks, line ends, NUL) or by any byte, a span
// repeated or cut out. The harness stops the process at the first input that fails a check;
// the driver prints how many inputs ran and ends with 0, or with 2 when it cannot start. The
// harness's LLVMFuzzerInitialize() runs first, as libFuzzer runs it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size);

namespace {

void run_one(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

bool read_file(const std::filesystem::path& path, std::vector<std::string>& inputs) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::string changed(std::string input, std::mt19937& random) {
  static const char kDumpChars[] = "0123456789abcdefABCDEFxX+- \t\r\n\0gZ";
  const int changes = 1 + static_cast<int>(random() % 4);
  for (int c = 0; c < changes; ++c) {
    const std::size_t at = input.empty() ? 0 : random() % input.size();
    switch (random() % 5) {
      case 0:
        if (!input.empty()) input[at] = kDumpChars[random() % (sizeof kDumpChars - 1)];
        break;
      case 1:
        if (!input.empty()) input[at] = static_cast<char>(random() & 0xFF);
        break;
      case 2:
        input.insert(at, 1, kDumpChars[random() % (sizeof kDumpChars - 1)]);
        break;
      case 3:
        input.insert(at, input.substr(at, random() % 600));
        break;
      default:
        input.erase(at, random() % 8);
        break;
    }
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  long count = 2000;
  unsigned seed = 1;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      count = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
        if (entry.is_regular_file() && !read_file(entry.path(), inputs)) {
          std::fprintf(stderr, "%s: cannot be read\n", entry.path().string().c_str());
          return 2;
        }
      }
    } else if (!read_file(argv[i], inputs)) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      return 2;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s [-n COUNT] [-s SEED] FILE_OR_DIRECTORY...\n", argv[0]);
    return 2;
  }
  for (const std::string& input : inputs) run_one(input);
  std::mt19937 random(seed);
  for (long n = 0; n < count; ++n) run_one(changed(inputs[random() % inputs.size()], random));
  std::printf("%zu given and %ld changed inputs ran\n", inputs.size(), count);
  return 0;
}
