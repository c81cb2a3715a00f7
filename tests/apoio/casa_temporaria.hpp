#pragma once
// Pasta pessoal, de dados e de trabalho temporárias para um teste: HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME e XDG_RUNTIME_DIR apontam para dentro dela enquanto o objeto vive.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace uvo::teste {

class CasaTemporaria {
public:
    CasaTemporaria() {
        std::string modelo = (std::filesystem::temp_directory_path() / "uvo-teste-XXXXXX").string();
        raiz_ = ::mkdtemp(modelo.data());
        std::filesystem::create_directories(casa());
        std::filesystem::create_directories(dados());
        ::mkdir(run().c_str(), 0700);
        ::setenv("HOME", casa().c_str(), 1);
        ::setenv("XDG_DATA_HOME", dados().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (raiz_ / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", run().c_str(), 1);
        ::unsetenv("UVO_P3_REGISTRO");
        ::unsetenv("UVO_P3_CLAUDE");
    }
    ~CasaTemporaria() {
        std::error_code ec;
        std::filesystem::permissions(raiz_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(raiz_, ec);
    }
    CasaTemporaria(const CasaTemporaria&) = delete;
    CasaTemporaria& operator=(const CasaTemporaria&) = delete;

    const std::filesystem::path& raiz() const { return raiz_; }
    std::filesystem::path casa() const { return raiz_ / "casa"; }
    std::filesystem::path dados() const { return raiz_ / "dados"; }
    std::filesystem::path run() const { return raiz_ / "run"; }
    // A pasta de dados do programa e a de trabalho privada.
    std::filesystem::path dados_uvo() const { return dados() / "uvo-p3"; }
    std::filesystem::path trabalho() const { return run() / "uvo-p3"; }
    std::filesystem::path registro() const { return trabalho() / "registro.log"; }
    // O arquivo cheio que o registro deixou para trás ao passar do teto.
    std::filesystem::path registro_anterior() const { return trabalho() / "registro.log.1"; }

private:
    std::filesystem::path raiz_;
};

inline std::string ler_tudo(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// O registro do programa inteiro: o anterior e o de agora, nessa ordem. O de agora é lido antes:
// uma troca no meio repete linhas, nunca as perde.
inline std::string ler_registro(const CasaTemporaria& casa) {
    std::string agora = ler_tudo(casa.registro());
    return ler_tudo(casa.registro_anterior()) + agora;
}

inline void gravar(const std::filesystem::path& p, const std::string& dados) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << dados;
}

}  // namespace uvo::teste
