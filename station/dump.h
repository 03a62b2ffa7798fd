// The diagnostics dump's helper for the small text files of other software.
#ifndef PLIM_STATION_DUMP_H
#define PLIM_STATION_DUMP_H

// Sets buffer to the empty text, then to at most `length` bytes of the file
// at `path` as read (a trailing line feed included). buffer holds length + 1
// bytes. A missing file, or a symbolic link at path, leaves it empty.
char* dumpFile(const char* path, char* buffer, unsigned long length);

#endif
