// O ícone do programa (o PNG de 256 px desenhado do SVG na construção) dentro do binário: a janela
// o usa quando o tema do sistema não tem o ícone pelo nome (rodando da pasta de construção).
#include <cstddef>
#include <string_view>

#ifndef UVO_ICONE_PNG
#error "UVO_ICONE_PNG: o caminho do PNG do ícone"
#endif

__asm__(".section .rodata\n"
        ".balign 16\n"
        "uvo_icone_png_ini:\n"
        ".incbin \"" UVO_ICONE_PNG "\"\n"
        "uvo_icone_png_fim:\n"
        ".previous\n");

extern "C" const char uvo_icone_png_ini[];
extern "C" const char uvo_icone_png_fim[];

std::string_view icone_embutido() {
    return {uvo_icone_png_ini, static_cast<std::size_t>(uvo_icone_png_fim - uvo_icone_png_ini)};
}
