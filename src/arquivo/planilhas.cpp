// Pastas de trabalho: escolha do formato pela extensão (ou tentativa na ordem xls, xlsx, xlsb,
// ods), o texto de cada célula e o coletor que monta cada folha dentro dos limites somados do
// livro inteiro.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "arquivo/leitor_planilha.hpp"
#include "comum/erro.hpp"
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

bool Coletor::estender(std::uint32_t l, std::uint32_t c, std::uint32_t linhas, std::uint32_t colunas) {
    std::uint32_t ul = l + (linhas - 1), uc = c + (colunas - 1);
    if (ul < l || uc < c) return !(esgotado_ = true);  // passa do fim da folha
    if (!tem_) {
        l0_ = l, l1_ = ul, c0_ = c, c1_ = uc;
        tem_ = true;
    } else {
        if (l < l0_ || c < c0_) janela_mudou_ = true;
        l0_ = std::min(l0_, l), l1_ = std::max(l1_, ul);
        c0_ = std::min(c0_, c), c1_ = std::max(c1_, uc);
    }
    return true;
}

bool Coletor::so_faixa(std::uint32_t l, std::uint32_t c, std::uint32_t linhas, std::uint32_t colunas) {
    if (esgotado_ || linhas == 0 || colunas == 0) return !esgotado_;
    return estender(l, c, linhas, colunas);
}

bool Coletor::completas_antes_de(std::uint32_t l) {
    if (!tem_ || esgotado_) return false;
    const std::uint64_t fim = std::min<std::uint64_t>(static_cast<std::uint64_t>(l0_) + LIMITE_LINHAS_DA_TABELA, corte_);
    if (l < fim) return false;
    return completas_ = true;
}

bool Coletor::bloco(std::uint32_t l, std::uint32_t c, std::uint32_t linhas, std::uint32_t colunas, const Valor& v) {
    if (esgotado_ || linhas == 0 || colunas == 0) return !esgotado_;
    ultima_ = l;
    if (!estender(l, c, linhas, colunas)) return false;
    // Só a parte do retângulo que ainda pode cair na janela guardada gasta trabalho.
    std::uint32_t nl = std::min<std::uint32_t>(linhas, LIMITE_LINHAS_DA_TABELA);
    std::uint32_t nc = std::min<std::uint32_t>(colunas, LIMITE_CELULAS_DA_LINHA);
    std::uint64_t n = static_cast<std::uint64_t>(nl) * nc;
    if (!Orcamento::gastar(orcamento_.celulas, n)) return !(esgotado_ = true);
    // Abaixo do corte a célula só conta para a faixa.
    if (l >= corte_) return true;
    std::string texto = texto_da_celula(v);
    for (std::uint32_t i = 0; i < nl; ++i) {
        if (l + i - l0_ >= LIMITE_LINHAS_DA_TABELA || l + i >= corte_) break;
        for (std::uint32_t j = 0; j < nc; ++j) {
            if (c + j - c0_ >= LIMITE_CELULAS_DA_LINHA) break;
            guardar(l + i, c + j, texto);
        }
    }
    return true;
}

void Coletor::guardar(std::uint32_t l, std::uint32_t c, const std::string& texto) {
    if (l >= corte_) return;
    if (congelado_) {
        corte_ = l;
        return;
    }
    std::uint64_t custo = sizeof(Guardada) + custo_do_texto(texto);
    if (custo > memoria_ && janela_mudou_) podar();
    if (custo > memoria_) return sem_lugar(l);
    memoria_ -= custo;
    usado_ += custo;
    guardadas_.push_back({l, c, texto});
}

// Tira as guardadas que a faixa, crescendo para cima ou para a esquerda, deixou fora da janela.
void Coletor::podar() {
    janela_mudou_ = false;
    std::erase_if(guardadas_, [&](const Guardada& g) {
        bool fora = g.l - l0_ >= LIMITE_LINHAS_DA_TABELA || g.c - c0_ >= LIMITE_CELULAS_DA_LINHA;
        if (fora) {
            std::uint64_t custo = sizeof(Guardada) + custo_do_texto(g.texto);
            usado_ -= custo;
            memoria_ += custo;
        }
        return fora;
    });
}

// A linha `l` não cabe: ela e as de baixo saem (na ordem comum das linhas, só o começo dela), e
// as de cima continuam sendo guardadas. Se a memória acabar de novo (células fora de ordem), a
// folha congela: nada mais é guardado, e uma célula acima do corte só o sobe. Assim a folha lê
// no máximo duas vezes as guardadas, seja qual for a ordem das células.
void Coletor::sem_lugar(std::uint32_t l) {
    if (l >= corte_) return;
    if (corte_ != UINT32_MAX) {
        corte_ = l;
        congelado_ = true;
        return;
    }
    corte_ = l;
    std::erase_if(guardadas_, [&](const Guardada& g) {
        if (g.l < corte_) return false;
        std::uint64_t custo = sizeof(Guardada) + custo_do_texto(g.texto);
        usado_ -= custo;
        memoria_ += custo;
        return true;
    });
}

bool Coletor::basta() const {
    if (!tem_ || !dim_ || ultima_ > dim_->l1) return false;
    std::uint64_t fim = std::min<std::uint64_t>(static_cast<std::uint64_t>(l0_) + LIMITE_LINHAS_DA_TABELA, corte_);
    return ultima_ >= fim;
}

void Coletor::interromper() {
    // A linha da última célula pode ter ficado pela metade: ela e as de baixo saem (quando já
    // basta, ou as mostradas já vieram todas, ela está além delas).
    if (tem_ && !basta() && !completas_) sem_lugar(ultima_);
    interrompida_ = true;
}

std::expected<Planilha, std::string> Coletor::planilha(std::string nome) {
    Planilha p;
    p.nome = std::move(nome);
    if (esgotado_ && !interrompida_) return std::unexpected(std::string(FOLHA_GRANDE_DEMAIS));
    if (!tem_) {
        if (interrompida_) return std::unexpected(std::string(FOLHA_GRANDE_DEMAIS));
        return p;
    }
    podar();
    std::uint32_t l1 = l1_, c1 = c1_;
    if (interrompida_) {
        // O total da faixa declarada, quando ela cobre o que foi lido; senão, o que foi visto e
        // "mais de".
        if (dim_ && dim_->l0 <= l0_ && dim_->l1 >= l1_ && dim_->c0 <= c0_ && dim_->c1 >= c1_) l1 = dim_->l1, c1 = dim_->c1;
        else p.totalLinhasAoMenos = true;
    }
    p.totalLinhas = static_cast<std::uint32_t>(l1 - l0_ + 1u);
    p.totalColunas = static_cast<std::uint32_t>(c1 - c0_ + 1u);
    p.primeiraLinha = l0_ + 1;
    p.primeiraColuna = c0_ + 1;
    std::uint64_t linhas = std::min<std::uint64_t>(p.totalLinhas, LIMITE_LINHAS_DA_TABELA);
    if (corte_ != UINT32_MAX) linhas = std::min<std::uint64_t>(linhas, corte_ - l0_);
    auto largura = static_cast<std::size_t>(std::min<std::uint64_t>(p.totalColunas, LIMITE_CELULAS_DA_LINHA));
    // A grade toma o lugar das guardadas na memória da folha: entram as linhas de cima que cabem.
    memoria_ += usado_;
    usado_ = 0;
    std::vector<std::uint64_t> textos(static_cast<std::size_t>(linhas));
    for (const auto& g : guardadas_)
        if (g.l - l0_ < linhas) textos[g.l - l0_] += custo_do_texto(g.texto);
    const std::uint64_t por_linha = static_cast<std::uint64_t>(largura) * kCustoPosicao + sizeof(std::vector<std::string>);
    std::size_t k = 0;
    for (std::uint64_t gasto = 0; k < textos.size() && gasto + por_linha + textos[k] <= memoria_; ++k)
        gasto += por_linha + textos[k];
    if (k == 0) {
        guardadas_.clear();
        return std::unexpected(std::string(FOLHA_GRANDE_DEMAIS));
    }
    p.linhas.assign(k, std::vector<std::string>(largura));
    for (auto& g : guardadas_)
        if (g.l - l0_ < k) p.linhas[g.l - l0_][g.c - c0_] = std::move(g.texto);
    guardadas_.clear();
    guardadas_.shrink_to_fit();
    return p;
}

}  // namespace leitor

namespace {

using leitor::Aberto;
using leitor::Orcamento;

Aberto abrir_no_formato(int formato, std::string_view bytes, Orcamento& o) {
    switch (formato) {
        case 0: return leitor::abrir_xls(bytes, o);
        case 1: return leitor::abrir_xlsx(bytes, o);
        case 2: return leitor::abrir_xlsb(bytes, o);
        default: return leitor::abrir_ods(bytes, o);
    }
}

// A folha lida, ou o motivo de ter ficado de fora (o texto para a pessoa).
using Resultado = std::expected<Planilha, std::string>;

std::string motivo_de(const leitor::Coletor& coletor, const std::string& erro) {
    if (coletor.esgotado() || leitor::passou_dos_limites(erro)) return std::string(MOTIVO_LIMITE_DE_LEITURA);
    return "os dados dela não puderam ser lidos (" + motivo_em_portugues(erro) + ")";
}

Resultado ler_uma(leitor::Livro& livro, const std::string& nome, Orcamento& o, std::optional<std::uint32_t>& sem_texto) {
    // A memória é só desta folha: a de uma folha que fica de fora volta inteira com o coletor.
    leitor::Coletor coletor(o);
    auto lida = livro.ler(coletor, o);
    sem_texto = coletor.linha_sem_texto();
    // Parou num limite de leitura (ou porque já basta): a folha vem com as linhas lidas até ali;
    // só fica de fora a que nem uma linha inteira trouxe.
    if (coletor.esgotado() || (!lida && (lida.error() == leitor::JA_BASTA || leitor::passou_dos_limites(lida.error())))) {
        coletor.interromper();
    } else if (!lida) {
        return std::unexpected(motivo_de(coletor, lida.error()));
    }
    auto p = coletor.planilha(nome);
    if (!p) return std::unexpected(motivo_de(coletor, p.error()));
    return p;
}

// Uma folha que vai na resposta, e o que as linhas dela custam ali.
struct NaResposta {
    Planilha p;
    std::size_t ordem = 0;            // a posição da folha no livro
    std::uint64_t largura = 0;        // células de cada linha guardada
    std::uint64_t base = 0;           // bytes JSON da folha sem nenhuma linha
    std::vector<std::uint64_t> json;  // json[k]: bytes JSON das primeiras k linhas
    // Linhas na resposta: as de p.linhas ou, numa cópia de outra folha, as que ainda vão ser
    // copiadas dela (só depois de a resposta dizer quantas cabem).
    std::size_t n = 0;
    // A primeira linha (a partir de 0) com uma célula cujo texto ficou fora da tabela de textos.
    std::optional<std::uint32_t> sem_texto;

    std::size_t linhas() const { return n; }
    // As linhas que saem são destruídas na hora; o lugar delas na lista só é devolvido quando
    // passa da metade (a cada folha que entra as outras cedem um pouco: sem realocar toda vez).
    void cortar(std::size_t k) {
        if (k >= n) return;
        n = k;
        if (p.linhas.size() > k) {
            p.linhas.resize(k);
            if (p.linhas.capacity() > 2 * k) p.linhas.shrink_to_fit();
        }
        json.resize(k + 1);
        if (json.capacity() > 2 * (k + 1)) json.shrink_to_fit();
    }
};

// Sem as linhas; com a nota dos textos de fora sempre que ela pode vir.
std::uint64_t base_em_json(const Planilha& p, bool textos_de_fora) {
    return tamanho_em_json(
        Planilha{p.nome, {}, p.totalLinhas, p.totalColunas, p.primeiraLinha, p.primeiraColuna, p.totalLinhasAoMenos, textos_de_fora});
}

NaResposta na_resposta(Planilha p, std::size_t ordem, std::optional<std::uint32_t> sem_texto) {
    NaResposta r;
    r.sem_texto = sem_texto;
    r.base = base_em_json(p, sem_texto.has_value());
    r.largura = p.linhas.empty() ? 0 : p.linhas[0].size();
    r.json.reserve(p.linhas.size() + 1);
    r.json.push_back(0);
    for (const auto& l : p.linhas) r.json.push_back(r.json.back() + tamanho_em_json(l));
    r.n = p.linhas.size();
    r.p = std::move(p);
    r.ordem = ordem;
    return r;
}

// A cópia de uma folha mostrada com outro nome, ainda sem as linhas (custam o mesmo que as dela).
NaResposta copia_de(const NaResposta& origem, const std::string& nome, std::size_t ordem) {
    NaResposta r;
    const Planilha& o = origem.p;
    r.p = Planilha{nome, {}, o.totalLinhas, o.totalColunas, o.primeiraLinha, o.primeiraColuna, o.totalLinhasAoMenos};
    r.sem_texto = origem.sem_texto;
    r.base = base_em_json(r.p, r.sem_texto.has_value());
    r.largura = origem.largura;
    r.json = origem.json;
    r.n = origem.n;
    r.ordem = ordem;
    return r;
}

// Corta linhas das folhas da resposta até a soma de `custo(folha, k linhas)` caber em `limite`:
// cada folha fica com as linhas de cima que custam até um mesmo nível, o maior que cabe. As
// folhas pequenas ficam inteiras e as grandes dividem o resto, seja qual for a ordem delas.
template <class Custo>
void nivelar(std::vector<NaResposta>& folhas, std::uint64_t limite, Custo custo) {
    std::uint64_t soma = 0, topo = 0;
    for (const auto& f : folhas) {
        std::uint64_t c = custo(f, f.linhas());
        soma += c;
        topo = std::max(topo, c);
    }
    if (soma <= limite) return;
    auto linhas_ate = [&](const NaResposta& f, std::uint64_t nivel) {
        std::size_t lo = 0, hi = f.linhas();
        while (lo < hi) {
            std::size_t m = lo + (hi - lo + 1) / 2;
            if (custo(f, m) <= nivel) lo = m;
            else hi = m - 1;
        }
        return lo;
    };
    auto total = [&](std::uint64_t nivel) {
        std::uint64_t t = 0;
        for (const auto& f : folhas) t += custo(f, linhas_ate(f, nivel));
        return t;
    };
    // total(0) é 0 e total(topo) passa do limite.
    std::uint64_t lo = 0, hi = topo;
    while (hi - lo > 1) {
        std::uint64_t m = lo + (hi - lo) / 2;
        if (total(m) <= limite) lo = m;
        else hi = m;
    }
    for (auto& f : folhas) f.cortar(linhas_ate(f, lo));
}

}  // namespace

std::expected<std::vector<Planilha>, std::string> ler_planilhas_de_bytes(const std::string& caminho,
                                                                        std::string_view bytes,
                                                                        std::vector<PlanilhaDeFora>* de_fora,
                                                                        std::uint64_t* alem, bool* resto_nao_lido) {
    std::string e = extensao_exata(caminho);
    int formato = e == "xls" || e == "xla"                     ? 0
                  : e == "xlsx" || e == "xlsm" || e == "xlam" ? 1
                  : e == "xlsb"                               ? 2
                  : e == "ods"                                ? 3
                                                              : -1;
    Orcamento orcamento;
    Aberto livro = std::unexpected(std::string("Cannot detect file format"));
    if (formato >= 0) {
        livro = abrir_no_formato(formato, bytes, orcamento);
    } else {
        for (int f = 0; f < 4; ++f) {
            // Cada tentativa com o orçamento inteiro: a que falhou não gasta o do livro. O livro
            // aberto guarda o orçamento (o ods passeia o content.xml aos poucos, gastando dele).
            orcamento = Orcamento{};
            if (auto l = abrir_no_formato(f, bytes, orcamento)) {
                livro = std::move(l);
                break;
            }
        }
    }
    // Só o motivo, em português: quem mostra o erro já diz que não deu para abrir.
    if (!livro) return std::unexpected(motivo_em_portugues(livro.error()));
    std::vector<NaResposta> mostradas;
    std::vector<std::pair<std::size_t, PlanilhaDeFora>> fora;
    // Bytes JSON do que não encolhe: as folhas sem linhas e as folhas de fora.
    std::uint64_t fixo = 0;
    // A resposta inteira tem limite de células (com o custo das linhas) e de bytes: a cada folha que entra, as
    // grandes cedem linhas (o aviso "mostrando k de t linhas" da página diz quantas).
    auto caber = [&] {
        nivelar(mostradas, LIMITE_CELULAS_DA_RESPOSTA,
                [](const NaResposta& f, std::size_t k) { return k * (f.largura + CUSTO_DA_LINHA_NA_RESPOSTA); });
        nivelar(mostradas, LIMITE_RESPOSTA_DAS_PLANILHAS - fixo, [](const NaResposta& f, std::size_t k) { return f.json[k]; });
    };
    // Folhas com os mesmos dados (a mesma parte, a mesma posição do fluxo): a segunda em diante
    // repete o resultado da primeira sem ler de novo (a folha mostrada, ou o motivo de fora).
    struct Lida {
        std::optional<std::size_t> indice;
        std::string motivo;
    };
    std::map<std::string, Lida> por_chave;
    std::size_t listadas = 0;
    std::uint64_t nao_listadas = 0;
    while (auto nome = (*livro)->proxima()) {
        if (listadas >= LIMITE_FOLHAS) {
            nao_listadas = 1;
            break;
        }
        std::string chave = (*livro)->chave();
        auto igual = chave.empty() ? por_chave.end() : por_chave.find(chave);
        const bool primeira = igual == por_chave.end();
        Resultado p = std::unexpected(std::string());
        std::optional<NaResposta> r;
        if (primeira) {
            std::optional<std::uint32_t> sem_texto;
            p = ler_uma(**livro, *nome, orcamento, sem_texto);
            if (p) r = na_resposta(std::move(*p), listadas, sem_texto);
        } else if (igual->second.indice) {
            r = copia_de(mostradas[*igual->second.indice], *nome, listadas);
        } else {
            p = std::unexpected(igual->second.motivo);
        }
        if (r) {
            if (fixo + r->base <= LIMITE_RESPOSTA_DAS_PLANILHAS) {
                fixo += r->base;
                if (primeira && !chave.empty()) por_chave.emplace(chave, Lida{mostradas.size(), {}});
                mostradas.push_back(std::move(*r));
                caber();
                // Só agora a cópia tira da origem as linhas que cabem (a origem cedeu tanto quanto ela).
                if (!primeira) {
                    auto& copia = mostradas.back();
                    const auto& origem = mostradas[*igual->second.indice].p.linhas;
                    copia.cortar(std::min(copia.n, origem.size()));
                    copia.p.linhas.assign(origem.begin(), origem.begin() + static_cast<std::ptrdiff_t>(copia.n));
                }
                ++listadas;
                continue;
            }
            p = std::unexpected(std::string(MOTIVO_LIMITE_DE_LEITURA));
        }
        if (primeira && !chave.empty()) por_chave.emplace(chave, Lida{std::nullopt, p.error()});
        // A folha de fora que nem na resposta cabe só é contada (com todas as seguintes).
        PlanilhaDeFora f{std::move(*nome), std::move(p.error())};
        const std::uint64_t t = tamanho_em_json(f);
        if (fixo + t > LIMITE_RESPOSTA_DAS_PLANILHAS) {
            nao_listadas = 1;
            break;
        }
        fixo += t;
        fora.emplace_back(listadas, std::move(f));
        caber();
        ++listadas;
    }
    if (alem) *alem = nao_listadas + (*livro)->contar_resto();
    if (resto_nao_lido) *resto_nao_lido = (*livro)->resto_nao_lido();
    // Uma folha que ficou sem nenhuma linha (a primeira já não cabia) vai para as de fora.
    std::vector<Planilha> resultado;
    resultado.reserve(mostradas.size());
    for (auto& m : mostradas) {
        if (m.p.linhas.empty() && m.p.totalLinhas > 0) {
            fora.emplace_back(m.ordem, PlanilhaDeFora{std::move(m.p.nome), std::string(MOTIVO_LIMITE_DE_LEITURA)});
            continue;
        }
        // A nota só quando as linhas mostradas chegam até onde os textos faltam (a resposta pode ter
        // cortado antes, e aí o "mostrando k de t linhas" basta).
        // Uma célula sem texto logo depois das 5.000 linhas que a folha mostra não muda nada.
        const std::uint64_t primeira = m.p.primeiraLinha - 1u;
        m.p.textosDeFora = m.sem_texto && *m.sem_texto < primeira + LIMITE_LINHAS_DA_TABELA &&
                           primeira + m.p.linhas.size() >= *m.sem_texto;
        resultado.push_back(std::move(m.p));
    }
    if (de_fora) {
        std::stable_sort(fora.begin(), fora.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [ordem, f] : fora) de_fora->push_back(std::move(f));
    }
    return resultado;
}

std::expected<std::vector<Planilha>, std::string> ler_planilhas(const std::string& caminho,
                                                               std::vector<PlanilhaDeFora>* de_fora,
                                                               std::uint64_t* alem, bool* resto_nao_lido) {
    auto aberto = plataforma::ArquivoVisto::abrir(caminho);
    if (!aberto) return std::unexpected(motivo_em_portugues(aberto.error()));
    if (aberto->tipo() != plataforma::TipoVisto::comum) return std::unexpected(caminho + " não é um arquivo");
    // Quem chama já recusou o que passa de 20 MiB; o limite aqui só segura um arquivo que cresceu.
    auto bytes = aberto->ler_ate(LIMITE_PLANILHA + 1);
    if (!bytes) return std::unexpected(motivo_em_portugues(bytes.error()));
    if (bytes->size() > LIMITE_PLANILHA) return std::unexpected(std::string("planilha maior que 20 MB: abra no Excel"));
    return ler_planilhas_de_bytes(caminho, *bytes, de_fora, alem, resto_nao_lido);
}

}  // namespace uvo::arquivo
