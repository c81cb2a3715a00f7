// Pastas de trabalho xlsx/xlsm/xlam: zip lido com libzip e XML com expat, com o tamanho
// descompactado de cada parte limitado (um zip pequeno não vira gigabytes na memória).
// Os outros formatos ainda respondem com o erro do leitor.
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <expat.h>
#include <zip.h>

#include "arquivo/arquivo.hpp"

namespace uvo::arquivo {

namespace {

constexpr std::uint64_t LIMITE_PARTE = 64ull * 1024 * 1024;

struct Zip {
    zip_t* z = nullptr;
    ~Zip() {
        if (z) zip_discard(z);
    }
};

std::expected<std::string, std::string> ler_parte(zip_t* z, const std::string& nome) {
    zip_file_t* f = zip_fopen(z, nome.c_str(), 0);
    if (!f) return std::unexpected("missing part " + nome);
    std::string dados;
    char bloco[65536];
    zip_int64_t n;
    // O limite vale para o que sai do descompactador, não para o tamanho que o zip declara.
    while ((n = zip_fread(f, bloco, sizeof bloco)) > 0) {
        dados.append(bloco, static_cast<std::size_t>(n));
        if (dados.size() > LIMITE_PARTE) {
            zip_fclose(f);
            return std::unexpected("part too large: " + nome);
        }
    }
    zip_fclose(f);
    if (n < 0) return std::unexpected("damaged part " + nome);
    return dados;
}

// Um passeio simples por XML: início de elemento, fim e texto.
struct Xml {
    std::function<void(std::string_view, const char**)> inicio;
    std::function<void(std::string_view)> fim;
    std::function<void(std::string_view)> texto;
};

std::string_view sem_prefixo(const char* nome) {
    std::string_view n(nome);
    auto p = n.rfind(':');
    return p == std::string_view::npos ? n : n.substr(p + 1);
}

bool passear(const std::string& dados, Xml& x) {
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &x);
    XML_SetElementHandler(
        p, [](void* u, const char* n, const char** a) {
            auto* x = static_cast<Xml*>(u);
            if (x->inicio) x->inicio(sem_prefixo(n), a);
        },
        [](void* u, const char* n) {
            auto* x = static_cast<Xml*>(u);
            if (x->fim) x->fim(sem_prefixo(n));
        });
    XML_SetCharacterDataHandler(p, [](void* u, const char* s, int len) {
        auto* x = static_cast<Xml*>(u);
        if (x->texto) x->texto(std::string_view(s, static_cast<std::size_t>(len)));
    });
    bool ok = XML_Parse(p, dados.data(), static_cast<int>(dados.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

const char* atributo(const char** a, std::string_view nome) {
    for (; a && a[0]; a += 2)
        if (sem_prefixo(a[0]) == nome) return a[1];
    return nullptr;
}

// "B12" -> coluna 1, linha 11 (a partir de 0).
bool referencia(std::string_view r, std::uint32_t& linha, std::uint32_t& coluna) {
    std::uint64_t c = 0, l = 0;
    std::size_t i = 0;
    while (i < r.size() && r[i] >= 'A' && r[i] <= 'Z') c = c * 26 + static_cast<std::uint64_t>(r[i++] - 'A' + 1);
    if (c == 0 || c > 16384) return false;
    std::size_t ini = i;
    while (i < r.size() && r[i] >= '0' && r[i] <= '9') l = l * 10 + static_cast<std::uint64_t>(r[i++] - '0');
    if (i == ini || i != r.size() || l == 0 || l > 1048576) return false;
    linha = static_cast<std::uint32_t>(l - 1);
    coluna = static_cast<std::uint32_t>(c - 1);
    return true;
}

std::expected<std::vector<Planilha>, std::string> ler_xlsx(const std::string& caminho) {
    int erro = 0;
    Zip zip;
    zip.z = zip_open(caminho.c_str(), ZIP_RDONLY, &erro);
    if (!zip.z) {
        zip_error_t e;
        zip_error_init_with_code(&e, erro);
        std::string t = zip_error_strerror(&e);
        zip_error_fini(&e);
        return std::unexpected(t);
    }
    auto livro = ler_parte(zip.z, "xl/workbook.xml");
    if (!livro) return std::unexpected(livro.error());
    std::vector<std::pair<std::string, std::string>> folhas;  // nome, id
    Xml x;
    x.inicio = [&](std::string_view n, const char** a) {
        if (n != "sheet") return;
        const char* nome = atributo(a, "name");
        const char* id = atributo(a, "id");
        if (nome && id) folhas.emplace_back(nome, id);
    };
    if (!passear(*livro, x)) return std::unexpected("invalid workbook.xml");
    std::map<std::string, std::string> alvos;
    if (auto rels = ler_parte(zip.z, "xl/_rels/workbook.xml.rels")) {
        Xml r;
        r.inicio = [&](std::string_view n, const char** a) {
            const char* id = atributo(a, "Id");
            const char* alvo = atributo(a, "Target");
            if (n == "Relationship" && id && alvo) alvos[id] = alvo;
        };
        passear(*rels, r);
    }
    std::vector<std::string> compartilhados;
    if (auto ss = ler_parte(zip.z, "xl/sharedStrings.xml")) {
        Xml s;
        std::string atual;
        int em_t = 0, fonetico = 0;
        s.inicio = [&](std::string_view n, const char**) {
            if (n == "si") atual.clear();
            else if (n == "t") ++em_t;
            else if (n == "rPh") ++fonetico;
        };
        s.fim = [&](std::string_view n) {
            if (n == "si") compartilhados.push_back(atual);
            else if (n == "t") --em_t;
            else if (n == "rPh") --fonetico;
        };
        s.texto = [&](std::string_view t) {
            if (em_t > 0 && fonetico == 0) atual += t;
        };
        passear(*ss, s);
    }
    std::vector<Planilha> resultado;
    for (const auto& [nome, id] : folhas) {
        auto alvo = alvos.find(id);
        if (alvo == alvos.end()) continue;
        std::string parte = alvo->second.starts_with('/') ? alvo->second.substr(1) : "xl/" + alvo->second;
        auto dados = ler_parte(zip.z, parte);
        if (!dados) continue;  // folha ilegível fica de fora, as outras seguem
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> celulas;
        std::uint32_t l = 0, c = 0;
        bool valida = false;
        std::string tipo, valor;
        int em_v = 0, em_t = 0;
        Xml f;
        f.inicio = [&](std::string_view n, const char** a) {
            if (n == "c") {
                const char* r = atributo(a, "r");
                valida = r && referencia(r, l, c);
                const char* t = atributo(a, "t");
                tipo = t ? t : "n";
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
                std::string texto;
                bool tem = true;
                if (tipo == "s") {
                    char* fim = nullptr;
                    unsigned long i = std::strtoul(valor.c_str(), &fim, 10);
                    if (valor.empty() || *fim || i >= compartilhados.size()) tem = false;
                    else texto = compartilhados[i];
                } else if (tipo == "b") {
                    texto = valor == "1" ? "VERDADEIRO" : "FALSO";
                    tem = !valor.empty();
                } else if (tipo == "n") {
                    char* fim = nullptr;
                    double d = std::strtod(valor.c_str(), &fim);
                    tem = !valor.empty();
                    texto = tem && !*fim ? texto_do_numero(d) : valor;
                } else {
                    texto = valor;  // str, inlineStr, e (o código do erro) e datas ISO
                    tem = !valor.empty() || tipo == "str" || tipo == "inlineStr";
                }
                if (tem) celulas[{l, c}] = std::move(texto);
            }
        };
        if (!passear(*dados, f)) continue;
        Planilha p;
        p.nome = nome;
        if (!celulas.empty()) {
            std::uint32_t l0 = UINT32_MAX, l1 = 0, c0 = UINT32_MAX, c1 = 0;
            for (const auto& [pos, _] : celulas) {
                l0 = std::min(l0, pos.first), l1 = std::max(l1, pos.first);
                c0 = std::min(c0, pos.second), c1 = std::max(c1, pos.second);
            }
            p.totalLinhas = l1 - l0 + 1;
            p.totalColunas = c1 - c0 + 1;
            p.primeiraLinha = l0 + 1;
            p.primeiraColuna = c0 + 1;
            std::uint32_t linhas = static_cast<std::uint32_t>(std::min<std::uint64_t>(p.totalLinhas, LIMITE_LINHAS_DA_TABELA));
            std::uint32_t largura = static_cast<std::uint32_t>(std::min<std::uint64_t>(p.totalColunas, LIMITE_CELULAS_DA_LINHA));
            p.linhas.assign(linhas, std::vector<std::string>(largura));
            for (auto& [pos, texto] : celulas)
                if (pos.first - l0 < linhas && pos.second - c0 < largura)
                    p.linhas[pos.first - l0][pos.second - c0] = std::move(texto);
        }
        resultado.push_back(std::move(p));
    }
    return resultado;
}

std::string extensao_exata(const std::string& caminho) {
    std::string nome = nome_do_caminho(caminho);
    if (nome == "..") return {};
    auto ponto = nome.rfind('.');
    if (ponto == std::string::npos || ponto == 0) return {};
    return nome.substr(ponto + 1);
}

// O printf da glibc arredonda a partir do valor binário exato, empate para o par.
std::string com_casas(double x, int casas) {
    int n = std::snprintf(nullptr, 0, "%.*f", casas, x);
    std::string t(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(t.data(), t.size(), "%.*f", casas, x);
    t.resize(static_cast<std::size_t>(n));
    return t;
}

}  // namespace

std::string texto_do_numero(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    std::string t;
    if (x == std::trunc(x)) {
        t = com_casas(x, 0);
        if (std::signbit(x) && !t.starts_with('-')) t.insert(0, "-");
        return t;
    }
    double a = std::fabs(x);
    int n = a < 1 ? 15 : 14 - static_cast<int>(std::floor(std::log10(a)));
    if (n < 0) n = 0;
    t = com_casas(x, n);
    if (t.find('.') != std::string::npos) {
        while (t.back() == '0') t.pop_back();
        if (t.back() == '.') t.pop_back();
    }
    if (auto p = t.find('.'); p != std::string::npos) t[p] = ',';
    return t;
}

std::expected<std::vector<Planilha>, std::string> ler_planilhas(const std::string& caminho) {
    std::string e = extensao_exata(caminho);
    std::expected<std::vector<Planilha>, std::string> r;
    if (e == "xlsx" || e == "xlsm" || e == "xlam")
        r = ler_xlsx(caminho);
    else if (e == "xls" || e == "xla" || e == "xlsb" || e == "ods")
        r = std::unexpected(std::string("unsupported format"));
    else {
        r = ler_xlsx(caminho);
        if (!r) r = std::unexpected(std::string("Cannot detect file format"));
    }
    if (!r) return std::unexpected("não deu para ler a planilha: " + r.error());
    return r;
}

}  // namespace uvo::arquivo
