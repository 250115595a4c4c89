#include "cover/files/confine.h"

#include <cstring>
#include <string_view>

#include "base/platform.h"
#include "cover/files/file_system.h"
#include "cover/survey/problem.h"

namespace imgrebuild::cover {
namespace {

// True when a part of `name` between separators is "..".
bool goes_up(std::string_view name) {
  while (!name.empty()) {
    const std::size_t end = name.find_first_of("/\\");
    if (name.substr(0, end) == "..") return true;
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }
  return false;
}

// True when the real path `path` lies in the real directory `dir`.
bool lies_in(std::string_view path, std::string_view dir) {
  if (path.size() <= dir.size() || !same_file_name(path.substr(0, dir.size()), dir)) return false;
  // "/" and "C:\" end in their separator; any other directory is followed by one.
  const char last = dir.back(), next = path[dir.size()];
  return last == '/' || last == '\\' || next == '/' || next == '\\';
}

}  // namespace

Confinement::Confinement()
    : dir_real_(new char[kRealPathBytes]), path_real_(new char[kRealPathBytes]) {}

Outcome Confinement::check(const char* name, const char* path, const char* dir,
                           std::int64_t packets) {
  const Outcome outside{Failure::kReadFileOpen, 0, kOutsideJobDir};
  if (names_file_by_itself(name) || goes_up(name)) return outside;
  if (!real_path(*dir != '\0' ? dir : ".", dir_real_.get()) || !real_path(path, path_real_.get())) {
    return {};
  }
  if (!lies_in(path_real_.get(), dir_real_.get())) return outside;
  std::int64_t size = 0;
  if (packets >= 0 && file_size(path, size) && size > packets * kMaxPacketLineBytes) {
    return {Failure::kReadFileOpen, packets * kMaxPacketLineBytes, kLargerThanItsPackets};
  }
  return {};
}

}  // namespace imgrebuild::cover
