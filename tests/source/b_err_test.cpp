/*
 * Checks what the error system prints and returns in its three states. Unarmed, a report goes to
 * stderr and the process aborts, so those tests run the call in a death-test child. After
 * init_error_system the next report goes through the installed handlers instead and yields their
 * result. With para_debug set, the report is printed but returns that value to the caller.
 */
#include "source/b_err.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tests/source/b_test_util.h"

using btest::Quote;

namespace {

TEST(ErrorSystemDeathTest, UnarmedExtendedReportPrintsEverythingThenAborts) {
  // The literals are split after some hex escapes because such an escape takes in each hex digit
  // that follows: without the break, the d of the next word would become part of the character.
  // The amount of free memory varies, so it is matched as digits, and EACCES appears as hex D,
  // which is 13.
  std::string expected =
      Quote("\nSistema de error sin inicializar:\n\n Sistema de control de errores:\n\n"
            "     Debug msg      : B_free: Pointer overrun!\n"
            "     Fichero        : station/tvl.cpp\n"
            "     L\xA1nea          : 77\n"
            "     Error en m\xA2" "dulo: Sistema b\xA0" "sico\n"
            "     Error detallado: Free: mal puntero\n"
            "     Memoria libre  : ") +
      "[0-9]+" +
      Quote(std::string("\n     errno  (hex)   : D\n     errno msg      : ") + strerror(EACCES) +
            "\n\nRetornando al sistema...\n");
  EXPECT_EXIT(
      {
        errno = EACCES;
        issue_extended_error("B_free: Pointer overrun!", 77, "station/tvl.cpp", B_MOD_BASIC,
                             B_ERR_FREE_BADPTR);
      },
      ::testing::KilledBySignal(SIGABRT), expected);
}

TEST(ErrorSystemDeathTest, UnarmedShortReportsNameModuleAndError) {
  std::string lines = Quote("\nSistema de error sin inicializar:\n\n     Error en m\xA2" "dulo: Aplicaci\xA2n (lib)\n"
                            "     Error detallado: Mal tama\xA4o\n     Memoria libre  : ") +
                      "[0-9]+" + Quote("\n\nRetornando al sistema...\n");
  EXPECT_EXIT(B_issue_error(3, B_ERR_BAD_SIZE), ::testing::KilledBySignal(SIGABRT), lines);

  std::string shown = Quote("\nSistema de error sin inicializar:\n\n Sistema de control de errores:\n\n"
                            "     Debug msg      : Que podemos agregar...\n"
                            "     Error en m\xA2" "dulo: Sistema de protecci\xA2n\n"
                            "     Error detallado: L\xA1mite de IPCs sobrepasado\n"
                            "     Memoria libre  : ") +
                      "[0-9]+" + Quote("\n\nRetornando al sistema...\n");
  EXPECT_EXIT(show_error("Que podemos agregar...", 6, 25), ::testing::KilledBySignal(SIGABRT), shown);
}

// The handlers get no context argument, so they leave their trace in this shared object; a test
// resets it before each report it examines.
struct Seen {
  std::vector<std::string> calls;
  std::string text;
} seen;

void FirstClean(int module, int error) {
  seen.calls.push_back("first " + std::to_string(module) + "/" + std::to_string(error));
}
int Display(const char *text, int module, int error) {
  seen.calls.push_back("display " + std::to_string(module) + "/" + std::to_string(error));
  seen.text = text;
  return 42;
}
int LastClean(int, int) {
  seen.calls.push_back("last");
  return 7;
}

// Null handlers are skipped. The caller receives what Display returned, 42, unless a last handler
// is installed, whose 7 then replaces it. The second report needs a new init_error_system call
// because the first one used up the arming.
TEST(ErrorSystemTest, ArmedReportGoesThroughTheHandlersInOrder) {
  seen = Seen();
  init_error_system(FirstClean, Display, nullptr);
  EXPECT_EQ(42, issue_extended_error("bad pos stackat", 12, "source/b_stack", B_MOD_BASIC, B_ERR_BAD_POS));
  EXPECT_EQ((std::vector<std::string>{"first 0/19", "display 0/19"}), seen.calls);
  EXPECT_NE(std::string::npos, seen.text.find("     Fichero        : source/b_stack\n"));
  EXPECT_NE(std::string::npos, seen.text.find("Error detallado: Mala posici\xA2n\n"));
  EXPECT_EQ(0u, seen.text.rfind(" Sistema de control de errores:\n\n", 0));

  seen = Seen();
  init_error_system(nullptr, Display, LastClean);
  EXPECT_EQ(7, B_issue_error(B_MOD_BASIC, B_ERR_NOMEM));
  EXPECT_EQ((std::vector<std::string>{"display 0/2", "last"}), seen.calls);
}

TEST(ErrorSystemDeathTest, ArmingServesOneReportOnly) {
  EXPECT_EXIT(
      {
        init_error_system(nullptr, Display, nullptr);
        int first = show_error("uno", B_MOD_BASIC, B_ERR_UNKNOWN);
        fprintf(stderr, "first returned %d\n", first);
        show_error("dos", B_MOD_BASIC, B_ERR_UNKNOWN);
      },
      ::testing::KilledBySignal(SIGABRT),
      "first returned 42\n\nSistema de error sin inicializar:.*Debug msg      : dos");
}

TEST(ErrorSystemTest, ParaDebugReportsAndReturnsItsValue) {
  para_debug = 3;
  ::testing::internal::CaptureStderr();
  int result = issue_extended_error("B_free no tira.", 5, "source/b_mem", B_MOD_BASIC, B_ERR_FREE_BADPTR);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Back to 0 before the checks, otherwise later reports in this process would return instead of
  // aborting.
  para_debug = 0;
  EXPECT_EQ(3, result);
  EXPECT_NE(std::string::npos, err.find("Sistema de error sin inicializar:"));
  EXPECT_NE(std::string::npos, err.find("Debug msg      : B_free no tira."));
  EXPECT_EQ(std::string::npos, err.find("Retornando"));
}

}  // namespace
