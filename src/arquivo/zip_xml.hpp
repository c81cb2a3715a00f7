#pragma once
// Interno do visualizador: zip lido da memória com a libzip e XML passeado com o expat aos
// pedaços, com o que sai do descompactador limitado por parte e pelo orçamento do livro.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <zip.h>

#include "arquivo/leitor_planilha.hpp"

namespace uvo::arquivo::leitor {

inline constexpr std::uint64_t LIMITE_PARTE = 64ull * 1024 * 1024;

// Um passeio simples por XML: início de elemento (nome sem prefixo, atributos), fim e texto.
// `parar()` interrompe o passeio de dentro de um dos avisos.
struct Xml {
    std::function<void(std::string_view, const char**)> inicio;
    std::function<void(std::string_view)> fim;
    std::function<void(std::string_view)> texto;
    void parar() { parado = true; }
    bool parado = false;
};

const char* atributo(const char** a, std::string_view nome);

class ZipLido {
public:
    static std::expected<ZipLido, std::string> abrir(std::string_view bytes);
    ZipLido(ZipLido&& o) noexcept : z_(o.z_) { o.z_ = nullptr; }
    ZipLido& operator=(ZipLido&&) = delete;
    ~ZipLido();

    bool tem(const std::string& nome) const;
    // A parte inteira, no máximo LIMITE_PARTE bytes descompactados.
    std::expected<std::string, std::string> ler(const std::string& nome) const;
    // Passeia a parte aos pedaços; com orçamento, os bytes descompactados saem dele.
    std::expected<void, std::string> passear(const std::string& nome, Xml& x, Orcamento* o = nullptr) const;

private:
    explicit ZipLido(zip_t* z) : z_(z) {}
    zip_t* z_ = nullptr;
};

// O documento principal do pacote (pelas relações de _rels/.rels), ou `padrao` sem elas.
std::string documento_principal(const ZipLido& zip, std::string padrao);
// Id → parte de destino das relações de `parte` (ex.: as folhas de xl/workbook.xml).
std::map<std::string, std::string> relacoes_de(const ZipLido& zip, const std::string& parte);

// O caminho de uma parte relativo à pasta de outra ("xl/workbook.xml" + "worksheets/a.xml").
std::string parte_relativa(std::string_view origem, std::string_view alvo);

// O que o xlsx e o xlsb têm em comum: o pacote, as folhas (nome e id da relação) com a parte de
// cada uma, os estilos que são datas, os textos compartilhados e o sistema de datas.
class LivroDePacote : public Livro {
public:
    explicit LivroDePacote(ZipLido z) : zip_(std::move(z)) {}
    std::vector<std::string> nomes() const override {
        std::vector<std::string> n;
        for (const auto& f : folhas_) n.push_back(f.first);
        return n;
    }

protected:
    std::expected<std::string, std::string> parte_da_folha(std::size_t i) const {
        auto alvo = alvos_.find(folhas_[i].second);
        if (alvo == alvos_.end()) return std::unexpected(std::string("missing sheet part"));
        return alvo->second;
    }
    int estilo(std::size_t k) const { return k < estilo_data_.size() ? estilo_data_[k] : 0; }

    ZipLido zip_;
    std::vector<std::pair<std::string, std::string>> folhas_;  // nome, id
    std::map<std::string, std::string> alvos_;
    std::vector<int> estilo_data_;  // 0 número, 1 data, 2 duração
    std::vector<std::string> textos_;
    bool sistema_1904_ = false;
};

// Abre o zip e carrega o livro `L` (construído com o zip, com `carregar()`).
template <typename L>
Aberto abrir_pacote(std::string_view bytes) {
    auto zip = ZipLido::abrir(bytes);
    if (!zip) return std::unexpected(zip.error());
    auto livro = std::make_unique<L>(std::move(*zip));
    if (auto ok = livro->carregar(); !ok) return std::unexpected(ok.error());
    return livro;
}

}  // namespace uvo::arquivo::leitor
