// The exit status of a misuse, the same for every program and cause: a
// command line that is refused, a PLIM_ROOT that could change what a shell
// command does, a fork that fails, a recorded line that is used up.
#ifndef PLIM_LINK_EXIT_STATUS_H
#define PLIM_LINK_EXIT_STATUS_H

constexpr int kMisuseStatus = 105;

#endif
