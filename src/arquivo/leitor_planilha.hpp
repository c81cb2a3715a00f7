#pragma once
// Interno do visualizador: o leitor de pastas de trabalho (xls, xlsx, xlsb, ods) e o coletor
// que monta cada folha dentro dos limites. Só os arquivos de src/arquivo incluem isto.
#include <cstdint>
#include <cstring>
#include <expected>
#include <map>
#include <memory>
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

// O trabalho de uma pasta de trabalho inteira, somado em todas as folhas: sem isso um arquivo
// pequeno com muitas folhas apontando para a mesma parte multiplica memória e tempo.
struct Orcamento {
    // Memória das grades e textos guardados (posições × tamanho de um texto + bytes dos textos).
    std::uint64_t memoria = 48ull * 1024 * 1024;
    // Células lidas (guardadas ou não) e bytes descompactados/lidos das partes das folhas.
    std::uint64_t celulas = 16'000'000;
    std::uint64_t bytes = 256ull * 1024 * 1024;

    bool gastar_bytes(std::uint64_t n) {
        if (n > bytes) {
            bytes = 0;
            return false;
        }
        bytes -= n;
        return true;
    }
};

// Coleta as células de uma folha sem nunca montar a grade pela referência mais externa: guarda
// só as células que podem cair nas primeiras 5.000 linhas × 200 colunas da faixa usada, e a
// faixa (primeira e última linha e coluna) é acompanhada à parte.
class Coletor {
public:
    explicit Coletor(Orcamento& o) : orcamento_(o) {}

    // Uma célula com valor (linha e coluna a partir de 0). Falso: o orçamento acabou e a folha
    // não pode ser dada (fica de fora).
    bool celula(std::uint32_t l, std::uint32_t c, const Valor& v);
    // O mesmo valor repetido num retângulo (células repetidas do ods).
    bool bloco(std::uint32_t l, std::uint32_t c, std::uint32_t linhas, std::uint32_t colunas, const Valor& v);
    bool esgotado() const { return esgotado_; }

    // A folha pronta; erro quando o orçamento não dá para a grade.
    std::expected<Planilha, std::string> planilha(std::string nome);

private:
    struct Guardada {
        std::uint32_t l, c;
        std::string texto;
    };
    bool guardar(std::uint32_t l, std::uint32_t c, const std::string& texto);
    bool podar();

    Orcamento& orcamento_;
    std::vector<Guardada> guardadas_;
    std::uint64_t usado_ = 0;  // memória das guardadas, já descontada do orçamento
    bool tem_ = false, esgotado_ = false;
    std::uint32_t l0_ = 0, l1_ = 0, c0_ = 0, c1_ = 0;
};

// Uma pasta de trabalho aberta: os nomes das folhas (ocultas também, na ordem do livro) e a
// leitura de cada uma num coletor.
class Livro {
public:
    virtual ~Livro() = default;
    virtual std::vector<std::string> nomes() const = 0;
    virtual std::expected<void, std::string> ler_folha(std::size_t i, Coletor& coletor, Orcamento& o) = 0;
};

using Aberto = std::expected<std::unique_ptr<Livro>, std::string>;

// Cada leitor lê dos bytes do arquivo (que vivem mais que o livro); o erro é uma linha em inglês.
Aberto abrir_xls(std::string_view bytes);
Aberto abrir_xlsx(std::string_view bytes);
Aberto abrir_xlsb(std::string_view bytes);
Aberto abrir_ods(std::string_view bytes);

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
