// Gera a tabela de ativos: cada arquivo da pasta vira uma entrada embutida com .incbin,
// o que mantém a compilação rápida mesmo com pacotes de vários megabytes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Puts a backslash before each backslash and double quote so the text can sit inside a quoted
// literal; other bytes pass unchanged.
static std::string escapar_c(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == '\\' || c == '"') r += '\\';
        r += c;
    }
    return r;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "uso: gerar-ativos <pasta> <saida.cpp>\n";
        return 2;
    }
    // Made absolute so that the .incbin paths written below do not depend on the directory the
    // assembler runs in.
    fs::path raiz = fs::absolute(argv[1]);
    std::vector<std::string> nomes;
    for (auto& e : fs::recursive_directory_iterator(raiz))
        if (e.is_regular_file()) nomes.push_back(fs::relative(e.path(), raiz).generic_string());
    // The generated `achar` does a binary search over this order, so the list must stay sorted by
    // the same byte comparison.
    std::sort(nomes.begin(), nomes.end());

    std::ostringstream o;
    o << "// Gerado por gerar-ativos: não editar.\n#include \"comum/ativos.hpp\"\n#include <algorithm>\n\n";
    o << "__asm__(\".section .rodata\\n\"\n";
    for (size_t i = 0; i < nomes.size(); ++i) {
        // Escaped twice because the path is read twice, first as a C++ literal and then as an
        // assembler string. A quote becomes \" after the first pass and \\\" after the second.
        std::string caminho = escapar_c(escapar_c((raiz / nomes[i]).string()));
        // Each file sits between an _ini and a _fim label, and its size is later taken as the
        // difference between the two, so nothing else may be emitted between them.
        o << "  \".balign 16\\n\"\n  \"uvo_ativo_" << i << "_ini:\\n\"\n"
          << "  \".incbin \\\"" << caminho << "\\\"\\n\"\n"
          << "  \"uvo_ativo_" << i << "_fim:\\n\"\n";
    }
    o << "  \".byte 0\\n\"\n  \".previous\\n\");\n\n";
    for (size_t i = 0; i < nomes.size(); ++i)
        o << "extern \"C\" const char uvo_ativo_" << i << "_ini[] __asm__(\"uvo_ativo_" << i << "_ini\");\n"
          << "extern \"C\" const char uvo_ativo_" << i << "_fim[] __asm__(\"uvo_ativo_" << i << "_fim\");\n";
    o << "\nnamespace uvo::ativos {\nnamespace {\nconst Ativo lista[] = {\n";
    for (size_t i = 0; i < nomes.size(); ++i)
        o << "  {\"" << escapar_c(nomes[i]) << "\", std::string_view(uvo_ativo_" << i << "_ini, size_t(uvo_ativo_" << i
          << "_fim - uvo_ativo_" << i << "_ini))},\n";
    // A C++ array cannot have zero elements, so an empty folder gets a placeholder; `tabela` still
    // reports a length of 0 and hides it.
    if (nomes.empty()) o << "  {\"\", {}},\n";
    o << "};\n}  // namespace\n\n";
    o << "std::span<const Ativo> tabela() { return {lista, " << nomes.size() << "}; }\n\n";
    o << "std::optional<std::string_view> achar(std::string_view caminho) {\n"
         "  auto t = tabela();\n"
         "  auto it = std::lower_bound(t.begin(), t.end(), caminho,\n"
         "      [](const Ativo& a, std::string_view c) { return a.caminho < c; });\n"
         "  if (it != t.end() && it->caminho == caminho) return it->dados;\n"
         "  return std::nullopt;\n}\n\n}  // namespace uvo::ativos\n";

    fs::create_directories(fs::path(argv[2]).parent_path());
    std::ofstream f(argv[2], std::ios::binary | std::ios::trunc);
    f << o.str();
    return f ? 0 : 1;
}
