/*
 * Runs the registered tests in turn and reports them. Registrar objects fill the registry before
 * main, failed checks add to one shared count, and main judges a test by whether that count grew
 * while its body ran. The exit code is 0 when no test failed.
 */
#include "check.h"

#include <windows.h>

#include <cstring>

namespace check {

std::vector<Test>& Registry() {
  // A local static exists from its first use, so registrars in other source files can add tests
  // whatever the order in which static objects are constructed.
  static std::vector<Test> tests;
  return tests;
}

std::string Show(const std::wstring& s) {
  // The first call asks for the size in bytes. The length is passed explicitly, so no terminator
  // is counted and an empty string gives 0.
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string utf8(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), &utf8[0], n, nullptr,
                        nullptr);
  return "L\"" + utf8 + "\"";
}

std::string currentCase;
int failures = 0;

void Fail(const char* file, int line, const std::string& what) {
  ++failures;
  std::printf("  %s:%d: %s%s%s\n", file, line, what.c_str(), currentCase.empty() ? "" : "  [case: ",
              currentCase.empty() ? "" : (currentCase + "]").c_str());
  std::fflush(stdout);
}

}  // namespace check

// Runs every test, or those whose names contain the first argument.
int main(int argc, char** argv) {
  const char* filter = argc > 1 ? argv[1] : nullptr;
  int passed = 0, failed = 0;
  for (const check::Test& test : check::Registry()) {
    if (filter != nullptr && std::strstr(test.name, filter) == nullptr) continue;
    const int before = check::failures;
    check::currentCase.clear();
    test.body();
    const bool ok = check::failures == before;
    std::printf("%s %s\n", ok ? "[ PASS ]" : "[ FAIL ]", test.name);
    std::fflush(stdout);
    (ok ? passed : failed)++;
  }
  std::printf("wine: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
