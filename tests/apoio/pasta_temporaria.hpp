/*
 * Ties a uniquely named directory to an object's lifetime: construction creates it, destruction
 * removes the whole tree, so paths taken from it go stale afterwards.
 */
#pragma once
// Pasta temporária de um teste, apagada no fim (só cabeçalho).
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace uvo::teste {

class PastaTemporaria {
public:
    PastaTemporaria() {
        std::string modelo = (std::filesystem::temp_directory_path() / "uvo-teste-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so modelo holds the real name only after this
        // call.
        if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou");
        caminho_ = modelo;
    }
    ~PastaTemporaria() {
        std::error_code ec;
        // Removing entries needs owner write and search permission, which a test may have dropped
        // on this top folder.
        std::filesystem::permissions(caminho_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(caminho_, ec);
    }
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;

    const std::filesystem::path& caminho() const { return caminho_; }
    // An absolute p replaces caminho_ entirely: "/x" yields "/x", outside the folder.
    std::filesystem::path operator/(const std::filesystem::path& p) const { return caminho_ / p; }

private:
    std::filesystem::path caminho_;
};

}  // namespace uvo::teste
