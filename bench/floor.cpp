// The floor of a run: only the input and output that a run of imgrebuild cannot do without, on
// the job in the current directory, to time the tool against. The image in a 2 MiB-aligned
// mapping that asks for huge pages, `outsize` bytes of it filled with 0xFF; output.bin written
// with them, in place when it already has that size; every dump file the job file lists read in
// 128 KiB read()s into one reused buffer, its bytes not looked at; output.bin written again.
// No conversion, no placement, no transcript. Linux only; status 1 when a call fails.
//
//   cd JOBDIR && imgrebuild_floor
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

enum { kBlock = 128 << 10, kHuge = 2 << 20, kOutsizeExtra = 1024, kJobMax = 8 << 20 };

alignas(4096) static char block[kBlock];
static char job[kJobMax + 1];

static int fail(const char *what) {
  std::perror(what);
  return 1;
}

// output.bin written whole from `image`, over its old bytes (no O_TRUNC: a run that finds it of
// the right size overwrites it in place).
static int write_output(const char *image, std::size_t outsize) {
  const int fd = open("output.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail("output.bin");
  std::size_t done = 0;
  while (done < outsize) {
    const ssize_t put = write(fd, image + done, outsize - done);
    if (put <= 0) return fail("write output.bin");
    done += static_cast<std::size_t>(put);
  }
  return close(fd) == 0 ? 0 : fail("close output.bin");
}

// The rest of the line at `p` after its first blank, as a number.
static long value_of(const char *p) {
  p += std::strcspn(p, " \t\r\n");
  return std::strtol(p, nullptr, 10);
}

static char *next_line(char *p) {
  char *lf = std::strchr(p, '\n');
  return lf != NULL ? lf + 1 : p + std::strlen(p);
}

int main(void) {
  const int jfd = open("file_info.txt", O_RDONLY | O_CLOEXEC);
  if (jfd < 0) return fail("file_info.txt");
  ssize_t got = 0, n;
  while (got < kJobMax && (n = read(jfd, job + got, static_cast<std::size_t>(kJobMax - got))) > 0)
    got += n;
  if (n < 0) return fail("read file_info.txt");
  (void)close(jfd);
  job[got] = '\0';

  char *line = next_line(job);  // the comment line
  const long imagesize = value_of(line);
  line = next_line(line);
  const long numfile = value_of(line);
  line = next_line(next_line(line));  // past SC_S
  const std::size_t outsize = static_cast<std::size_t>(imagesize + kOutsizeExtra);

  const std::size_t length = (outsize + kHuge - 1) / kHuge * kHuge;
  void *const mapped =
      mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return fail("mmap");
  char *const image = static_cast<char *>(mapped) +
                      (kHuge - reinterpret_cast<std::uintptr_t>(mapped) % kHuge) % kHuge;
  (void)madvise(image, length, MADV_HUGEPAGE);
  std::memset(image, 0xFF, outsize);
  if (write_output(image, outsize) != 0) return 1;

  for (long i = 0; i < numfile && *line != '\0'; ++i) {
    char *const name = line;
    line = next_line(line);
    name[std::strcspn(name, " \t\r\n")] = '\0';
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // a run reports it and goes on
    while ((n = read(fd, block, kBlock)) > 0) {
    }
    (void)close(fd);
  }

  return write_output(image, outsize);
}
