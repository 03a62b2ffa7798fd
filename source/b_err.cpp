// Error system of the base library.
#include "source/b_err.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "source/b_mem.h"

// Code page 437 texts: á A0, í A1, ó A2, ú A3, ñ A4 (where a hex escape is
// followed by a letter that is also a hex digit, that letter is written as an
// octal escape, which ends after three digits).
const char *const mod_ids[B_MOD_COUNT] = {
    "Sistema b\xA0\163ico",
    "Base de datos",
    "User interface",
    "Aplicaci\xA2n (lib)",
    "Comunicaciones",
    "Aplicaci\xA2n (esp)",
    "Sistema de protecci\xA2n",
};

// ErrorText() uses the error number as index, so the order of the texts is the numbering.
// B_ERR_COUNT has to match the list, as a missing entry would be a null pointer.
const char *const err_msgs[B_ERR_COUNT] = {
    "Sin memoria en malloc",
    "Sin memoria en realloc",
    "Sin memoria",
    "Realloc: mal puntero",
    "Free: mal puntero",
    "Stack: l\xA1mite superior excedido",
    "Stack: l\xA1mite inferior excedido",
    "Basic Stack: l\xA1mite superior excedido",
    "Basic Stack: l\xA1mite inferior excedido",
    "Error desconocido",
    "Error de escritura",
    "Error de lectura",
    "Error abriendo fichero",
    "Error cerrando fichero",
    "Fichero no encontrado",
    "B\xA3squeda fuera de rango",
    "Error de verificaci\xA2n",
    "Mal puntero",
    "Datos err\xA2neos",
    "Mala posici\xA2n",
    "Mal tama\xA4o",
    "Mal elemento",
    "Datos inconsistentes",
    "Error en retorno de base de datos",
    "Error en retorno de user interface",
    "L\xA1mite de IPCs sobrepasado",
    "Error del sistema",
};

// Nonzero sends reports to stderr even while handlers are armed, and is itself what the reporting
// call returns instead of ending the process.
int para_debug = 0;

namespace {

// Set by init_error_system() and cleared by the next report that reaches the handlers.
int initialized = 0;
B_FirstCleanFn first_clean = nullptr;
B_ErrorDispFn error_disp = nullptr;
B_LastCleanFn last_clean = nullptr;

// These pieces join as adjacent literals into one format, so the arguments of each snprintf() must
// follow the order in which the pieces are listed.
#define B_ERR_HEADER " Sistema de control de errores:\n\n"
#define B_ERR_MODULE "     Error en m\xA2\144ulo: %s"
#define B_ERR_DETAIL "     Error detallado: %s"
#define B_ERR_FREE "     Memoria libre  : %lu"
#define B_ERR_MESSAGE "     Debug msg      : %s\n"
const char kUninitialised[] = "\nSistema de error sin inicializar:\n";

// A number outside its table is the caller's fault; it shows as "?".
const char *ModuleText(int module) {
  return module >= 0 && module < B_MOD_COUNT ? mod_ids[module] : "?";
}
const char *ErrorText(int error) {
  return error >= 0 && error < B_ERR_COUNT ? err_msgs[error] : "?";
}
const char *OrNull(const char *text) { return text ? text : "(null)"; }

unsigned long FreeMemory() {
  // The figure is signed; a negative one shows as 0 instead of the huge number the cast would make
  // of it.
  long free = coreleft();
  return free > 0 ? static_cast<unsigned long>(free) : 0UL;
}

// The end of an unarmed report: SIGABRT, and exit should the signal return.
int Finish() {
  // Tested before the closing message, so that in debug mode control goes back to the code that
  // reported the error.
  if (para_debug) return para_debug;
  fputs("\n\nRetornando al sistema...\n", stderr);
  raise(SIGABRT);
  exit(0);
}

// The armed path: the handlers, one report only.
int Dispatch(const char *text, int module, int error) {
  // Disarmed before any handler runs: an error raised inside one takes the unarmed path instead of
  // calling the handlers again without end. Further reports reach them only after a new
  // init_error_system().
  initialized = 0;
  if (first_clean) first_clean(module, error);
  int result = 0;
  if (error_disp) {
    result = error_disp(text, module, error);
  } else {
    fputs(text, stderr);
  }
  // The result of last_clean replaces that of error_disp; with neither set it is 0.
  return last_clean ? last_clean(module, error) : result;
}

}  // namespace

// Each handler may be null: Dispatch() skips a missing clean-up step and prints the text to stderr
// when error_disp is absent.
void init_error_system(B_FirstCleanFn firstClean, B_ErrorDispFn errorDisp, B_LastCleanFn lastClean) {
  first_clean = firstClean;
  error_disp = errorDisp;
  last_clean = lastClean;
  initialized = 1;
}

int B_issue_error(int module, int error) {
  char text[B_ERR_REPORT_LEN];
  unsigned long freeMem = FreeMemory();
  snprintf(text, sizeof text, B_ERR_HEADER B_ERR_MODULE "\n" B_ERR_DETAIL "\n" B_ERR_FREE,
           ModuleText(module), ErrorText(error), freeMem);
  if (!initialized || para_debug) {
    fputs(kUninitialised, stderr);
    // The parts are printed one by one rather than from text, so B_ERR_REPORT_LEN does not cut
    // them here.
    fprintf(stderr, "\n" B_ERR_MODULE, ModuleText(module));
    fprintf(stderr, "\n" B_ERR_DETAIL, ErrorText(error));
    fprintf(stderr, "\n" B_ERR_FREE, freeMem);
    return Finish();
  }
  return Dispatch(text, module, error);
}

int show_error(const char *message, int module, int error) {
  char text[B_ERR_REPORT_LEN];
  // A report longer than the array is cut at its end, so a very long message costs the module,
  // detail and memory lines that follow it.
  snprintf(text, sizeof text,
           B_ERR_HEADER B_ERR_MESSAGE B_ERR_MODULE "\n" B_ERR_DETAIL "\n" B_ERR_FREE, OrNull(message), ModuleText(module), ErrorText(error),
           FreeMemory());
  if (!initialized || para_debug) {
    fputs(kUninitialised, stderr);
    fprintf(stderr, "\n%s", text);
    return Finish();
  }
  return Dispatch(text, module, error);
}

int issue_extended_error(const char *message, int line, const char *file, int module, int error) {
  // Saved before anything else, because the calls that build the report may change errno.
  int savedErrno = errno;
  char text[B_ERR_REPORT_LEN];
  // errno appears in hexadecimal and as text, so 12 is shown as C. The report names the file
  // before the line, the reverse of the parameter order.
  snprintf(text, sizeof text,
           B_ERR_HEADER B_ERR_MESSAGE "     Fichero        : %s\n     L\xA1nea          : %i\n"
           B_ERR_MODULE "\n" B_ERR_DETAIL "\n" B_ERR_FREE "\n     errno  (hex)   : %X\n"
           "     errno msg      : %s", OrNull(message), OrNull(file), line, ModuleText(module),
           ErrorText(error), FreeMemory(), static_cast<unsigned>(savedErrno), strerror(savedErrno));
  if (!initialized || para_debug) {
    fputs(kUninitialised, stderr);
    fprintf(stderr, "\n%s", text);
    return Finish();
  }
  // text lives in this call's frame, so an error_disp that wants to keep it must copy it.
  return Dispatch(text, module, error);
}
