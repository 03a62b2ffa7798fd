// String utilities over terminated byte strings, with a case mapping that
// knows the accented letters of code page 437.
#ifndef PLIM_SOURCE_B_STR_H
#define PLIM_SOURCE_B_STR_H

#include <cstddef>

extern int B_STR_debug;  // traces of the allocating functions

// Case mapping: ASCII letters, and the accented letters of code page 437
// without their accent (ñ and ç give Ñ and Ç both ways). Anything else,
// values outside 0..255 included, is returned unchanged.
int B_toupper(int c);
int B_tolower(int c);
char *B_to_upper(char *text);
char *B_to_lower(char *text);

int B_stricmp(const char *a, const char *b);
int B_strnicmp(const char *a, const char *b, size_t n);
char *B_strnchr(const char *text, int ch, size_t n);
char *strchr_lst(const char *text, const char *set);
char *B_strnchrstr(const char *text, const char *set, size_t n);

// Words start after leading spaces; a word that starts with a double quote
// runs to the next double quote.
char *B_strskipspaces(const char *text);
char *B_strskipword(const char *text, const char *delims);
int B_strwordlen(const char *text, const char *delims);
char *B_strwordcpy(char *dst, const char *src, const char *delims);
// Copies at most max bytes of the word; dst holds max + 1.
char *B_strwordncpy(char *dst, const char *src, const char *delims, int max);

char *B_strltrim(char *text, int ch);
char *B_strrtrim(char *text, int ch);
char *B_strtrim(char *text, int ch);
char *B_strltrimstr(char *text, const char *set);
char *B_strrtrimstr(char *text, const char *set);
char *B_strtrimstr(char *text, const char *set);
char *quita1310(char *text);

void *B_strstuff(void *dst, int ch, int n);
// A new tagged block: text with indent spaces after every line feed and,
// unless skipFirst, before the first line.
char *B_strindent(const char *text, int indent, int skipFirst);

char *B_DupString_tagged(const char *text, int line, const char *file);
void B_FreeString(char *text);
char *B_SetString(char **slot, const char *text);
size_t B_LenString(const char *text);
char *B_CatStrings_tagged(const char *a, const char *b, int line, const char *file);

#define B_DupString(t) B_DupString_tagged((t), __LINE__, __FILE__)
#define B_CatStrings(a, b) B_CatStrings_tagged((a), (b), __LINE__, __FILE__)

#endif
