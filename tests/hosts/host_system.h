/* What the test hosts take from Windows, declared here since they are built
   without the Windows SDK and without a C runtime: a few KERNEL32 calls
   (stdcall), console output and the image path from the command line.
   Plain C89 and C++98; every function here is used by every host. */
#ifndef VELK_HOST_SYSTEM_H
#define VELK_HOST_SYSTEM_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HostHandle;
/* What GetProcAddress returns: cast to the function's own type. */
typedef void (*HostProc)(void);

HostHandle __stdcall LoadLibraryA(const char *name);
HostProc __stdcall GetProcAddress(HostHandle module, const char *name);
int __stdcall FreeLibrary(HostHandle module);
char *__stdcall GetCommandLineA(void);
HostHandle __stdcall GetStdHandle(unsigned int which);
int __stdcall WriteFile(HostHandle file, const void *bytes, unsigned int count,
                        unsigned int *written, void *overlapped);
void __stdcall ExitProcess(unsigned int code);

#ifdef __cplusplus
}
#endif

/* Which compiler built the host, and so which of the header's forms it took. */
#if defined(_MSC_VER) && defined(__clang__)
#define HOST_COMPILER "clang-14, MSVC ABI"
#elif defined(_MSC_VER)
#define HOST_COMPILER "Visual C++"
#elif defined(__MINGW32__)
#define HOST_COMPILER "MinGW-w64"
#else
#define HOST_COMPILER "another compiler"
#endif

/* The image that the runner writes: the boot mark at volume offset 0 and a
   pattern of its own at 100; the hosts write at 200. */
#define HOST_PATTERN_OFFSET 100u
#define HOST_WRITE_OFFSET 200u

/* STD_OUTPUT_HANDLE, (DWORD)-11. */
#define HOST_STD_OUTPUT 0xFFFFFFF5u

static unsigned int HostLength(const char *text) {
  unsigned int n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

static void HostPrint(const char *text) {
  unsigned int written = 0;
  WriteFile(GetStdHandle(HOST_STD_OUTPUT), text, HostLength(text), &written, 0);
}

static void HostPrintNumber(unsigned int value) {
  char digits[12];
  int at = 11;
  digits[at] = '\0';
  do {
    digits[--at] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  HostPrint(digits + at);
}

static void HostPrintResult(const char *host, unsigned int checks, unsigned int failures) {
  HostPrint(host);
  HostPrint(" (" HOST_COMPILER "): ");
  if (failures == 0) {
    HostPrintNumber(checks);
    HostPrint(" checks passed\n");
  } else {
    HostPrintNumber(failures);
    HostPrint(" of ");
    HostPrintNumber(checks);
    HostPrint(" checks failed\n");
  }
}

/* True when the first n bytes are those of `expected`. */
static int HostBytesAre(const unsigned char *got, const char *expected, unsigned int n) {
  unsigned int i;
  for (i = 0; i < n; ++i)
    if (got[i] != (unsigned char)expected[i]) return 0;
  return 1;
}

/* True when the texts are equal over their whole length (prefixOnly: over
   the length of `expected`). */
static int HostTextIs(const char *got, const char *expected, int prefixOnly) {
  unsigned int i = 0;
  if (got == 0) return 0;
  for (; expected[i] != '\0'; ++i)
    if (got[i] != expected[i]) return 0;
  return prefixOnly || got[i] == '\0';
}

/* The first argument after the program's name, without its quotes, in a
   buffer of ours; empty when there is none. */
static const char *HostFirstArgument(void) {
  static char argument[300];
  const char *line = GetCommandLineA();
  unsigned int n = 0;
  int quoted = 0;
  if (*line == '"') {
    for (++line; *line != '\0' && *line != '"'; ++line) {
    }
    if (*line == '"') ++line;
  } else {
    while (*line != '\0' && *line != ' ' && *line != '\t') ++line;
  }
  while (*line == ' ' || *line == '\t') ++line;
  if (*line == '"') {
    quoted = 1;
    ++line;
  }
  while (*line != '\0' && n + 1 < sizeof argument) {
    if (quoted ? *line == '"' : (*line == ' ' || *line == '\t')) break;
    argument[n++] = *line++;
  }
  argument[n] = '\0';
  return argument;
}

#endif /* VELK_HOST_SYSTEM_H */
