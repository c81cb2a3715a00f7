// Tabelas csv/tsv: separador adivinhado pela primeira linha, aspas comuns, limites de linhas e
// células guardadas (os totais contam tudo).
#include "arquivo/arquivo.hpp"

namespace uvo::arquivo {

char achar_separador(std::string_view t) {
    std::size_t ponto_virgula = 0, virgula = 0, tab = 0, barra = 0;
    bool aspas = false;
    for (char c : t) {
        if (c == '\n') {
            if (!aspas) break;
            continue;
        }
        if (c == '"') {
            aspas = !aspas;
            continue;
        }
        if (aspas) continue;
        if (c == ';') ++ponto_virgula;
        else if (c == ',') ++virgula;
        else if (c == '\t') ++tab;
        else if (c == '|') ++barra;
    }
    char vence;
    std::size_t n;
    if (barra >= tab && barra >= virgula && barra >= ponto_virgula) vence = '|', n = barra;
    else if (tab >= virgula && tab >= ponto_virgula) vence = '\t', n = tab;
    else if (virgula >= ponto_virgula) vence = ',', n = virgula;
    else vence = ';', n = ponto_virgula;
    return n == 0 ? ',' : vence;
}

void guardar_linha_da_tabela(Tabela& tabela, std::vector<std::string>&& linha, std::uint64_t celulas) {
    ++tabela.totalLinhas;
    if (celulas > tabela.totalColunas) tabela.totalColunas = celulas;
    if (tabela.linhas.size() >= LIMITE_LINHAS_DA_TABELA) return;
    if (linha.size() > LIMITE_CELULAS_DA_LINHA) linha.resize(LIMITE_CELULAS_DA_LINHA);
    tabela.linhas.push_back(std::move(linha));
}

void guardar_linha_da_tabela(Tabela& tabela, std::vector<std::string>&& linha) {
    std::uint64_t n = linha.size();
    guardar_linha_da_tabela(tabela, std::move(linha), n);
}

Tabela ler_tabela(std::string_view t, char sep) {
    enum class Estado { inicio, simples, aspas };
    Tabela tabela;
    std::vector<std::string> linha;
    std::string celula;
    std::uint64_t celulas = 0;  // da linha atual, guardadas ou não
    bool celula_vazia = true;   // a célula atual, guardada ou não
    Estado estado = Estado::inicio;
    // Uma linha que já tem as 200 células, ou que passa das 5.000 linhas, só é contada: uma
    // linha de 32 MiB de vírgulas não vira milhões de textos vazios.
    auto guarda = [&] { return linha.size() < LIMITE_CELULAS_DA_LINHA && tabela.linhas.size() < LIMITE_LINHAS_DA_TABELA; };
    auto acrescentar = [&](char c) {
        celula_vazia = false;
        if (guarda()) celula.push_back(c);
    };
    auto fim_celula = [&] {
        ++celulas;
        if (guarda()) linha.push_back(std::move(celula));
        celula.clear();
        celula_vazia = true;
    };
    auto fim_linha = [&] {
        fim_celula();
        guardar_linha_da_tabela(tabela, std::move(linha), celulas);
        linha.clear();
        celulas = 0;
    };
    // Os caracteres que importam são ASCII: trabalhar em bytes mantém o UTF-8 intacto.
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (estado == Estado::aspas) {
            if (c != '"') {
                acrescentar(c);
                continue;
            }
            if (i + 1 < t.size() && t[i + 1] == '"') {
                acrescentar('"');
                ++i;
                continue;
            }
            estado = Estado::simples;
            continue;
        }
        if (c == '\r') {
            if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
            fim_linha();
            estado = Estado::inicio;
        } else if (c == '\n') {
            fim_linha();
            estado = Estado::inicio;
        } else if (c == '"' && estado == Estado::inicio) {
            estado = Estado::aspas;
        } else if (c == sep) {
            fim_celula();
            estado = Estado::inicio;
        } else {
            acrescentar(c);
            estado = Estado::simples;
        }
    }
    if (!celula_vazia || celulas > 0) fim_linha();
    return tabela;
}

void ContagemDeLinhas::contar(std::string_view t) {
    for (char c : t) {
        if (cr_) {
            cr_ = false;
            if (c == '\n') continue;  // o LF do CR LF já terminou junto com o CR
        }
        if (aspa_) {
            aspa_ = false;
            if (c == '"') {  // aspa dobrada: uma aspa no texto
                tem_ = true;
                continue;
            }
            estado_ = Estado::simples;  // a aspa fechou; este byte segue as regras de fora
        }
        if (estado_ == Estado::aspas) {
            if (c == '"') aspa_ = true;
            else tem_ = true;
            continue;
        }
        if (c == '\r' || c == '\n') {
            ++linhas_;
            tem_ = false;
            estado_ = Estado::inicio;
            cr_ = c == '\r';
        } else if (c == '"' && estado_ == Estado::inicio) {
            estado_ = Estado::aspas;
        } else if (c == sep_) {
            tem_ = true;
            estado_ = Estado::inicio;
        } else {
            tem_ = true;
            estado_ = Estado::simples;
        }
    }
}

void ContagemDeLinhasDoTexto::contar(std::string_view t) {
    for (char c : t) {
        if (c == '\n') {
            if (cr_) {
                cr_ = false;  // o LF do CR LF: a quebra já contou
                continue;
            }
            ++quebras_;
            aberta_ = false;
        } else if (c == '\r') {
            ++quebras_;
            cr_ = true;
            aberta_ = false;
        } else {
            cr_ = false;
            aberta_ = true;
        }
    }
}

std::string nome_do_separador(char separador) {
    switch (separador) {
        case ';': return "separado por ;";
        case '\t': return "separado por tab";
        case '|': return "separado por |";
        default: return "separado por ,";
    }
}

}  // namespace uvo::arquivo
