/*
 * Works out which folders to search for local clones, from one of two sources that are never
 * mixed. A list in the environment wins and is returned unchecked; without it, a fixed set of
 * names under HOME is filtered against the disk.
 */
#include "lib/vastel/raizes.hpp"

#include <string_view>
#include <system_error>

#include "comum/texto.hpp"

namespace uvo {

namespace fs = std::filesystem;

std::vector<fs::path> raizes_de_desenvolvimento(const Ambiente& amb) {
    std::vector<fs::path> r;
    if (auto v = amb.texto("UVO_P3_RAIZES")) {
        std::string_view resto = *v;
        while (true) {
            auto fim = resto.find(';');
            std::string_view pedaco = aparar(resto.substr(0, fim));
            if (!pedaco.empty()) r.emplace_back(std::string(pedaco));
            if (fim == std::string_view::npos) break;
            // " /a ;;/b" gives "/a" and "/b". After a final ';' the rest is empty, find gives npos
            // and the loop ends.
            resto.remove_prefix(fim + 1);
        }
        return r;
    }
    // HOME como está; sem ele, as raízes viram relativas à pasta atual.
    fs::path pessoal = amb.bytes("HOME").value_or("");
    const fs::path padrao[] = {
        pessoal / "DESENVOLVIMENTO", pessoal / "source" / "repos", pessoal / "Documents" / "GitHub",
        pessoal / "Projects",        pessoal / "projetos",         pessoal / "dev",
        pessoal / "code",            pessoal / "repos",
    };
    for (const auto& p : padrao) {
        std::error_code ec;
        // With ec, a folder that can't be examined counts as false instead of throwing.
        if (fs::is_directory(p, ec)) r.push_back(p);
    }
    return r;
}

}  // namespace uvo
