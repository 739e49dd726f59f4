#include "runtime.h"

#include <stdarg.h>
#include <stdio.h>

static const char* program = "AppImage";

void message_set_name(const char* name) {
    if (name && *name)
        program = name;
}

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: ", program);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}
