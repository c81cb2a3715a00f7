// Planilhas OpenDocument (ods): content.xml passeado com o expat aos pedaços. Linhas e células
// repetidas viram retângulos no coletor (nunca uma a uma); datas e horas do arquivo viram
// números de série no sistema de 1900, como nos outros formatos, e só o que não dá para ler
// fica como o texto ISO do arquivo.
#include <cmath>
#include <cstdio>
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

class LivroOds : public Livro {
public:
    explicit LivroOds(ZipLido z) : zip_(std::move(z)) {}

    std::expected<void, std::string> carregar() {
        if (zip_.tem("mimetype")) {
            auto m = zip_.ler("mimetype");
            if (!m || !m->starts_with("application/vnd.oasis.opendocument.spreadsheet"))
                return std::unexpected(std::string("not an OpenDocument spreadsheet"));
        }
        if (!zip_.tem("content.xml")) return std::unexpected(std::string("missing part content.xml"));
        int nivel = 0;
        Xml x;
        x.inicio = [&](std::string_view n, const char** a) {
            if (n != "table") return;
            if (nivel++ == 0) {
                const char* nome = atributo(a, "name");
                nomes_.push_back(nome ? nome : "");
            }
        };
        x.fim = [&](std::string_view n) {
            if (n == "table") --nivel;
        };
        return zip_.passear("content.xml", x);
    }

    std::vector<std::string> nomes() const override { return nomes_; }

    std::expected<void, std::string> ler_folha(std::size_t alvo, Coletor& coletor, Orcamento& o) override {
        struct Celula {
            std::uint32_t coluna, repetida;
            Valor valor;
        };
        std::size_t tabela = 0;
        int nivel = 0;
        bool dentro = false, em_celula = false, tem_valor = false, fim_da_folha = false;
        std::uint32_t linha = 0, coluna = 0, linhas_repetidas = 1, colunas_repetidas = 1;
        std::vector<Celula> celulas;
        Valor valor;
        std::string texto;
        int paragrafos = 0, em_p = 0;
        Xml x;
        auto juntar = [&](std::string_view t) {
            std::size_t cabe = kMaiorTexto > texto.size() ? kMaiorTexto - texto.size() : 0;
            texto.append(t.substr(0, std::min(cabe, t.size())));
        };
        x.inicio = [&](std::string_view n, const char** a) {
            if (n == "table") {
                if (nivel++ == 0) dentro = tabela++ == alvo;
                return;
            }
            if (!dentro || nivel != 1 || fim_da_folha) return;
            if (n == "table-row") {
                linhas_repetidas = repeticoes(atributo(a, "number-rows-repeated"));
                coluna = 0;
                celulas.clear();
            } else if (n == "table-cell" || n == "covered-table-cell") {
                em_celula = true;
                colunas_repetidas = repeticoes(atributo(a, "number-columns-repeated"));
                texto.clear();
                paragrafos = 0;
                tem_valor = true;
                const char* tipo = atributo(a, "value-type");
                std::string_view t = tipo ? tipo : "";
                const char* bruto = nullptr;
                valor = Valor();
                if (t == "float" || t == "percentage" || t == "currency") {
                    bruto = atributo(a, "value");
                    char* fim = nullptr;
                    double d = bruto ? std::strtod(bruto, &fim) : 0;
                    if (bruto && *bruto && !*fim) valor = Valor::de_real(d);
                    else valor = Valor::de_texto(bruto ? bruto : "");
                } else if (t == "date") {
                    bruto = atributo(a, "date-value");
                    auto s = bruto ? serie_da_data(bruto) : std::nullopt;
                    if (s) {
                        valor = Valor::de_data(*s, false, false);
                    } else {
                        valor.tipo = Valor::Tipo::iso_data;
                        valor.texto = bruto ? bruto : "";
                    }
                } else if (t == "time") {
                    bruto = atributo(a, "time-value");
                    auto s = bruto ? segundos_da_duracao(bruto) : std::nullopt;
                    if (s && *s >= 0 && *s < 86400) {
                        valor = Valor::de_data(*s / 86400.0, false, false);  // hora do dia
                    } else if (s && std::isfinite(*s)) {
                        valor = Valor::de_data(*s / 86400.0, true, false);  // tempo decorrido
                    } else {
                        valor.tipo = Valor::Tipo::iso_duracao;
                        valor.texto = bruto ? bruto : "";
                    }
                } else if (t == "boolean") {
                    bruto = atributo(a, "boolean-value");
                    valor = Valor::de_booleano(bruto && std::string_view(bruto) == "true");
                } else if (t == "string") {
                    valor.tipo = Valor::Tipo::texto;
                    if (const char* sv = atributo(a, "string-value")) valor.texto = sv;
                } else {
                    tem_valor = false;  // sem tipo: vale o texto, se houver
                }
            } else if (em_celula && n == "p") {
                if (paragrafos++ > 0) juntar("\n");
                ++em_p;
            } else if (em_celula && em_p > 0 && n == "s") {
                std::uint32_t c = repeticoes(atributo(a, "c"));
                juntar(std::string(std::min<std::uint32_t>(c, kMaiorTexto), ' '));
            } else if (em_celula && em_p > 0 && n == "tab") {
                juntar("\t");
            } else if (em_celula && em_p > 0 && n == "line-break") {
                juntar("\n");
            }
        };
        x.texto = [&](std::string_view t) {
            if (em_celula && em_p > 0) juntar(t);
        };
        x.fim = [&](std::string_view n) {
            if (n == "table") {
                if (--nivel == 0 && dentro) {
                    dentro = false;
                    fim_da_folha = true;
                    x.parar();  // a folha pedida acabou: o resto do arquivo não interessa
                }
                return;
            }
            if (!dentro || nivel != 1 || fim_da_folha) return;
            if (n == "p") {
                --em_p;
            } else if (n == "table-cell" || n == "covered-table-cell") {
                em_celula = false;
                if (valor.tipo == Valor::Tipo::texto && valor.texto.empty()) valor.texto = texto;
                if (!tem_valor && !texto.empty()) tem_valor = true, valor = Valor::de_texto(texto);
                if (tem_valor && coluna < kColunas)
                    celulas.push_back({coluna, std::min(colunas_repetidas, kColunas - coluna), std::move(valor)});
                coluna = colunas_repetidas > kColunas - std::min(coluna, kColunas) ? kColunas : coluna + colunas_repetidas;
            } else if (n == "table-row") {
                if (linha < kLinhas) {
                    std::uint32_t nl = std::min(linhas_repetidas, kLinhas - linha);
                    for (const auto& c : celulas)
                        if (!coletor.bloco(linha, c.coluna, nl, c.repetida, c.valor)) return x.parar();
                }
                linha = linhas_repetidas > kLinhas - std::min(linha, kLinhas) ? kLinhas : linha + linhas_repetidas;
                celulas.clear();
            }
        };
        auto r = zip_.passear("content.xml", x, &o);
        if (fim_da_folha && !coletor.esgotado()) return {};
        if (!r) return r;
        return std::unexpected(std::string("sheet not found"));
    }

private:
    ZipLido zip_;
    std::vector<std::string> nomes_;
};

}  // namespace

Aberto abrir_ods(std::string_view bytes) { return abrir_pacote<LivroOds>(bytes); }

}  // namespace uvo::arquivo::leitor
