// Libraries opened on first use: the reasons a library or one of its
// functions is missing, kept for the process, and the calls through the
// table reading as the library's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/library/shared_library.h"
#include "support/scoped_env.h"

namespace {

using platform::LibraryError;
using platform::LoadedLibrary;
using platform::SharedLibrary;

// Gives the empty string when the library opens and the function resolves, otherwise the text of
// the LibraryError. Both failures throw the same type, so only the wording tells a library that is
// missing from a function that is.
std::string ErrorOf(const char* soname, const char* function = "hypot") {
  try {
    double (*entry)(double, double) = nullptr;
    SharedLibrary(soname).Resolve(entry, function);
    return "";
  } catch (const LibraryError& e) {
    return e.what();
  }
}

// The library folder given in the environment, for one test.
class LibraryDir {
 public:
  explicit LibraryDir(const char* dir) { env_.Set("LORVANE_LIBRARY_DIR", dir); }

 private:
  lorvane::test::ScopedEnv env_;
};

TEST(SharedLibrary, MissingLibrariesAndFunctionsAreNamedWithTheReason) {
  EXPECT_EQ(ErrorOf("libm.so.6"), "");
  EXPECT_EQ(ErrorOf("libnothing-here.so.1"),
            "libnothing-here.so.1 cannot be loaded: libnothing-here.so.1: cannot open shared object file: No such "
            "file or directory");
  EXPECT_EQ(ErrorOf("libm.so.6", "no_such_function").rfind("libm.so.6 has no function no_such_function: ", 0), 0u)
      << ErrorOf("libm.so.6", "no_such_function");
  {
    // The inner block confines the folder setting to this one check; the same library has to open
    // again once the block is left.
    LibraryDir missing("/nonexistent/lorvane-libs");
    EXPECT_EQ(ErrorOf("libm.so.6"),
              "libm.so.6 cannot be loaded: /nonexistent/lorvane-libs/libm.so.6: cannot open shared object file: No "
              "such file or directory");
  }
  EXPECT_EQ(ErrorOf("libm.so.6"), "") << "the folder is read when a library is opened";
}

// The member types come from the C declarations, so each slot has exactly the signature that a
// call through it needs.
struct MathFunctions {
  decltype(&::hypot) hypot;
  decltype(&::frexp) frexp;
};
void FillMath(const SharedLibrary& library, MathFunctions& table) {
  library.Resolve(table.hypot, "hypot");
  library.Resolve(table.frexp, "frexp");
}
// The static is built at the first call, so the library is opened once and later calls read the
// same filled table.
const MathFunctions& Math() {
  static const LoadedLibrary<MathFunctions> math("libm.so.6", FillMath);
  return math.Functions();
}
// Declared in the unnamed namespace, these names are found before the global ones by the
// unqualified calls in the tests below.
constexpr platform::LibraryFunction<MathFunctions, Math, decltype(::hypot)> hypot{&MathFunctions::hypot};
constexpr platform::LibraryFunction<MathFunctions, Math, decltype(::frexp)> frexp{&MathFunctions::frexp};

TEST(SharedLibrary, TableFunctionsAreCalledAndTakenAsTheLibrarysOwn) {
  // Unqualified, as a client calls them: the table's, not the linked ones.
  EXPECT_EQ(hypot(3.0, 4), 5.0);
  int exponent = 0;
  // frexp splits a value into a fraction from 0.5 up to 1 and a power of two: 8 = 0.5 * 2^4.
  EXPECT_EQ(frexp(8.0, &exponent), 0.5);
  EXPECT_EQ(exponent, 4);
  double (*pointer)(double, double) = hypot;
  EXPECT_EQ(pointer, Math().hypot);
}

TEST(SharedLibrary, ALibraryThatCannotBeLoadedStaysUnloadedWithItsReason) {
  // Construction doesn't throw when the library is missing. The failure is stored, and only asking
  // for the table raises it, with the same text as Error().
  LoadedLibrary<MathFunctions> missing("libnothing-here.so.1", FillMath);
  EXPECT_FALSE(missing.Loaded());
  EXPECT_EQ(missing.Error().rfind("libnothing-here.so.1 cannot be loaded: ", 0), 0u) << missing.Error();
  try {
    missing.Functions();
    ADD_FAILURE() << "no table without the library";
  } catch (const LibraryError& e) {
    EXPECT_EQ(e.what(), missing.Error());
  }
  // FillMath succeeds here and the extra Resolve then fails, so a table that is already partly
  // filled still counts as not loaded.
  LoadedLibrary<MathFunctions> lacking("libm.so.6", [](const SharedLibrary& library, MathFunctions& table) {
    FillMath(library, table);
    library.Resolve(table.hypot, "no_such_function");
  });
  EXPECT_FALSE(lacking.Loaded()) << "a library without one of the functions is not loaded";
  EXPECT_NE(lacking.Error().find("no_such_function"), std::string::npos) << lacking.Error();
}

}  // namespace
