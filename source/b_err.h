// Error system: fatal reports of the library, with a numbered module and a
// numbered error from two fixed tables (code page 437 texts). Unarmed, a
// report ends the process with SIGABRT.
#ifndef PLIM_SOURCE_B_ERR_H
#define PLIM_SOURCE_B_ERR_H

#define B_MOD_COUNT 7
#define B_ERR_COUNT 27

// Modules.
#define B_MOD_BASIC 0  // "Sistema básico": every report of the library

// Errors in use by the library.
#define B_ERR_NOMEM_MALLOC 0
#define B_ERR_NOMEM_REALLOC 1
#define B_ERR_NOMEM 2
#define B_ERR_REALLOC_BADPTR 3
#define B_ERR_FREE_BADPTR 4
#define B_ERR_STACK_OVER 5
#define B_ERR_STACK_UNDER 6
#define B_ERR_BSTACK_OVER 7
#define B_ERR_BSTACK_UNDER 8
#define B_ERR_UNKNOWN 9
#define B_ERR_BAD_DATA 18
#define B_ERR_BAD_POS 19
#define B_ERR_BAD_SIZE 20
#define B_ERR_INCONSISTENT 22

// Size of a formatted report, terminator included.
#define B_ERR_REPORT_LEN 2048

extern const char *const mod_ids[B_MOD_COUNT];
extern const char *const err_msgs[B_ERR_COUNT];

typedef void (*B_FirstCleanFn)(int module, int error);
typedef int (*B_ErrorDispFn)(const char *text, int module, int error);
typedef int (*B_LastCleanFn)(int module, int error);

// Nonzero: report on standard error and return this value instead of ending.
extern int para_debug;

// Arms the system for exactly one report; each handler may be null.
void init_error_system(B_FirstCleanFn firstClean, B_ErrorDispFn errorDisp, B_LastCleanFn lastClean);

int B_issue_error(int module, int error);
int show_error(const char *message, int module, int error);
// line and file name the place of the fault (for a memory block, its tag).
int issue_extended_error(const char *message, int line, const char *file, int module, int error);

#endif
