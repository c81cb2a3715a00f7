#pragma once
// Interno do visualizador: o leitor de pastas de trabalho (xls, xlsx, xlsb, ods) e o coletor
// que monta cada folha dentro dos limites. Só os arquivos de src/arquivo incluem isto.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arquivo/arquivo.hpp"

namespace uvo::arquivo::leitor {

// Um valor de célula como o formato o guarda.
struct Valor {
    enum class Tipo { vazio, inteiro, real, texto, booleano, data, iso_data, iso_duracao, erro };
    Tipo tipo = Tipo::vazio;
    std::int64_t inteiro = 0;
    double real = 0;
    bool booleano = false;
    bool duracao = false;      // data: tempo decorrido, não um instante
    bool sistema_1904 = false;  // data
    std::string texto;          // texto, iso_data, iso_duracao, erro (o código)

    static Valor de_texto(std::string t) {
        Valor v;
        v.tipo = Tipo::texto;
        v.texto = std::move(t);
        return v;
    }
    static Valor de_real(double d) {
        Valor v;
        v.tipo = Tipo::real;
        v.real = d;
        return v;
    }
    static Valor de_data(double d, bool duracao, bool s1904) {
        Valor v;
        v.tipo = Tipo::data;
        v.real = d;
        v.duracao = duracao;
        v.sistema_1904 = s1904;
        return v;
    }
    static Valor de_booleano(bool b) {
        Valor v;
        v.tipo = Tipo::booleano;
        v.booleano = b;
        return v;
    }
    static Valor de_erro(std::string codigo) {
        Valor v;
        v.tipo = Tipo::erro;
        v.texto = std::move(codigo);
        return v;
    }
};

std::string texto_da_celula(const Valor& v);

// As falhas de uma folha que vêm dos limites de leitura (e não de dados danificados): a folha fica
// de fora com o aviso de que passa do que o visualizador lê.
inline constexpr std::string_view FOLHA_GRANDE_DEMAIS = "sheet too large";
inline constexpr std::string_view LIVRO_GRANDE_DEMAIS = "workbook too large";
inline constexpr std::string_view PARTE_GRANDE_DEMAIS = "part too large: ";
bool passou_dos_limites(std::string_view erro);
// O leitor parou de ler as células de uma folha porque o coletor já tem o que ela mostra (`basta`).
inline constexpr std::string_view JA_BASTA = "enough rows";

// Formatos de número e estilos de célula guardados por livro (o Excel tem bem menos).
inline constexpr std::size_t LIMITE_ESTILOS = 65536;

// O trabalho de uma pasta de trabalho inteira, somado em todas as folhas e partes: sem isso um
// arquivo pequeno com muitas folhas apontando para a mesma parte (ou milhões de entradas numa
// parte) multiplica o tempo. A memória de cada folha tem teto próprio (MEMORIA_DA_FOLHA), e o que
// as folhas guardadas somam é limitado pela resposta (linhas, células e bytes).
struct Orcamento {
    // Células lidas (guardadas ou não) e bytes descompactados/lidos de todas as partes do livro.
    std::uint64_t celulas = 16'000'000;
    std::uint64_t bytes = 160ull * 1024 * 1024;
    // Textos compartilhados: bytes de cada texto + 8 pelo lugar dele na tabela (a tabela serve
    // todas as folhas, então fica com o livro).
    std::uint64_t textos = 48ull * 1024 * 1024;
    // Bytes só atravessados, sem nada guardado (no ods, o resto de uma folha depois das linhas
    // mostradas e o caminho até a folha seguinte): não tiram do que as folhas guardam, mas têm teto
    // próprio, pelo tempo de descompactar e passear.
    std::uint64_t pulados = 1024ull * 1024 * 1024;
    bool pulando = false;  // os bytes lidos agora saem de `pulados`

    bool gastar_bytes(std::uint64_t n) { return gastar(pulando ? pulados : bytes, n); }
    // Um gasto que não cabe é recusado e não leva nada: o que sobrou serve aos gastos menores.
    static bool gastar(std::uint64_t& de, std::uint64_t n) {
        if (n > de) return false;
        de -= n;
        return true;
    }
};

// A memória de trabalho de uma folha (as células guardadas e depois a grade dela). Passando
// dela, a folha fica com as primeiras linhas que couberam.
inline constexpr std::uint64_t MEMORIA_DA_FOLHA = 48ull * 1024 * 1024;

// A tabela de textos compartilhados de um livro, num bloco só (um std::string por texto custava
// 32 bytes mesmo vazio). Passando do orçamento de textos, o resto fica de fora e a tabela fica
// `cortada`: uma célula que aponta para além dela não pode ser mostrada (a folha fica de fora).
class Textos {
public:
    // Falso quando o orçamento acabou (este texto e os seguintes ficam de fora).
    bool juntar(std::string_view t, Orcamento& o) {
        if (cortada_ || !Orcamento::gastar(o.textos, t.size() + 8)) return !(cortada_ = true);
        dados_.append(t);
        fins_.push_back(static_cast<std::uint32_t>(dados_.size()));
        return true;
    }
    // Lugar para `n` textos de uma vez (o que o orçamento deixa), sem a tabela dobrar ao crescer.
    void reservar(std::uint64_t n, const Orcamento& o) { fins_.reserve(static_cast<std::size_t>(std::min(n, o.textos / 8))); }
    // A leitura da parte parou antes do fim (limite da parte, orçamento do livro, parte estragada):
    // os textos que faltam ficam de fora como os que o orçamento de textos deixa.
    void cortar() { cortada_ = true; }
    std::size_t size() const { return fins_.size(); }
    std::string_view operator[](std::size_t i) const {
        std::uint32_t ini = i ? fins_[i - 1] : 0;
        return std::string_view(dados_).substr(ini, fins_[i] - ini);
    }
    bool cortada() const { return cortada_; }

private:
    std::string dados_;
    std::vector<std::uint32_t> fins_;
    bool cortada_ = false;
};

// Coleta as células de uma folha sem nunca montar a grade pela referência mais externa: guarda
// só as células que podem cair nas primeiras 5.000 linhas × 200 colunas da faixa usada, e a
// faixa (primeira e última linha e coluna) é acompanhada à parte. Quando a memória da folha
// acaba, ela fica com as linhas de cima que couberam (`corte_`) e a faixa continua sendo contada.
class Coletor {
public:
    explicit Coletor(Orcamento& o, std::uint64_t memoria = MEMORIA_DA_FOLHA) : orcamento_(o), memoria_(memoria) {}

    // Uma célula com valor (linha e coluna a partir de 0). Falso: o trabalho do livro acabou (ou a
    // célula passa do fim da folha) e a folha não pode ser dada (fica de fora).
    bool celula(std::uint32_t l, std::uint32_t c, const Valor& v);
    // O mesmo valor repetido num retângulo (células repetidas do ods).
    bool bloco(std::uint32_t l, std::uint32_t c, std::uint32_t linhas, std::uint32_t colunas, const Valor& v);
    bool esgotado() const { return esgotado_; }
    // Uma célula da linha `l` cujo texto compartilhado ficou fora da tabela: a folha fica com as
    // linhas de cima dela (sem_lugar), e a primeira dessas linhas é lembrada para a nota da página.
    void texto_de_fora(std::uint32_t l) {
        if (!sem_texto_ || l < *sem_texto_) sem_texto_ = l;
        sem_lugar(l);
    }
    // A primeira linha (a partir de 0) com uma célula de texto que ficou fora da tabela.
    std::optional<std::uint32_t> linha_sem_texto() const { return sem_texto_; }
    // Um valor da linha `l` que não dá para guardar (a memória da folha acabou, ou um texto
    // compartilhado ficou fora da tabela): a folha fica com as linhas de cima dela. A célula ainda
    // conta para a faixa.
    void sem_lugar(std::uint32_t l);

    // A faixa que o próprio formato declara para a folha (linhas e colunas a partir de 0). Só
    // vale quando a leitura para antes do fim da folha: o total vem dela.
    void dimensao(std::uint32_t l0, std::uint32_t l1, std::uint32_t c0, std::uint32_t c1) {
        if (l0 <= l1 && c0 <= c1) dim_ = {l0, l1, c0, c1};
    }
    // As linhas que a folha mostra já vieram (as células chegaram além delas) e a faixa declarada
    // dá o total: o leitor pode parar de ler as células desta folha.
    bool basta() const;
    // A leitura da folha parou antes do fim (um limite de leitura do livro, ou `basta`): a folha
    // fica com as linhas inteiras lidas até ali, e o total vem da faixa declarada ou é "mais de".
    void interromper();

    // Para o leitor cujas linhas vêm em ordem (ods), no começo da linha `l`: verdadeiro quando as
    // linhas que a folha mostra já vieram todas. Daí em diante ele só estende a faixa (`so_faixa`),
    // e uma interrupção não corta nenhuma das mostradas.
    bool completas_antes_de(std::uint32_t l);
    // Um retângulo de células com valor que só conta para a faixa: nada é guardado nem sai do
    // orçamento de células (o leitor já paga os bytes dele). Falso: passa do fim da folha.
    bool so_faixa(std::uint32_t l, std::uint32_t c, std::uint32_t linhas, std::uint32_t colunas);

    // A folha pronta, talvez com menos linhas que a faixa (as que couberam na memória); erro
    // quando nem a primeira linha cabe ou o trabalho do livro acabou antes de alguma linha.
    std::expected<Planilha, std::string> planilha(std::string nome);

private:
    struct Guardada {
        std::uint32_t l, c;
        std::string texto;
    };
    void guardar(std::uint32_t l, std::uint32_t c, const std::string& texto);
    // Estende a faixa com o retângulo; falso quando ele passa do fim da folha.
    bool estender(std::uint32_t l, std::uint32_t c, std::uint32_t linhas, std::uint32_t colunas);
    void podar();

    Orcamento& orcamento_;
    std::uint64_t memoria_;  // o que ainda resta da memória da folha
    std::vector<Guardada> guardadas_;
    std::uint64_t usado_ = 0;  // memória das guardadas, já descontada de `memoria_`
    bool tem_ = false, esgotado_ = false;
    std::uint32_t l0_ = 0, l1_ = 0, c0_ = 0, c1_ = 0;
    std::uint32_t corte_ = UINT32_MAX;  // linha (absoluta) a partir da qual nada é guardado
    bool congelado_ = false;            // a memória acabou duas vezes: nada mais é guardado
    bool janela_mudou_ = false;         // a faixa cresceu para cima ou para a esquerda desde a poda
    std::uint32_t ultima_ = 0;          // a linha da última célula que chegou
    bool interrompida_ = false;
    bool completas_ = false;  // as linhas mostradas já vieram todas (o resto só conta a faixa)
    struct Faixa {
        std::uint32_t l0, l1, c0, c1;
    };
    std::optional<Faixa> dim_;
    std::optional<std::uint32_t> sem_texto_;
};

// Uma pasta de trabalho aberta, lida folha a folha na ordem do livro (ocultas também).
class Livro {
public:
    virtual ~Livro() = default;
    // O nome da próxima folha, ou nada no fim do livro.
    virtual std::optional<std::string> proxima() = 0;
    // As células da folha que `proxima` deu por último, no coletor.
    virtual std::expected<void, std::string> ler(Coletor& coletor, Orcamento& o) = 0;
    // O que identifica os dados da folha dada por último (a parte, a posição do fluxo): duas folhas
    // com a mesma chave têm os mesmos dados, lidos uma vez só. Vazio: a folha tem dados só seus.
    virtual std::string chave() const { return {}; }
    // Quantas folhas o livro ainda lista depois da última dada, contadas sem ler nenhuma.
    virtual std::uint64_t contar_resto() = 0;
    // A leitura parou antes do fim do livro (um limite de leitura) sem saber se há mais folhas.
    virtual bool resto_nao_lido() const { return false; }
};

// Os livros que conhecem a lista de folhas ao abrir: guardam só as primeiras LIMITE_FOLHAS e
// contam as outras.
class LivroListado : public Livro {
public:
    std::optional<std::string> proxima() override {
        if (proxima_ >= nomes_.size()) return std::nullopt;
        return nomes_[proxima_++];
    }
    std::uint64_t contar_resto() override { return total_ - proxima_; }

protected:
    // Uma folha que o livro lista; guarda o nome enquanto cabe na lista (verdadeiro quando guardou).
    bool listar(std::string_view nome) {
        ++total_;
        if (nomes_.size() >= LIMITE_FOLHAS) return false;
        nomes_.emplace_back(nome);
        return true;
    }
    // Uma folha que só é contada (a lista já está cheia).
    void contar() { ++total_; }
    bool cabe_na_lista() const { return nomes_.size() < LIMITE_FOLHAS; }
    // A folha dada por último (índice na lista).
    std::size_t atual() const { return proxima_ - 1; }

private:
    std::vector<std::string> nomes_;
    std::uint64_t total_ = 0;
    std::size_t proxima_ = 0;
};

using Aberto = std::expected<std::unique_ptr<Livro>, std::string>;

// Cada leitor lê dos bytes do arquivo, gastando do orçamento do livro desde a abertura (os bytes e
// o orçamento vivem mais que o livro); o erro é uma linha em inglês.
Aberto abrir_xls(std::string_view bytes, Orcamento& o);
Aberto abrir_xlsx(std::string_view bytes, Orcamento& o);
Aberto abrir_xlsb(std::string_view bytes, Orcamento& o);
Aberto abrir_ods(std::string_view bytes, Orcamento& o);

// Inteiros little-endian dos formatos binários (quem chama confere o tamanho antes).
inline std::uint16_t le16(std::string_view b, std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8));
}
inline std::uint32_t le32(std::string_view b, std::size_t i) {
    return le16(b, i) | (static_cast<std::uint32_t>(le16(b, i + 2)) << 16);
}
// Número RK do BIFF8 e do xlsb: inteiro de 30 bits ou os 30 bits altos de um double, talvez ÷100.
inline double de_rk(std::uint32_t rk) {
    double v;
    if (rk & 2) {
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return rk & 1 ? v / 100 : v;
}

// 1 para um formato de número de data ou hora, 2 para duração ([h]), 0 para número.
int tipo_do_formato(std::string_view codigo);
// O mesmo para os formatos embutidos do Excel (14–22 e 45–47).
int tipo_do_formato_embutido(unsigned id);
// Para cada estilo de célula (o número do formato que ele usa): 0 número, 1 data, 2 duração,
// pelos formatos do próprio livro ou pelos embutidos.
std::vector<int> estilos_de_data(const std::vector<unsigned>& formato_do_estilo, const std::map<unsigned, int>& formatos);
// Código do erro a partir do byte do BIFF/xlsb (0x07 → "#DIV/0!").
std::string codigo_do_erro(unsigned byte);

}  // namespace uvo::arquivo::leitor
