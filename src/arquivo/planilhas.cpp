// Pastas de trabalho: escolha do formato pela extensão (ou tentativa na ordem xls, xlsx, xlsb,
// ods), o texto de cada célula e o coletor que monta cada folha dentro dos limites somados do
// livro inteiro.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "arquivo/leitor_planilha.hpp"
#include "plataforma/arquivo_visto.hpp"

namespace uvo::arquivo {

namespace {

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

namespace leitor {

std::string texto_da_celula(const Valor& v) {
    switch (v.tipo) {
        case Valor::Tipo::vazio: return {};
        case Valor::Tipo::inteiro: return std::to_string(v.inteiro);
        case Valor::Tipo::real: return texto_do_numero(v.real);
        case Valor::Tipo::booleano: return v.booleano ? "VERDADEIRO" : "FALSO";
        case Valor::Tipo::data: return texto_da_data(v.real, v.duracao, v.sistema_1904);
        case Valor::Tipo::texto:
        case Valor::Tipo::iso_data:
        case Valor::Tipo::iso_duracao:
        case Valor::Tipo::erro: return v.texto;
    }
    return {};
}

int tipo_do_formato_embutido(unsigned id) {
    if ((id >= 14 && id <= 22) || id == 45 || id == 47) return 1;
    return id == 46 ? 2 : 0;
}

// Letras d, m, y, h, s fora de aspas e colchetes de cor; [h], [m] ou [s] é duração.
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

std::vector<int> estilos_de_data(const std::vector<unsigned>& formato_do_estilo, const std::map<unsigned, int>& formatos) {
    std::vector<int> r;
    r.reserve(formato_do_estilo.size());
    for (unsigned f : formato_do_estilo) {
        auto it = formatos.find(f);
        r.push_back(it != formatos.end() ? it->second : tipo_do_formato_embutido(f));
    }
    return r;
}

std::string codigo_do_erro(unsigned b) {
    switch (b) {
        case 0x00: return "#NULL!";
        case 0x07: return "#DIV/0!";
        case 0x0F: return "#VALUE!";
        case 0x17: return "#REF!";
        case 0x1D: return "#NAME?";
        case 0x24: return "#NUM!";
        case 0x2A: return "#N/A";
        case 0x2B: return "#GETTING_DATA";
        default: return "#UNKNOWN!";
    }
}

namespace {

constexpr std::uint64_t kCustoPosicao = sizeof(std::string);

// O texto só pesa além do que cabe dentro do próprio std::string.
std::uint64_t custo_do_texto(const std::string& t) { return t.size() > 15 ? t.size() + 1 : 0; }

}  // namespace

bool passou_dos_limites(std::string_view erro) {
    return erro == FOLHA_GRANDE_DEMAIS || erro == LIVRO_GRANDE_DEMAIS || erro.starts_with(PARTE_GRANDE_DEMAIS);
}

bool Coletor::celula(std::uint32_t l, std::uint32_t c, const Valor& v) {
    return bloco(l, c, 1, 1, v);
}

bool Coletor::bloco(std::uint32_t l, std::uint32_t c, std::uint32_t linhas, std::uint32_t colunas, const Valor& v) {
    if (esgotado_ || linhas == 0 || colunas == 0) return !esgotado_;
    std::uint32_t ul = l + (linhas - 1), uc = c + (colunas - 1);
    if (ul < l || uc < c) return !(esgotado_ = true);  // passa do fim da folha
    if (!tem_) {
        l0_ = l, l1_ = ul, c0_ = c, c1_ = uc;
        tem_ = true;
    } else {
        l0_ = std::min(l0_, l), l1_ = std::max(l1_, ul);
        c0_ = std::min(c0_, c), c1_ = std::max(c1_, uc);
    }
    // Só a parte do retângulo que ainda pode cair na janela guardada gasta trabalho.
    std::uint32_t nl = std::min<std::uint32_t>(linhas, LIMITE_LINHAS_DA_TABELA);
    std::uint32_t nc = std::min<std::uint32_t>(colunas, LIMITE_CELULAS_DA_LINHA);
    std::uint64_t n = static_cast<std::uint64_t>(nl) * nc;
    if (n > orcamento_.celulas) return !(esgotado_ = true);
    orcamento_.celulas -= n;
    std::string texto = texto_da_celula(v);
    for (std::uint32_t i = 0; i < nl; ++i) {
        if (l + i - l0_ >= LIMITE_LINHAS_DA_TABELA) break;
        for (std::uint32_t j = 0; j < nc; ++j) {
            if (c + j - c0_ >= LIMITE_CELULAS_DA_LINHA) break;
            if (!guardar(l + i, c + j, texto)) return false;
        }
    }
    return true;
}

bool Coletor::guardar(std::uint32_t l, std::uint32_t c, const std::string& texto) {
    std::uint64_t custo = sizeof(Guardada) + custo_do_texto(texto);
    if (custo > orcamento_.memoria && !podar()) return !(esgotado_ = true);
    if (custo > orcamento_.memoria) return !(esgotado_ = true);
    orcamento_.memoria -= custo;
    usado_ += custo;
    guardadas_.push_back({l, c, texto});
    return true;
}

// Tira as guardadas que a faixa, crescendo para cima ou para a esquerda, deixou fora da janela.
// Só vale a pena quando libera uma boa parte; senão a folha é grande demais.
bool Coletor::podar() {
    std::uint64_t antes = usado_;
    std::erase_if(guardadas_, [&](const Guardada& g) {
        bool fora = g.l - l0_ >= LIMITE_LINHAS_DA_TABELA || g.c - c0_ >= LIMITE_CELULAS_DA_LINHA;
        if (fora) {
            std::uint64_t custo = sizeof(Guardada) + custo_do_texto(g.texto);
            usado_ -= custo;
            orcamento_.memoria += custo;
        }
        return fora;
    });
    return antes - usado_ >= antes / 4 && antes != usado_;
}

std::expected<Planilha, std::string> Coletor::planilha(std::string nome) {
    Planilha p;
    p.nome = std::move(nome);
    if (esgotado_) return std::unexpected(std::string(FOLHA_GRANDE_DEMAIS));
    if (!tem_) return p;
    podar();
    p.totalLinhas = static_cast<std::uint32_t>(l1_ - l0_ + 1u);
    p.totalColunas = static_cast<std::uint32_t>(c1_ - c0_ + 1u);
    p.primeiraLinha = l0_ + 1;
    p.primeiraColuna = c0_ + 1;
    auto linhas = static_cast<std::size_t>(std::min<std::uint64_t>(p.totalLinhas, LIMITE_LINHAS_DA_TABELA));
    auto largura = static_cast<std::size_t>(std::min<std::uint64_t>(p.totalColunas, LIMITE_CELULAS_DA_LINHA));
    // A grade fica com o chamador: pesa no orçamento do livro no lugar das guardadas.
    std::uint64_t grade = static_cast<std::uint64_t>(linhas) * largura * kCustoPosicao + linhas * sizeof(std::vector<std::string>);
    std::uint64_t textos = 0;
    for (const auto& g : guardadas_) textos += custo_do_texto(g.texto);
    orcamento_.memoria += usado_;
    usado_ = 0;
    if (grade + textos > orcamento_.memoria) {
        guardadas_.clear();
        return std::unexpected(std::string(FOLHA_GRANDE_DEMAIS));
    }
    orcamento_.memoria -= grade + textos;
    p.linhas.assign(linhas, std::vector<std::string>(largura));
    for (auto& g : guardadas_) p.linhas[g.l - l0_][g.c - c0_] = std::move(g.texto);
    guardadas_.clear();
    guardadas_.shrink_to_fit();
    return p;
}

}  // namespace leitor

namespace {

using leitor::Aberto;

Aberto abrir_no_formato(int formato, std::string_view bytes) {
    switch (formato) {
        case 0: return leitor::abrir_xls(bytes);
        case 1: return leitor::abrir_xlsx(bytes);
        case 2: return leitor::abrir_xlsb(bytes);
        default: return leitor::abrir_ods(bytes);
    }
}

}  // namespace

std::expected<std::vector<Planilha>, std::string> ler_planilhas_de_bytes(const std::string& caminho,
                                                                        std::string_view bytes,
                                                                        std::vector<PlanilhaDeFora>* de_fora) {
    std::string e = extensao_exata(caminho);
    int formato = e == "xls" || e == "xla"                     ? 0
                  : e == "xlsx" || e == "xlsm" || e == "xlam" ? 1
                  : e == "xlsb"                               ? 2
                  : e == "ods"                                ? 3
                                                              : -1;
    Aberto livro = std::unexpected(std::string("Cannot detect file format"));
    if (formato >= 0) {
        livro = abrir_no_formato(formato, bytes);
    } else {
        for (int f = 0; f < 4; ++f)
            if (auto l = abrir_no_formato(f, bytes)) {
                livro = std::move(l);
                break;
            }
    }
    if (!livro) return std::unexpected("não deu para ler a planilha: " + livro.error());
    leitor::Orcamento orcamento;
    std::vector<Planilha> resultado;
    auto nomes = (*livro)->nomes();
    for (std::size_t i = 0; i < nomes.size(); ++i) {
        leitor::Coletor coletor(orcamento);
        // Uma folha que não dá para ler, ou que passa dos limites, fica de fora; as outras seguem,
        // e quem mostra o livro diz qual ficou de fora e por quê.
        auto lida = (*livro)->ler_folha(i, coletor, orcamento);
        std::expected<Planilha, std::string> p = std::unexpected(lida ? std::string() : lida.error());
        if (lida) p = coletor.planilha(nomes[i]);
        if (p) {
            resultado.push_back(std::move(*p));
            continue;
        }
        if (!de_fora) continue;
        if (coletor.esgotado() || leitor::passou_dos_limites(p.error()))
            de_fora->push_back({nomes[i], std::string(MOTIVO_LIMITE_DE_LEITURA)});
        else
            de_fora->push_back({nomes[i], "os dados dela não puderam ser lidos (" + p.error() + ")"});
    }
    return resultado;
}

std::expected<std::vector<Planilha>, std::string> ler_planilhas(const std::string& caminho,
                                                               std::vector<PlanilhaDeFora>* de_fora) {
    auto aberto = plataforma::ArquivoVisto::abrir(caminho);
    if (!aberto) return std::unexpected("não deu para ler a planilha: " + aberto.error());
    if (aberto->tipo() != plataforma::TipoVisto::comum)
        return std::unexpected("não deu para ler a planilha: not a regular file");
    // Quem chama já recusou o que passa de 20 MiB; o limite aqui só segura um arquivo que cresceu.
    auto bytes = aberto->ler_ate(LIMITE_PLANILHA + 1);
    if (!bytes) return std::unexpected("não deu para ler a planilha: " + bytes.error());
    if (bytes->size() > LIMITE_PLANILHA) return std::unexpected(std::string("planilha maior que 20 MB: abra no Excel"));
    return ler_planilhas_de_bytes(caminho, *bytes, de_fora);
}

}  // namespace uvo::arquivo
