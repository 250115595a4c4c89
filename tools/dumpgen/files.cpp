/*
 * Reads the input whole, writes output files whole and clears the output directory of an earlier
 * job. Job files are known by name alone, so that other files in the directory stay as they are.
 * Each failure goes to fail(), which does not return, so a caller that gets control back can rely
 * on the result.
 */
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "messages.h"

namespace dumpgen {
namespace {

// Whether `name` is a dump file name of any job dumpgen writes, whatever its prefix and pass:
// X_N_N_N_N.txt, X not empty and without '_', each N one or more decimal digits.
bool is_dump_name(const std::string& name) {
  const std::string ext = ".txt";
  if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
    return false;
  const std::size_t stem = name.size() - ext.size();
  // With no '_' in the name, find() gives npos, which the test against `stem` refuses too.
  std::size_t at = name.find('_');
  if (at == 0 || at >= stem) return false;
  // The first three numbers end at the next '_', the fourth at the extension. For
  // "dump_0_0_0_15.txt" the last field is "15"; a fifth '_' would fall into that field and fail
  // the digit test.
  for (int n = 0; n < 4; ++n) {
    const std::size_t from = at + 1;
    at = n < 3 ? name.find('_', from) : stem;
    if (at == std::string::npos || at > stem || at == from) return false;
    for (std::size_t k = from; k < at; ++k)
      if (name[k] < '0' || name[k] > '9') return false;
  }
  return true;
}

// The files of an earlier job in `outdir` (none when it does not exist): file_info.txt and every
// dump file name, in name order.
std::vector<std::filesystem::path> earlier_job(const std::filesystem::path& outdir) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  if (!std::filesystem::is_directory(outdir, ec)) return found;
  std::filesystem::directory_iterator it(outdir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "file_info.txt" || is_dump_name(name)) found.push_back(it->path());
  }
  // A listing cut short must not pass for a whole one, or files of the earlier job would stay
  // among the new ones.
  if (ec) fail(outdir.string(), "cannot be read: " + ec.message());
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::vector<unsigned char> read_input(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) fail(path, std::string("cannot be read: ") + std::strerror(errno));
  std::vector<unsigned char> data;
  std::size_t used = 0;
  for (;;) {
    // Makes room for 1 MiB more on each round; `used` counts the bytes really read, and the final
    // resize drops the rest.
    data.resize(used + (1u << 20));
    const std::size_t n = std::fread(data.data() + used, 1, data.size() - used, f);
    used += n;
    if (used > kMaxInputBytes) {
      (void)std::fclose(f);  // read only: nothing is lost
      fail(path, "is larger than " + std::to_string(kMaxInputBytes) +
                     " bytes, the most one job can hold");
    }
    // A read of 0 bytes means the end or an error, which ferror() tells apart while the stream is
    // still open.
    if (n == 0) break;
  }
  const bool bad = std::ferror(f) != 0;
  (void)std::fclose(f);  // read only: nothing is lost
  if (bad) fail(path, "cannot be read");
  data.resize(used);
  return data;
}

void write_file(const std::filesystem::path& path, const char* data, std::size_t size) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) fail(path.string(), std::string("cannot be created: ") + std::strerror(errno));
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose() stands first so that it runs even after a short write; it also flushes, so a full
  // disk may show only here.
  if (std::fclose(f) != 0 || !ok) fail(path.string(), "cannot be written");
}

void prepare_outdir(const Options& opt, const std::filesystem::path& outdir) {
  // The refusal comes before any change to the directory.
  const std::vector<std::filesystem::path> earlier = earlier_job(outdir);
  if (!earlier.empty() && !opt.replace) {
    const std::string more =
        earlier.size() > 1 ? " and " + std::to_string(earlier.size() - 1) + " more" : "";
    fail(outdir.string(), "already holds file_info.txt or dump files (" +
                              earlier.front().filename().string() + more +
                              "); give --replace to remove them first");
  }
  std::error_code ec;
  for (const std::filesystem::path& old : earlier) {
    // remove() also returns false for a file that is already gone, but leaves `ec` clear then;
    // that is no failure.
    if (!std::filesystem::remove(old, ec) && ec)
      fail(old.string(), "cannot be removed: " + ec.message());
  }
  std::filesystem::create_directories(outdir, ec);
  if (!std::filesystem::is_directory(outdir))
    fail(outdir.string(), "cannot be created: " + ec.message());
}

}  // namespace dumpgen
