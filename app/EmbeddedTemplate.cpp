// The launcher template, built from launcher/ in the same build, carried in the program's bytes.
#include "Main.h"

#include "util/HUtil32.h"

#ifndef LAUNCHER_TEMPLATE_PATH
#error "LAUNCHER_TEMPLATE_PATH names the launcher binary to embed"
#endif

asm(".section .rodata\n"
    ".balign 16\n"
    ".global launcher_template_begin\n"
    "launcher_template_begin:\n"
    ".incbin \"" LAUNCHER_TEMPLATE_PATH "\"\n"
    ".global launcher_template_end\n"
    "launcher_template_end:\n"
    ".previous\n");

extern "C" const unsigned char launcher_template_begin[];
extern "C" const unsigned char launcher_template_end[];

void RegisterBuiltInResources()
{
    static bool registered = false;
    if (registered) return;
    registered = true;
    RegisterEmbeddedResource("GameLogin", "exefile", launcher_template_begin,
        static_cast<std::size_t>(launcher_template_end - launcher_template_begin));
}
