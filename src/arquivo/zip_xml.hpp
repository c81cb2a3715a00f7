#pragma once
// Interno do visualizador: zip lido da memória com a libzip e XML passeado com o expat aos
// pedaços, com o que sai do descompactador limitado por parte e pelo orçamento do livro.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <zip.h>

#include "arquivo/leitor_planilha.hpp"

namespace uvo::arquivo::leitor {

inline constexpr std::uint64_t LIMITE_PARTE = 64ull * 1024 * 1024;

// Um passeio simples por XML: início de elemento (nome sem prefixo, atributos), fim e texto.
// `parar()` interrompe o passeio de dentro de um dos avisos; `pausar()` o suspende, e o passeio
// continua de onde parou (ainda pode vir algum aviso do mesmo trecho, como o fim de um elemento
// vazio pausado no início).
struct Xml {
    std::function<void(std::string_view, const char**)> inicio;
    std::function<void(std::string_view)> fim;
    std::function<void(std::string_view)> texto;
    // Os bytes do orçamento acabaram: verdadeiro quando quem passeia passou a só atravessar o resto
    // (o pedaço sai então do teto dos pulados); sem isto, ou falso, o passeio acaba com o erro.
    std::function<bool()> sem_bytes;
    void parar() { parado = true; }
    void pausar() { pausado = true; }
    bool parado = false;
    bool pausado = false;
};

const char* atributo(const char** a, std::string_view nome);

class ZipLido;

// Uma parte passeada aos pedaços, que pode ser suspensa e continuada: a parte é lida uma vez só,
// por mais folhas que ela tenha.
class PasseioXml {
public:
    // Com orçamento, os bytes descompactados saem dele (que precisa viver mais que o passeio).
    // `limite`: o máximo de bytes descompactados da parte.
    static std::expected<std::unique_ptr<PasseioXml>, std::string> abrir(const ZipLido& zip, const std::string& nome, Xml& x,
                                                                         Orcamento* o = nullptr,
                                                                         std::uint64_t limite = LIMITE_PARTE);
    ~PasseioXml();
    PasseioXml(const PasseioXml&) = delete;
    PasseioXml& operator=(const PasseioXml&) = delete;
    // Passeia até um aviso pausar (verdadeiro) ou a parte acabar (falso); o erro do XML, da parte
    // ou do orçamento encerra o passeio.
    std::expected<bool, std::string> continuar();

private:
    PasseioXml() = default;
    std::expected<bool, std::string> falha();
    struct Estado;
    std::unique_ptr<Estado> e_;
};

// Uma parte lida aos pedaços (os registros do xlsb), com o limite por parte e, com orçamento, os
// bytes descompactados saindo dele, como no passeio.
class LeituraDeParte {
public:
    // `limite`: o máximo de bytes descompactados da parte.
    static std::expected<LeituraDeParte, std::string> abrir(const ZipLido& zip, const std::string& nome, Orcamento* o = nullptr,
                                                            std::uint64_t limite = LIMITE_PARTE);
    LeituraDeParte(LeituraDeParte&& outra) noexcept;
    LeituraDeParte& operator=(LeituraDeParte&&) = delete;
    ~LeituraDeParte();
    // Até `n` bytes em `destino`; 0 no fim. Erro: a parte estragada, grande demais ou o orçamento.
    std::expected<std::size_t, std::string> ler(char* destino, std::size_t n);

private:
    LeituraDeParte() = default;
    zip_file_t* f_ = nullptr;
    Orcamento* o_ = nullptr;
    std::string nome_;
    std::uint64_t total_ = 0, limite_ = LIMITE_PARTE;
};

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
    friend class PasseioXml;
    friend class LeituraDeParte;
    explicit ZipLido(zip_t* z) : z_(z) {}
    zip_t* z_ = nullptr;
};

// O documento principal do pacote (pelas relações de _rels/.rels), ou `padrao` sem elas.
std::string documento_principal(const ZipLido& zip, std::string padrao, Orcamento& o);
// Id → parte de destino das relações de `parte` (ex.: as folhas de xl/workbook.xml), só dos ids
// pedidos (uma parte de relações pode ter milhões).
std::map<std::string, std::string> relacoes_de(const ZipLido& zip, const std::string& parte, const std::set<std::string>& ids,
                                               Orcamento& o);

// O caminho de uma parte relativo à pasta de outra ("xl/workbook.xml" + "worksheets/a.xml").
std::string parte_relativa(std::string_view origem, std::string_view alvo);

// O que o xlsx e o xlsb têm em comum: o pacote, as folhas listadas (com o id da relação de cada
// uma) e a parte de cada uma, os estilos que são datas, os textos compartilhados e o sistema de datas.
class LivroDePacote : public LivroListado {
public:
    explicit LivroDePacote(ZipLido z) : zip_(std::move(z)) {}
    std::string chave() const override {
        auto p = parte_da_folha();
        return p ? *p : std::string();
    }

protected:
    // Uma folha que o livro lista; só as que cabem na lista guardam o id.
    void folha(std::string_view nome, std::string_view id) {
        if (listar(nome)) ids_.emplace_back(id);
    }
    // As partes das folhas listadas, pelas relações do livro.
    void achar_partes(const std::string& livro, Orcamento& o) {
        alvos_ = relacoes_de(zip_, livro, std::set<std::string>(ids_.begin(), ids_.end()), o);
    }
    // A parte da folha dada por último.
    std::expected<std::string, std::string> parte_da_folha() const {
        auto alvo = alvos_.find(ids_[atual()]);
        if (alvo == alvos_.end()) return std::unexpected(std::string("missing sheet part"));
        return alvo->second;
    }
    int estilo(std::size_t k) const { return k < estilo_data_.size() ? estilo_data_[k] : 0; }
    // O texto compartilhado `k`; nada quando não há (ou quando a tabela foi cortada antes dele e
    // ele não foi buscado para a folha).
    std::optional<Valor> texto(std::uint64_t k) const {
        if (k < textos_.size()) return Valor::de_texto(std::string(textos_[static_cast<std::size_t>(k)]));
        if (auto e = extra(k)) return Valor::de_texto(std::string(*e));
        return std::nullopt;
    }
    // Uma célula que aponta para além da tabela cortada pelo orçamento (e que a busca da folha não
    // trouxe): a folha vem até a linha de cima dela.
    bool texto_cortado(std::uint64_t k) const { return k >= textos_.size() && textos_.cortada() && !extra(k); }

    // Com a tabela cortada, os textos além dela que as linhas mostradas da folha usam são buscados
    // só para a folha: os índices (em ordem, sem repetir) e os textos, com memória própria. A
    // busca atravessa a parte dos textos de novo, com os bytes no teto dos pulados.
    inline static constexpr std::uint64_t kMemoriaDosTextosDaFolha = 32ull * 1024 * 1024;
    inline static constexpr std::size_t kTextosBuscadosNaFolha = LIMITE_LINHAS_DA_TABELA * LIMITE_CELULAS_DA_LINHA;
    // Anota o índice de uma célula das primeiras linhas da folha quando ele passa da tabela; falso
    // quando já há o máximo anotado.
    bool anotar_falta(std::uint64_t k) {
        if (k >= textos_.size() && k <= UINT32_MAX) faltam_.push_back(static_cast<std::uint32_t>(k));
        return faltam_.size() < kTextosBuscadosNaFolha;
    }
    // Ordena os que faltam; depois, `buscado(i, texto)` para cada texto `i` da parte, em ordem,
    // até devolver falso (já veio tudo, ou a memória acabou).
    bool preparar_busca() {
        std::sort(faltam_.begin(), faltam_.end());
        faltam_.erase(std::unique(faltam_.begin(), faltam_.end()), faltam_.end());
        extra_ = Textos();
        memoria_extra_ = Orcamento{};
        memoria_extra_.textos = kMemoriaDosTextosDaFolha;
        proximo_ = 0;
        return !faltam_.empty();
    }
    bool precisa(std::uint64_t i) const { return proximo_ < faltam_.size() && faltam_[proximo_] == i; }
    bool buscado(std::string_view t) {
        if (!extra_.juntar(t, memoria_extra_)) return false;
        return ++proximo_ < faltam_.size();
    }
    // Esquece os textos buscados para a folha anterior.
    void esquecer_busca() {
        faltam_.clear();
        faltam_.shrink_to_fit();
        extra_ = Textos();
        proximo_ = 0;
    }

    ZipLido zip_;
    std::vector<std::string> ids_;
    std::map<std::string, std::string> alvos_;
    std::vector<int> estilo_data_;  // 0 número, 1 data, 2 duração
    Textos textos_;
    bool sistema_1904_ = false;

private:
    std::optional<std::string_view> extra(std::uint64_t k) const {
        auto it = std::lower_bound(faltam_.begin(), faltam_.end(), k);
        const auto i = static_cast<std::size_t>(it - faltam_.begin());
        if (it == faltam_.end() || *it != k || i >= extra_.size()) return std::nullopt;
        return extra_[i];
    }
    std::vector<std::uint32_t> faltam_;
    Textos extra_;
    Orcamento memoria_extra_;
    std::size_t proximo_ = 0;
};

// Abre o zip e carrega o livro `L` (construído com o zip, com `carregar(o)`).
template <typename L>
Aberto abrir_pacote(std::string_view bytes, Orcamento& o) {
    auto zip = ZipLido::abrir(bytes);
    if (!zip) return std::unexpected(zip.error());
    auto livro = std::make_unique<L>(std::move(*zip));
    if (auto ok = livro->carregar(o); !ok) return std::unexpected(ok.error());
    return livro;
}

}  // namespace uvo::arquivo::leitor
