#include "rebuild/failure_report.h"

namespace imgrebuild {

void report(Console& console, const Outcome& outcome) {
  switch (outcome.failure) {
    case Failure::kNone:
      return;
    case Failure::kNoMemory:
      console.say("not enough memory.\r\n");
      return;
    case Failure::kReadFileOpen:
      console.say("read file open error.\r\n");
      return;
    case Failure::kWriteFileOpen:
      console.say("write file open error.\r\n");
      return;
    case Failure::kOutputIsInput:
      console.say("output.bin is an input file.\r\n");
      return;
    case Failure::kWriteFile:
      console.say("write file error.\r\n");
      return;
    case Failure::kHeaderNoValue:
      console.say("file_info.txt line %lld has no value.\r\n",
                  static_cast<long long>(outcome.detail));
      return;
    case Failure::kImagesizeRange:
      console.say("imagesize out of range.\r\n");
      return;
    case Failure::kLineMissing:
      console.say("file_info.txt line %lld is missing.\r\n",
                  static_cast<long long>(outcome.detail));
      return;
    case Failure::kEntryRange:
      console.say("entry range error.\r\n");
      return;
    case Failure::kNotImageData:
      console.say("ID=%x\r\n", static_cast<unsigned>(outcome.detail));
      console.say("DATA IS NOT IMAGE DATA\r\n");
      console.say("STOP\r\n");
      return;
    case Failure::kUnknownSimd:
      console.say("IMGREBUILD_SIMD names no converter.\r\n");
      return;
  }
}

}  // namespace imgrebuild
