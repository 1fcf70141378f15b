// The launcher templates, built in the same build, carried in the program's bytes: the Windows
// launcher ("GameLogin", the one players get) and the Linux launcher ("GameLoginLinux").
#include "Main.h"

#include "util/HUtil32.h"

#if !defined(LAUNCHER_TEMPLATE_PATH) || !defined(LINUX_LAUNCHER_TEMPLATE_PATH)
#error "LAUNCHER_TEMPLATE_PATH and LINUX_LAUNCHER_TEMPLATE_PATH name the launcher binaries to embed"
#endif

// Read-only data, and back to code afterwards: ELF has a section stack, PE/COFF does not.
#ifdef _WIN32
#define EMBED_SECTION ".section .rdata,\"dr\"\n"
#define EMBED_SECTION_END ".text\n"
#else
#define EMBED_SECTION ".section .rodata\n"
#define EMBED_SECTION_END ".previous\n"
#endif

#define EMBED_FILE(symbol, path)          \
    asm(EMBED_SECTION                     \
        ".balign 16\n"                    \
        ".global " #symbol "_begin\n"     \
        #symbol "_begin:\n"               \
        ".incbin \"" path "\"\n"          \
        ".global " #symbol "_end\n"       \
        #symbol "_end:\n"                 \
        EMBED_SECTION_END)

EMBED_FILE(launcher_template, LAUNCHER_TEMPLATE_PATH);
EMBED_FILE(linux_launcher_template, LINUX_LAUNCHER_TEMPLATE_PATH);

extern "C" const unsigned char launcher_template_begin[];
extern "C" const unsigned char launcher_template_end[];
extern "C" const unsigned char linux_launcher_template_begin[];
extern "C" const unsigned char linux_launcher_template_end[];

void RegisterBuiltInResources()
{
    static bool registered = false;
    if (registered) return;
    registered = true;
    RegisterEmbeddedResource("GameLogin", "exefile", launcher_template_begin,
        static_cast<std::size_t>(launcher_template_end - launcher_template_begin));
    RegisterEmbeddedResource("GameLoginLinux", "exefile", linux_launcher_template_begin,
        static_cast<std::size_t>(linux_launcher_template_end - linux_launcher_template_begin));
}
