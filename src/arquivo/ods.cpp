// Planilhas OpenDocument (ods): content.xml passeado com o expat aos pedaços. Linhas e células
// repetidas viram retângulos no coletor (nunca uma a uma); datas e horas do arquivo viram
// números de série no sistema de 1900, como nos outros formatos, e só o que não dá para ler
// fica como o texto ISO do arquivo. Todas as folhas estão no mesmo content.xml: depois das
// linhas que uma folha mostra, o resto dela só é contado (a faixa), para chegar às seguintes.
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "arquivo/leitor_planilha.hpp"
#include "arquivo/zip_xml.hpp"

namespace uvo::arquivo::leitor {

namespace {

constexpr std::uint32_t kLinhas = 1048576, kColunas = 16384;
// O maior texto de uma célula no Excel; segura também os espaços repetidos (text:s) do ods.
constexpr std::size_t kMaiorTexto = 32767;

std::uint32_t repeticoes(const char* v) {
    if (!v) return 1;
    char* fim = nullptr;
    unsigned long long n = std::strtoull(v, &fim, 10);
    if (*fim || n == 0) return 1;
    return n > kLinhas ? kLinhas : static_cast<std::uint32_t>(n);
}

// Dias desde 1970-01-01 (Howard Hinnant).
std::int64_t dias_desde_1970(std::int64_t a, unsigned m, unsigned d) {
    a -= m <= 2;
    std::int64_t era = (a >= 0 ? a : a - 399) / 400;
    auto yoe = static_cast<unsigned>(a - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "2024-03-15" ou "2024-03-15T12:30:00(.5)" → número de série de 1900.
std::optional<double> serie_da_data(std::string_view t) {
    int a = 0, m = 0, d = 0, h = 0, mi = 0, n = 0;
    double s = 0;
    std::string z(t);
    if (std::sscanf(z.c_str(), "%4d-%2d-%2d%n", &a, &m, &d, &n) != 3 || n != 10) return std::nullopt;
    if (m < 1 || m > 12 || d < 1 || d > 31 || a < 1900 || a > 9999) return std::nullopt;
    if (z.size() > 10) {
        int n2 = 0;
        if (std::sscanf(z.c_str() + 10, "T%2d:%2d:%lf%n", &h, &mi, &s, &n2) != 3 || 10 + static_cast<std::size_t>(n2) != z.size())
            return std::nullopt;
        if (h > 23 || mi > 59 || s < 0 || s >= 60) return std::nullopt;
    }
    std::int64_t dias = dias_desde_1970(a, static_cast<unsigned>(m), static_cast<unsigned>(d)) + 25569;
    if (dias < 61) --dias;  // antes de 01/03/1900 a série conta o 29/02/1900 que não existe
    if (dias < 1) return std::nullopt;
    return static_cast<double>(dias) + (h * 3600 + mi * 60 + s) / 86400.0;
}

// "PT12H30M00S" (ou "-PT…", com dias "P1DT…") → segundos.
std::optional<double> segundos_da_duracao(std::string_view t) {
    bool neg = t.starts_with('-');
    if (neg) t.remove_prefix(1);
    if (!t.starts_with('P')) return std::nullopt;
    t.remove_prefix(1);
    double total = 0;
    bool hora = false, algum = false;
    while (!t.empty()) {
        if (t[0] == 'T') {
            if (hora) return std::nullopt;
            hora = true;
            t.remove_prefix(1);
            continue;
        }
        std::size_t i = 0;
        while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == '.')) ++i;
        if (i == 0 || i >= t.size() || i > 20) return std::nullopt;
        double v = std::strtod(std::string(t.substr(0, i)).c_str(), nullptr);
        char u = t[i];
        if (!hora && u == 'D') total += v * 86400;
        else if (hora && u == 'H') total += v * 3600;
        else if (hora && u == 'M') total += v * 60;
        else if (hora && u == 'S') total += v;
        else return std::nullopt;
        algum = true;
        t.remove_prefix(i + 1);
    }
    if (!algum) return std::nullopt;
    return neg ? -total : total;
}

// O content.xml é passeado uma vez só, do começo ao fim: cada tabela é lida (ou pulada) quando o
// passeio chega nela, e o passeio pausa no começo e no fim de cada uma.
class LivroOds : public Livro {
public:
    explicit LivroOds(ZipLido z) : zip_(std::move(z)) {}

    std::expected<void, std::string> carregar(Orcamento& o) {
        if (zip_.tem("mimetype")) {
            auto m = zip_.ler("mimetype");
            if (!m || !m->starts_with("application/vnd.oasis.opendocument.spreadsheet"))
                return std::unexpected(std::string("not an OpenDocument spreadsheet"));
        }
        if (!zip_.tem("content.xml")) return std::unexpected(std::string("missing part content.xml"));
        montar_avisos();
        orcamento_ = &o;
        // O content.xml é o livro inteiro, não a parte de uma folha: o limite dele é o orçamento
        // de bytes do livro, como a soma das partes nos outros formatos.
        auto p = PasseioXml::abrir(zip_, "content.xml", x_, &o, std::numeric_limits<std::uint64_t>::max());
        if (!p) return std::unexpected(p.error());
        passeio_ = std::move(*p);
        // Até a primeira tabela: um content.xml que nem começa direito não abre.
        parar_no_inicio_ = true;
        auto r = passeio_->continuar();
        parar_no_inicio_ = false;
        if (!r) return std::unexpected(r.error());
        return {};
    }

    std::optional<std::string> proxima() override {
        coletor_ = nullptr;
        parar_no_inicio_ = true;
        // O resto da tabela anterior (lida ou não) passa sem trabalho até a próxima começar.
        orcamento_->pulando = true;
        while (!pendente_) {
            auto r = passeio_->continuar();
            if (!r) anotar_fim(r.error());
            if (!r || !*r) break;  // fim do documento (ou XML estragado depois das tabelas lidas)
        }
        parar_no_inicio_ = false;
        if (!pendente_) return std::nullopt;
        auto nome = std::move(*pendente_);
        pendente_.reset();
        return nome;
    }

    std::expected<void, std::string> ler(Coletor& coletor, Orcamento&) override {
        coletor_ = &coletor;
        parar_no_fim_ = true;
        orcamento_->pulando = false;
        std::expected<bool, std::string> r = true;
        while (!terminou_ && r && *r) r = passeio_->continuar();
        coletor_ = nullptr;
        parar_no_fim_ = false;
        orcamento_->pulando = true;
        if (!r) anotar_fim(r.error());
        if (!r) return std::unexpected(r.error());
        if (!terminou_) return std::unexpected(std::string("truncated sheet"));
        return {};
    }

    std::uint64_t contar_resto() override {
        coletor_ = nullptr;
        std::uint64_t antes = tabelas_ - (pendente_ ? 1 : 0);
        pendente_.reset();
        orcamento_->pulando = true;
        for (;;) {
            auto r = passeio_->continuar();
            if (!r) anotar_fim(r.error());
            if (!r || !*r) break;
        }
        return tabelas_ - antes;
    }

    bool resto_nao_lido() const override { return resto_nao_lido_; }

private:
    // O passeio acabou num limite de leitura antes do fim do content.xml: pode haver mais folhas.
    void anotar_fim(const std::string& erro) {
        if (passou_dos_limites(erro)) resto_nao_lido_ = true;
    }

    struct Celula {
        std::uint32_t coluna, repetida;
        Valor valor;
    };

    // Contando só a faixa, basta saber se a célula tem algum texto: guarda no máximo um caractere.
    std::size_t cabe() const {
        const std::size_t teto = contando_ ? 1 : kMaiorTexto;
        return teto > texto_.size() ? teto - texto_.size() : 0;
    }
    void juntar(std::string_view t) { texto_.append(t.substr(0, std::min(cabe(), t.size()))); }
    void juntar_espacos(std::uint32_t n) { texto_.append(std::min<std::size_t>(cabe(), n), ' '); }

    static bool tipo_com_valor(std::string_view t) {
        return t == "float" || t == "percentage" || t == "currency" || t == "date" || t == "time" || t == "boolean" ||
               t == "string";
    }

    void montar_avisos() {
        // Os bytes do livro acabaram no meio das linhas mostradas de uma folha: ela fica com as
        // linhas de cima (a atual sai) e o resto dela só é contado, atravessado no teto dos
        // pulados, até as folhas seguintes.
        x_.sem_bytes = [this] {
            if (orcamento_->pulando) return false;
            if (coletor_) coletor_->sem_lugar(linha_);
            orcamento_->pulando = true;
            return true;
        };
        x_.inicio = [this](std::string_view n, const char** a) {
            if (n == "table") {
                if (nivel_++ == 0) comecar_tabela(a);
                return;
            }
            if (nivel_ == 1 && coletor_) inicio_na_tabela(n, a);
        };
        x_.texto = [this](std::string_view t) {
            if (coletor_ && em_celula_ && em_p_ > 0) juntar(t);
        };
        x_.fim = [this](std::string_view n) {
            if (n == "table") {
                if (nivel_ > 0 && --nivel_ == 0) {
                    terminou_ = true;
                    if (parar_no_fim_) x_.pausar();
                }
                return;
            }
            if (nivel_ == 1 && coletor_) fim_na_tabela(n);
        };
    }

    void comecar_tabela(const char** a) {
        ++tabelas_;
        terminou_ = false;
        linha_ = 0;
        contando_ = false;
        em_celula_ = false;
        em_p_ = 0;
        celulas_.clear();
        if (!parar_no_inicio_) return;  // contando o resto: só o número importa
        const char* nome = atributo(a, "name");
        pendente_ = nome ? nome : "";
        x_.pausar();
    }

    void inicio_na_tabela(std::string_view n, const char** a) {
        if (n == "table-row") {
            linhas_repetidas_ = repeticoes(atributo(a, "number-rows-repeated"));
            coluna_ = 0;
            celulas_.clear();
            tem_na_linha_ = false;
            // Daí em diante os bytes só são atravessados: saem do teto dos pulados.
            if (!contando_ && (contando_ = coletor_->completas_antes_de(linha_))) orcamento_->pulando = true;
        } else if (n == "table-cell" || n == "covered-table-cell") {
            em_celula_ = true;
            colunas_repetidas_ = repeticoes(atributo(a, "number-columns-repeated"));
            texto_.clear();
            paragrafos_ = 0;
            tem_valor_ = true;
            const char* tipo = atributo(a, "value-type");
            std::string_view t = tipo ? tipo : "";
            if (contando_) {
                tem_valor_ = tipo_com_valor(t);  // o valor em si não importa
                return;
            }
            const char* bruto = nullptr;
            valor_ = Valor();
            if (t == "float" || t == "percentage" || t == "currency") {
                bruto = atributo(a, "value");
                char* fim = nullptr;
                double d = bruto ? std::strtod(bruto, &fim) : 0;
                if (bruto && *bruto && !*fim) valor_ = Valor::de_real(d);
                else valor_ = Valor::de_texto(bruto ? bruto : "");
            } else if (t == "date") {
                bruto = atributo(a, "date-value");
                auto s = bruto ? serie_da_data(bruto) : std::nullopt;
                if (s) {
                    valor_ = Valor::de_data(*s, false, false);
                } else {
                    valor_.tipo = Valor::Tipo::iso_data;
                    valor_.texto = bruto ? bruto : "";
                }
            } else if (t == "time") {
                bruto = atributo(a, "time-value");
                auto s = bruto ? segundos_da_duracao(bruto) : std::nullopt;
                if (s && *s >= 0 && *s < 86400) {
                    valor_ = Valor::de_data(*s / 86400.0, false, false);  // hora do dia
                } else if (s && std::isfinite(*s)) {
                    valor_ = Valor::de_data(*s / 86400.0, true, false);  // tempo decorrido
                } else {
                    valor_.tipo = Valor::Tipo::iso_duracao;
                    valor_.texto = bruto ? bruto : "";
                }
            } else if (t == "boolean") {
                bruto = atributo(a, "boolean-value");
                valor_ = Valor::de_booleano(bruto && std::string_view(bruto) == "true");
            } else if (t == "string") {
                valor_.tipo = Valor::Tipo::texto;
                if (const char* sv = atributo(a, "string-value")) valor_.texto = sv;
            } else {
                tem_valor_ = false;  // sem tipo: vale o texto, se houver
            }
        } else if (em_celula_ && n == "p") {
            if (paragrafos_++ > 0) juntar("\n");
            ++em_p_;
        } else if (em_celula_ && em_p_ > 0 && n == "s") {
            juntar_espacos(repeticoes(atributo(a, "c")));
        } else if (em_celula_ && em_p_ > 0 && n == "tab") {
            juntar("\t");
        } else if (em_celula_ && em_p_ > 0 && n == "line-break") {
            juntar("\n");
        }
    }

    void fim_na_tabela(std::string_view n) {
        if (n == "p") {
            if (em_p_ > 0) --em_p_;
        } else if (n == "table-cell" || n == "covered-table-cell") {
            em_celula_ = false;
            if (!tem_valor_ && !texto_.empty()) tem_valor_ = true, valor_ = Valor::de_texto(texto_);
            if (tem_valor_ && coluna_ < kColunas) {
                const std::uint32_t repetida = std::min(colunas_repetidas_, kColunas - coluna_);
                if (contando_) {
                    // As colunas de uma linha vêm em ordem: a primeira célula com valor abre a faixa dela.
                    if (!tem_na_linha_) c0_da_linha_ = coluna_, tem_na_linha_ = true;
                    c1_da_linha_ = coluna_ + (repetida - 1);
                } else {
                    if (valor_.tipo == Valor::Tipo::texto && valor_.texto.empty()) valor_.texto = texto_;
                    celulas_.push_back({coluna_, repetida, std::move(valor_)});
                }
            }
            coluna_ = colunas_repetidas_ > kColunas - std::min(coluna_, kColunas) ? kColunas : coluna_ + colunas_repetidas_;
        } else if (n == "table-row") {
            if (linha_ < kLinhas) {
                std::uint32_t nl = std::min(linhas_repetidas_, kLinhas - linha_);
                if (tem_na_linha_ && !coletor_->so_faixa(linha_, c0_da_linha_, nl, c1_da_linha_ - c0_da_linha_ + 1))
                    coletor_ = nullptr;
                for (const auto& c : celulas_) {
                    // O orçamento acabou: o resto da tabela passa sem trabalho (a folha fica de fora).
                    if (!coletor_->bloco(linha_, c.coluna, nl, c.repetida, c.valor)) {
                        coletor_ = nullptr;
                        break;
                    }
                }
                if (!coletor_) orcamento_->pulando = true;
            }
            linha_ = linhas_repetidas_ > kLinhas - std::min(linha_, kLinhas) ? kLinhas : linha_ + linhas_repetidas_;
            celulas_.clear();
        }
    }

    ZipLido zip_;
    Xml x_;
    std::unique_ptr<PasseioXml> passeio_;
    Coletor* coletor_ = nullptr;  // a tabela sendo lida; sem ele as células passam sem trabalho
    Orcamento* orcamento_ = nullptr;  // o do livro (vive mais que ele)
    bool resto_nao_lido_ = false;
    bool parar_no_inicio_ = false, parar_no_fim_ = false;
    std::optional<std::string> pendente_;  // a tabela que começou e ainda não foi dada
    std::uint64_t tabelas_ = 0;            // tabelas de primeiro nível que começaram
    int nivel_ = 0;
    bool terminou_ = true;  // a última tabela que começou já acabou
    // As linhas que a folha mostra já vieram: as células só estendem a faixa (as da linha, de
    // c0_da_linha_ a c1_da_linha_).
    bool contando_ = false, tem_na_linha_ = false;
    std::uint32_t c0_da_linha_ = 0, c1_da_linha_ = 0;
    bool em_celula_ = false, tem_valor_ = false;
    int paragrafos_ = 0, em_p_ = 0;
    std::uint32_t linha_ = 0, coluna_ = 0, linhas_repetidas_ = 1, colunas_repetidas_ = 1;
    std::vector<Celula> celulas_;
    Valor valor_;
    std::string texto_;
};

}  // namespace

Aberto abrir_ods(std::string_view bytes, Orcamento& o) { return abrir_pacote<LivroOds>(bytes, o); }

}  // namespace uvo::arquivo::leitor
