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

// 1 para um formato de data ou hora, 2 para duração ([h]), 0 para número: letras d, m, y, h, s
// fora de aspas e colchetes de cor.
int tipo_do_formato(std::string_view f) {
    bool aspas = false, data = false;
    for (std::size_t i = 0; i < f.size(); ++i) {
        char c = f[i];
        if (c == '"') aspas = !aspas;
        if (aspas) continue;
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '[') {
            auto fim = f.find(']', i);
            std::string_view dentro = f.substr(i + 1, fim == std::string_view::npos ? 0 : fim - i - 1);
            if (!dentro.empty() && (dentro[0] == 'h' || dentro[0] == 'H' || dentro[0] == 'm' || dentro[0] == 's')) return 2;
            if (fim == std::string_view::npos) break;
            i = fim;
            continue;
        }
        char b = static_cast<char>(c | 0x20);
        if (b == 'd' || b == 'm' || b == 'y' || b == 'h' || b == 's') data = true;
    }
    return data ? 1 : 0;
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
    bool sistema_1904 = false;
    {
        Xml w;
        w.inicio = [&](std::string_view n, const char** a) {
            const char* d = atributo(a, "date1904");
            if (n == "workbookPr" && d && (std::string_view(d) == "1" || std::string_view(d) == "true")) sistema_1904 = true;
        };
        passear(*livro, w);
    }
    // Estilos de célula que são datas ou durações (pelo formato de número).
    std::vector<int> estilo_data;  // 0 número, 1 data, 2 duração
    if (auto est = ler_parte(zip.z, "xl/styles.xml")) {
        std::map<int, int> formatos;
        int em_xfs = 0;
        Xml e;
        e.inicio = [&](std::string_view n, const char** a) {
            if (n == "numFmt") {
                const char* id = atributo(a, "numFmtId");
                const char* codigo = atributo(a, "formatCode");
                if (id && codigo) formatos[std::atoi(id)] = tipo_do_formato(codigo);
            } else if (n == "cellXfs") {
                ++em_xfs;
            } else if (n == "xf" && em_xfs > 0) {
                const char* id = atributo(a, "numFmtId");
                int f = id ? std::atoi(id) : 0;
                int tipo = (f >= 14 && f <= 22) || f == 45 || f == 47 ? 1 : f == 46 ? 2 : 0;
                if (auto it = formatos.find(f); it != formatos.end()) tipo = it->second;
                estilo_data.push_back(tipo);
            }
        };
        e.fim = [&](std::string_view n) {
            if (n == "cellXfs") --em_xfs;
        };
        passear(*est, e);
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
        int estilo = 0;
        int em_v = 0, em_t = 0;
        Xml f;
        f.inicio = [&](std::string_view n, const char** a) {
            if (n == "c") {
                const char* r = atributo(a, "r");
                valida = r && referencia(r, l, c);
                const char* t = atributo(a, "t");
                tipo = t ? t : "n";
                const char* st = atributo(a, "s");
                std::size_t i = st ? std::strtoul(st, nullptr, 10) : 0;
                estilo = i < estilo_data.size() ? estilo_data[i] : 0;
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
                    if (!tem || *fim) texto = valor;
                    else if (estilo != 0) texto = texto_da_data(d, estilo == 2, sistema_1904);
                    else texto = texto_do_numero(d);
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

namespace {

// Dias desde 1970-01-01 para ano/mês/dia (algoritmo de Howard Hinnant).
void civil(std::int64_t z, int& a, unsigned& m, unsigned& d) {
    z += 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    a = static_cast<int>(y + (m <= 2));
}

std::string dois(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

std::string texto_da_data(double v, bool duracao, bool sistema_1904) {
    if (duracao) {
        double x = v * 86400.0;
        std::int64_t s = 0;
        if (!std::isnan(x)) {
            double r = std::round(x);
            s = r >= 9.2e18 ? INT64_MAX : r <= -9.2e18 ? INT64_MIN : static_cast<std::int64_t>(r);
        }
        // Duração negativa: o sinal na frente das horas.
        std::string sinal = s < 0 ? "-" : "";
        std::uint64_t u = s < 0 ? static_cast<std::uint64_t>(-(s + 1)) + 1 : static_cast<std::uint64_t>(s);
        return sinal + std::to_string(u / 3600) + ":" + dois(static_cast<unsigned>((u / 60) % 60)) + ":" +
               dois(static_cast<unsigned>(u % 60));
    }
    double dia_d = std::isnan(v) ? 0 : std::floor(v);
    std::int64_t maximo = sistema_1904 ? 2957003 : 2958465;
    std::int64_t dia = dia_d < 0 ? 0 : dia_d > static_cast<double>(maximo) ? maximo : static_cast<std::int64_t>(dia_d);
    double f = std::isnan(v) ? 0 : v - std::trunc(v);
    std::int64_t segundos = 0;
    if (f > 0) {
        double a = f * 86400.0;
        segundos = static_cast<std::int64_t>(a);
        if (std::round((a - static_cast<double>(segundos)) * 1000.0) >= 1000.0) ++segundos;
    }
    if (segundos >= 86400) {
        segundos = 0;
        ++dia;
    }
    int ano;
    unsigned mes, d;
    // 1900: o dia 60 é o 29/02/1900 que o calendário não tem.
    if (!sistema_1904 && dia == 60) {
        ano = 1900, mes = 2, d = 29;
    } else {
        std::int64_t desde_1970 = sistema_1904 ? dia - 24107 : (dia < 60 ? dia - 25568 : dia - 25569);
        civil(desde_1970, ano, mes, d);
    }
    unsigned h = static_cast<unsigned>(segundos / 3600), mi = static_cast<unsigned>((segundos / 60) % 60),
             se = static_cast<unsigned>(segundos % 60);
    std::string hora = dois(h) + ":" + dois(mi) + (se ? ":" + dois(se) : "");
    if (v < 1) return hora;
    char ano4[8];
    std::snprintf(ano4, sizeof ano4, "%04d", ano);
    std::string data = dois(d) + "/" + dois(mes) + "/" + ano4;
    return segundos == 0 ? data : data + " " + hora;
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
