// A small test framework for the Wine suite, in the manner of Wine's own
// conformance tests: named tests, checks that print expected and got with the
// case's name, and a closing "N passed, N failed" line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace check {

struct Test {
  const char* name;
  void (*body)();
};

std::vector<Test>& Registry();
// The name of the table row being checked, printed with every failure.
extern std::string currentCase;
extern int failures;

struct Registrar {
  Registrar(const char* name, void (*body)()) { Registry().push_back({name, body}); }
};

void Fail(const char* file, int line, const std::string& what);

inline std::string Show(const std::string& s) { return "\"" + s + "\""; }
inline std::string Show(const char* s) { return s ? Show(std::string(s)) : "(null)"; }
// UTF-16, shown in UTF-8.
std::string Show(const std::wstring& s);
inline std::string Show(bool b) { return b ? "true" : "false"; }
inline std::string Show(const void* p) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", p);
  return buffer;
}
template <typename T>
std::string Show(const T& value) {
  return std::to_string(value);
}

// Sets currentCase for the lifetime of a scope.
struct Case {
  std::string saved;
  explicit Case(const std::string& name) : saved(currentCase) { currentCase = name; }
  ~Case() { currentCase = saved; }
};

}  // namespace check

#define TEST(name)                                                   \
  static void test_##name();                                         \
  static check::Registrar registrar_##name(#name, &test_##name);     \
  static void test_##name()

// Records a failure and goes on.
#define CHECK(condition)                                                       \
  do {                                                                         \
    if (!(condition)) check::Fail(__FILE__, __LINE__, "CHECK(" #condition ")"); \
  } while (0)

#define CHECK_EQ(expected, got)                                                            \
  do {                                                                                     \
    const auto& e_ = (expected);                                                           \
    const auto& g_ = (got);                                                                \
    if (!(e_ == g_))                                                                       \
      check::Fail(__FILE__, __LINE__,                                                      \
                  std::string(#got) + ": expected " + check::Show(e_) + ", got " +         \
                      check::Show(g_));                                                    \
  } while (0)

// Ends the test at once when the condition fails.
#define REQUIRE(condition) REQUIRE_OR_RETURN(condition, )

// The same in a helper that returns a value: it returns `result`.
#define REQUIRE_OR_RETURN(condition, result)                                       \
  do {                                                                             \
    if (!(condition)) {                                                            \
      check::Fail(__FILE__, __LINE__, "REQUIRE(" #condition ")");                  \
      return result;                                                               \
    }                                                                              \
  } while (0)
