// Pastas de trabalho Office Open XML (xlsx, xlsm, xlam): partes lidas com a libzip e passeadas
// com o expat aos pedaços; células sem o atributo r ficam na posição seguinte da ordem.
#include <map>
#include <optional>

#include "arquivo/leitor_planilha.hpp"
#include "arquivo/zip_xml.hpp"

namespace uvo::arquivo::leitor {

namespace {

// "B12" -> coluna 1, linha 11 (a partir de 0).
bool referencia(std::string_view r, std::uint32_t& linha, std::uint32_t& coluna) {
    std::uint64_t c = 0, l = 0;
    std::size_t i = 0;
    while (i < r.size() && r[i] >= 'A' && r[i] <= 'Z' && c <= 16384) c = c * 26 + static_cast<std::uint64_t>(r[i++] - 'A' + 1);
    if (c == 0 || c > 16384) return false;
    std::size_t ini = i;
    while (i < r.size() && r[i] >= '0' && r[i] <= '9' && l <= 1048576) l = l * 10 + static_cast<std::uint64_t>(r[i++] - '0');
    if (i == ini || i != r.size() || l == 0 || l > 1048576) return false;
    linha = static_cast<std::uint32_t>(l - 1);
    coluna = static_cast<std::uint32_t>(c - 1);
    return true;
}

std::optional<std::uint32_t> numero_da_linha(const char* r) {
    if (!r) return std::nullopt;
    std::uint64_t l = 0;
    std::string_view t(r);
    if (t.empty()) return std::nullopt;
    for (char ch : t) {
        if (ch < '0' || ch > '9' || l > 1048576) return std::nullopt;
        l = l * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    if (l == 0 || l > 1048576) return std::nullopt;
    return static_cast<std::uint32_t>(l - 1);
}

class LivroXlsx : public LivroDePacote {
public:
    using LivroDePacote::LivroDePacote;

    std::expected<void, std::string> carregar(Orcamento& o) {
        std::string livro = documento_principal(zip_, "xl/workbook.xml", o);
        Xml x;
        x.inicio = [&](std::string_view n, const char** a) {
            if (n == "sheet") {
                // Além da lista só se conta: nada de guardar milhões de nomes.
                if (!cabe_na_lista()) return contar();
                const char* nome = atributo(a, "name");
                const char* id = atributo(a, "id");
                if (nome && id) folha(nome, id);
            } else if (n == "workbookPr") {
                const char* d = atributo(a, "date1904");
                if (d && (std::string_view(d) == "1" || std::string_view(d) == "true")) sistema_1904_ = true;
            }
        };
        if (auto ok = zip_.passear(livro, x, &o); !ok) return ok;
        achar_partes(livro, o);
        ler_estilos(parte_relativa(livro, "styles.xml"), o);
        parte_dos_textos_ = parte_relativa(livro, "sharedStrings.xml");
        ler_textos(parte_dos_textos_, o);
        return {};
    }

    std::expected<void, std::string> ler(Coletor& coletor, Orcamento& o) override {
        auto parte = parte_da_folha();
        if (!parte) return std::unexpected(parte.error());
        esquecer_busca();
        if (textos_.cortada()) buscar_textos_da_folha(*parte, o);
        std::uint32_t linha = 0, proxima_linha = 0, coluna = 0, proxima_coluna = 0;
        bool valida = false;
        std::string tipo, valor;
        int estilo = 0;
        int em_v = 0, em_t = 0;
        bool basta = false;
        Xml f;
        f.inicio = [&](std::string_view n, const char** a) {
            if (n == "dimension") {
                // "A1:GR10000" (ou "A1" numa folha de uma célula só): a faixa que o Excel grava.
                std::string_view ref = atributo(a, "ref") ? atributo(a, "ref") : "";
                auto dois = ref.find(':');
                std::uint32_t l0, c0, l1, c1;
                if (referencia(ref.substr(0, dois), l0, c0) &&
                    referencia(dois == std::string_view::npos ? ref : ref.substr(dois + 1), l1, c1))
                    coletor.dimensao(l0, l1, c0, c1);
            } else if (n == "row") {
                auto r = numero_da_linha(atributo(a, "r"));
                linha = r ? *r : proxima_linha;
                proxima_linha = linha + 1;
                proxima_coluna = 0;
            } else if (n == "c") {
                const char* r = atributo(a, "r");
                if (r) {
                    valida = referencia(r, linha, coluna);
                } else {
                    // Sem r: a célula seguinte da linha, na ordem em que aparece.
                    coluna = proxima_coluna;
                    valida = coluna < 16384 && linha < 1048576;
                }
                if (valida) proxima_coluna = coluna + 1, proxima_linha = linha + 1;
                const char* t = atributo(a, "t");
                tipo = t ? t : "n";
                const char* st = atributo(a, "s");
                std::size_t k = st ? std::strtoul(st, nullptr, 10) : 0;
                estilo = this->estilo(k);
                valor.clear();
            } else if (n == "v") {
                ++em_v;
            } else if (n == "t") {
                ++em_t;
            }
        };
        f.texto = [&](std::string_view t) {
            if (em_v > 0 || (em_t > 0 && tipo == "inlineStr")) valor += t;
        };
        f.fim = [&](std::string_view n) {
            if (n == "v") --em_v;
            else if (n == "t") --em_t;
            else if (n == "c" && valida) {
                Valor v;
                bool tem = true;
                if (tipo == "s") {
                    char* fim = nullptr;
                    unsigned long long k = std::strtoull(valor.c_str(), &fim, 10);
                    auto t = valor.empty() || *fim ? std::nullopt : texto(k);
                    // Um texto que o orçamento deixou de fora: a folha vem até a linha de cima.
                    if (!t && !valor.empty() && !*fim && texto_cortado(k)) coletor.texto_de_fora(linha);
                    else if (t) v = std::move(*t);
                    else tem = false;
                } else if (tipo == "b") {
                    v = Valor::de_booleano(valor == "1");
                    tem = !valor.empty();
                } else if (tipo == "n") {
                    char* fim = nullptr;
                    double d = std::strtod(valor.c_str(), &fim);
                    tem = !valor.empty();
                    if (!tem || *fim) v = Valor::de_texto(valor);
                    else if (estilo != 0) v = Valor::de_data(d, estilo == 2, sistema_1904_);
                    else v = Valor::de_real(d);
                } else if (tipo == "e") {
                    v = Valor::de_erro(valor);
                    tem = !valor.empty();
                } else if (tipo == "d") {
                    v.tipo = Valor::Tipo::iso_data;
                    v.texto = valor;
                    tem = !valor.empty();
                } else {
                    v = Valor::de_texto(valor);  // str e inlineStr
                }
                if (tem && !coletor.celula(linha, coluna, v)) f.parar();
                // As linhas mostradas já vieram e a faixa declarada dá o total: o resto não é lido.
                else if (coletor.basta()) basta = true, f.parar();
            }
        };
        auto lida = zip_.passear(*parte, f, &o);
        if (basta) return std::unexpected(std::string(JA_BASTA));
        return lida;
    }

private:
    // Passeia a parte até o fim ou até um aviso parar, sem limite de parte (os bytes saem do
    // orçamento); o erro do passeio é esquecido.
    void atravessar(const std::string& parte, Xml& x, Orcamento& o) {
        auto passeio = PasseioXml::abrir(zip_, parte, x, &o, UINT64_MAX);
        if (!passeio) return;
        for (;;) {
            auto r = (*passeio)->continuar();
            if (!r || !*r) return;
        }
    }

    // Os textos além da tabela cortada que as primeiras linhas da folha usam: um passeio pela
    // folha anota os índices, e outro pela parte dos textos busca só esses. Os dois só atravessam
    // bytes (saem do teto dos pulados).
    void buscar_textos_da_folha(const std::string& parte, Orcamento& o) {
        const bool antes = o.pulando;
        o.pulando = true;
        {
            Xml f;
            std::uint32_t linha = 0, proxima = 0;
            std::optional<std::uint64_t> fim;  // a primeira linha depois das que a folha mostra
            bool compartilhado = false;
            int em_v = 0;
            std::string valor;
            f.inicio = [&](std::string_view n, const char** a) {
                if (n == "row") {
                    auto r = numero_da_linha(atributo(a, "r"));
                    linha = r ? *r : proxima;
                    proxima = linha + 1;
                    if (fim && linha >= *fim) f.parar();
                } else if (n == "c") {
                    const char* t = atributo(a, "t");
                    compartilhado = t && std::string_view(t) == "s";
                    valor.clear();
                } else if (n == "v") {
                    ++em_v;
                }
            };
            f.texto = [&](std::string_view t) {
                if (em_v > 0 && compartilhado && valor.size() < 32) valor += t;
            };
            f.fim = [&](std::string_view n) {
                if (n == "v") {
                    --em_v;
                } else if (n == "c" && compartilhado) {
                    if (!fim) fim = static_cast<std::uint64_t>(linha) + LIMITE_LINHAS_DA_TABELA;
                    char* e = nullptr;
                    unsigned long long k = std::strtoull(valor.c_str(), &e, 10);
                    if (!valor.empty() && !*e && !anotar_falta(k)) f.parar();
                }
            };
            atravessar(parte, f, o);
        }
        if (preparar_busca()) {
            // Contados como na tabela: cada <si> é um índice.
            Xml x;
            std::string atual;
            int em_t = 0, fonetico = 0;
            std::uint64_t i = 0;
            bool quer = false;
            x.inicio = [&](std::string_view n, const char**) {
                if (n == "si") atual.clear(), quer = precisa(i);
                else if (n == "t") ++em_t;
                else if (n == "rPh") ++fonetico;
            };
            x.fim = [&](std::string_view n) {
                if (n == "si") {
                    if (quer && !buscado(atual)) x.parar();
                    quer = false;
                    ++i;
                } else if (n == "t") {
                    --em_t;
                } else if (n == "rPh") {
                    --fonetico;
                }
            };
            x.texto = [&](std::string_view t) {
                if (quer && em_t > 0 && fonetico == 0 && atual.size() < kMemoriaDosTextosDaFolha) atual += t;
            };
            atravessar(parte_dos_textos_, x, o);
        }
        o.pulando = antes;
    }

    // Estilos de célula que são datas ou durações (pelo formato de número).
    void ler_estilos(const std::string& parte, Orcamento& o) {
        if (!zip_.tem(parte)) return;
        std::map<unsigned, int> formatos;
        std::vector<unsigned> xfs;
        int em_xfs = 0;
        Xml e;
        auto numero = [](const char* t) { return t ? static_cast<unsigned>(std::strtoul(t, nullptr, 10)) : 0u; };
        e.inicio = [&](std::string_view n, const char** a) {
            if (n == "numFmt") {
                const char* codigo = atributo(a, "formatCode");
                if (atributo(a, "numFmtId") && codigo && formatos.size() < LIMITE_ESTILOS)
                    formatos[numero(atributo(a, "numFmtId"))] = tipo_do_formato(codigo);
            } else if (n == "cellXfs") {
                ++em_xfs;
            } else if (n == "xf" && em_xfs > 0 && xfs.size() < LIMITE_ESTILOS) {
                xfs.push_back(numero(atributo(a, "numFmtId")));
            }
        };
        e.fim = [&](std::string_view n) {
            if (n == "cellXfs") --em_xfs;
        };
        (void)zip_.passear(parte, e, &o);
        estilo_data_ = estilos_de_data(xfs, formatos);
    }

    void ler_textos(const std::string& parte, Orcamento& o) {
        if (!zip_.tem(parte)) return;
        Xml s;
        std::string atual;
        int em_t = 0, fonetico = 0;
        s.inicio = [&](std::string_view n, const char**) {
            if (n == "si") atual.clear();
            else if (n == "t") ++em_t;
            else if (n == "rPh") ++fonetico;
        };
        s.fim = [&](std::string_view n) {
            if (n == "si") {
                if (!textos_.juntar(atual, o)) return s.parar();  // o resto dos textos fica de fora
            } else if (n == "t") {
                --em_t;
            } else if (n == "rPh") {
                --fonetico;
            }
        };
        s.texto = [&](std::string_view t) {
            // Um texto só não passa do orçamento inteiro de textos.
            if (em_t > 0 && fonetico == 0 && atual.size() < o.textos) atual += t;
        };
        // Parou antes do fim (o limite da parte, o orçamento do livro, XML estragado): os textos
        // que faltam ficam de fora, e as folhas mostram as linhas de cima dos que vieram.
        if (!zip_.passear(parte, s, &o)) textos_.cortar();
    }

    std::string parte_dos_textos_;
};

}  // namespace

Aberto abrir_xlsx(std::string_view bytes, Orcamento& o) { return abrir_pacote<LivroXlsx>(bytes, o); }

}  // namespace uvo::arquivo::leitor
