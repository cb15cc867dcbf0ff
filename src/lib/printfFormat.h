// The format check of the program's printf-style functions. Their texts are formatted by the C
// library's vsnprintf; with mingw that is the ANSI one the program is built with (%zu, %lld),
// not the system's msvcrt, which the compiler's plain printf check stands for there.
#pragma once

#ifdef __MINGW32__
#define VAROK_PRINTF(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define VAROK_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#endif
