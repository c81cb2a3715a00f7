// A visualização de um arquivo: identidade, tipo e o que dá para mostrar dele. O arquivo é aberto
// uma vez e os dados vêm do arquivo aberto; FIFOs e dispositivos são recusados; a leitura para
// no limite de cada tipo.
#include <array>
#include <chrono>
#include <cstdio>

#include "arquivo/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/json.hpp"
#include "comum/texto.hpp"
#include "plataforma/arquivo_visto.hpp"

namespace uvo::arquivo {

std::optional<std::string> mime_de_imagem(std::string_view e) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> tabela = {{
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"jfif", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"bmp", "image/bmp"},
        {"ico", "image/x-icon"},
        {"svg", "image/svg+xml"},
        {"avif", "image/avif"},
    }};
    for (auto [ext, mime] : tabela)
        if (e == ext) return std::string(mime);
    return std::nullopt;
}

bool parece_binario(std::string_view b) {
    if (b.size() >= 2) {
        auto a = static_cast<unsigned char>(b[0]), c = static_cast<unsigned char>(b[1]);
        if ((a == 0xFF && c == 0xFE) || (a == 0xFE && c == 0xFF)) return false;
    }
    return b.substr(0, 8192).find('\0') != std::string_view::npos;
}

std::string nome_do_caminho(std::string_view c) {
    while (!c.empty() && c.back() == '/') c.remove_suffix(1);
    auto barra = c.rfind('/');
    return std::string(barra == std::string_view::npos ? c : c.substr(barra + 1));
}

std::string extensao_do_nome(std::string_view nome) {
    if (nome == "..") return {};
    auto ponto = nome.rfind('.');
    if (ponto == std::string_view::npos || ponto == 0) return {};
    return minusculas(nome.substr(ponto + 1));
}

namespace {

bool eh_planilha(std::string_view e) {
    for (std::string_view x : {"xlsx", "xlsm", "xlsb", "xlam", "xls", "xla", "ods"})
        if (e == x) return true;
    return false;
}

// O prefixo de caracteres inteiros de no máximo `limite` bytes (o texto é UTF-8 válido).
std::size_t corte_em_caractere(std::string_view t, std::size_t limite) {
    if (t.size() <= limite) return t.size();
    std::size_t i = limite;
    while (i > 0 && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) --i;
    return i;
}

// O arquivo que passa do limite de leitura: o resto é contado sem guardar nada, dentro do prazo,
// para os totais serem os do arquivo e não os do começo lido: as linhas do texto e, numa tabela,
// os registros dela. Sem chegar ao fim (prazo, erro de leitura, UTF-16, em que as quebras não são
// bytes sozinhos), os totais são "mais de". `linhas` já contou o começo.
void contar_o_resto(const plataforma::ArquivoVisto& aberto, std::uint64_t lidos, const TextoDecodificado& comeco,
                    char sep, Planilha* tabela, ContagemDeLinhasDoTexto& linhas, Visualizacao& v) {
    v.linhasDoTextoAoMenos = true;
    if (tabela) tabela->totalLinhasAoMenos = true;
    if (comeco.codificacao.starts_with("UTF-16")) return;
    std::optional<ContagemDeLinhas> registros;
    if (tabela) {
        registros.emplace(sep);
        registros->contar(comeco.texto);
    }
    const auto prazo = std::chrono::steady_clock::now() + std::chrono::milliseconds(PRAZO_CONTAGEM_DA_TABELA_MS);
    auto fim = aberto.ler_em_pedacos(lidos, [&](std::string_view pedaco) {
        linhas.contar(pedaco);
        if (registros) registros->contar(pedaco);
        return std::chrono::steady_clock::now() < prazo;
    });
    const bool inteiro = fim && *fim;
    v.linhasDoTextoAoMenos = !inteiro;
    // Sem chegar ao fim, a última linha contada pode estar pela metade: ela conta ("mais de" a cobre).
    v.linhasDoTexto = std::max(v.linhasDoTexto, linhas.total());
    if (!tabela) return;
    if (inteiro) {
        tabela->totalLinhas = registros->total();
        tabela->totalLinhasAoMenos = false;
    } else {
        tabela->totalLinhas = std::max(tabela->totalLinhas, registros->terminadas());
    }
}

}  // namespace

std::expected<Visualizacao, std::string> montar_visualizacao(const std::string& caminho) {
    if (arquivo_guarda_tokens(caminho)) return std::unexpected(std::string(MSG_GUARDA_TOKENS));
    auto aberto = plataforma::ArquivoVisto::abrir(caminho);
    if (!aberto) return std::unexpected("não deu para abrir " + caminho + ": " + motivo_em_portugues(aberto.error()));
    // Pasta, FIFO ou dispositivo: nada a mostrar, e ler um dispositivo nunca acabaria.
    if (aberto->tipo() != plataforma::TipoVisto::comum) return std::unexpected(caminho + " não é um arquivo");

    Visualizacao v;
    v.caminho = caminho;
    v.nome = nome_do_caminho(caminho);
    v.extensao = extensao_do_nome(v.nome);
    v.tamanho = aberto->tamanho();
    v.modificado = aberto->modificado_ms();

    const std::string& e = v.extensao;
    if (eh_planilha(e)) {
        v.tipo = "planilha";
        if (v.tamanho > LIMITE_PLANILHA) return std::unexpected("planilha maior que 20 MB: abra no Excel");
        // Lida do arquivo já aberto: sem abrir de novo pelo caminho.
        auto bytes = aberto->ler_ate(LIMITE_PLANILHA + 1);
        if (!bytes) return std::unexpected(motivo_em_portugues(bytes.error()));
        if (bytes->size() > LIMITE_PLANILHA) return std::unexpected("planilha maior que 20 MB: abra no Excel");
        auto planilhas = ler_planilhas_de_bytes(caminho, *bytes, &v.planilhasDeFora, &v.planilhasAlem, &v.restoNaoLido);
        if (!planilhas) return std::unexpected(planilhas.error());
        v.planilhas = std::move(*planilhas);
        return v;
    }
    if (e == "pdf") {
        v.tipo = "pdf";
        v.mime = "application/pdf";
        v.cortado = v.tamanho > LIMITE_PDF_IMAGEM;
        return v;
    }
    if (auto mime = mime_de_imagem(e)) {
        v.tipo = "imagem";
        v.mime = *mime;
        v.cortado = v.tamanho > LIMITE_PDF_IMAGEM;
        return v;
    }
    bool tabela = e == "csv" || e == "tsv";
    auto bytes = aberto->ler_ate(tabela ? LIMITE_LEITURA_TABELA : LIMITE_LEITURA_TEXTO);
    if (!bytes) return std::unexpected(motivo_em_portugues(bytes.error()));
    if (parece_binario(*bytes)) {
        v.tipo = "binario";
        return v;
    }
    // Os bytes viram o texto sem cópia quando já são UTF-8: até 32 MiB a menos no pico.
    const std::uint64_t lidos = bytes->size();
    auto decodificado = decodificar_texto(std::move(*bytes));
    v.codificacao = decodificado.codificacao;
    char sep = ',';
    if (tabela) {
        sep = e == "tsv" ? '\t' : achar_separador(decodificado.texto);
        auto t = ler_tabela(decodificado.texto, sep);
        v.tipo = "tabela";
        v.planilhas.push_back(Planilha{nome_do_separador(sep), std::move(t.linhas), t.totalLinhas, t.totalColunas, 1, 1});
    }
    // As linhas do texto lido; do arquivo inteiro quando ele passa do que foi lido.
    ContagemDeLinhasDoTexto linhas;
    linhas.contar(decodificado.texto);
    v.linhasDoTexto = linhas.total();
    if (lidos < v.tamanho) contar_o_resto(*aberto, lidos, decodificado, sep, tabela ? &v.planilhas.back() : nullptr, linhas, v);
    std::string& texto = decodificado.texto;
    if (texto.size() > LIMITE_TEXTO_ENVIADO) {
        texto.resize(corte_em_caractere(texto, LIMITE_TEXTO_ENVIADO));
        texto.shrink_to_fit();
        v.cortado = true;
    } else {
        v.cortado = lidos < v.tamanho;
    }
    v.texto = std::move(texto);
    return v;
}

std::expected<Visualizacao, std::string> tarefa_ver_arquivo(const std::string& caminho,
                                                            const std::optional<std::string>& pasta, bool escolhido) {
    if (!escolhido && rede_fora_da_pasta(caminho, pasta)) return std::unexpected(std::string(MSG_REDE_FORA_DA_PASTA));
    return montar_visualizacao(caminho);
}

namespace {

std::uint64_t digitos(std::uint64_t n) {
    std::uint64_t d = 1;
    while (n >= 10) n /= 10, ++d;
    return d;
}

}  // namespace

// O que escrever_planilhas escreve para a folha, contado sem escrever.
std::uint64_t tamanho_em_json(const Planilha& p) {
    std::uint64_t n = std::string_view(R"(,{"nome":,"linhas":[],"totalLinhas":,"totalColunas":,"primeiraLinha":,"primeiraColuna":})").size();
    if (p.totalLinhasAoMenos) n += std::string_view(R"(,"totalLinhasAoMenos":true)").size();
    if (p.textosDeFora) n += std::string_view(R"(,"textosDeFora":true)").size();
    n += tamanho_do_texto_json(p.nome) + digitos(p.totalLinhas) + digitos(p.totalColunas) + digitos(p.primeiraLinha) +
         digitos(p.primeiraColuna);
    for (const auto& l : p.linhas) n += tamanho_em_json(l);
    return n;
}

std::uint64_t tamanho_em_json(const std::vector<std::string>& linha) {
    std::uint64_t n = 3;  // [] e a vírgula
    for (const auto& t : linha) n += tamanho_do_texto_json(t) + 1;
    return n;
}

std::uint64_t tamanho_em_json(const PlanilhaDeFora& f) {
    return std::string_view(R"(,{"nome":,"motivo":})").size() + tamanho_do_texto_json(f.nome) + tamanho_do_texto_json(f.motivo);
}

void escrever_planilhas(std::string& s, const std::vector<Planilha>& planilhas) {
    s += "\"planilhas\":[";
    for (std::size_t i = 0; i < planilhas.size(); ++i) {
        const auto& p = planilhas[i];
        if (i) s += ',';
        s += "{\"nome\":";
        anexar_texto_json(s, p.nome);
        s += ",\"linhas\":[";
        for (std::size_t l = 0; l < p.linhas.size(); ++l) {
            if (l) s += ',';
            s += '[';
            for (std::size_t c = 0; c < p.linhas[l].size(); ++c) {
                if (c) s += ',';
                anexar_texto_json(s, p.linhas[l][c]);
            }
            s += ']';
        }
        s += "],\"totalLinhas\":" + std::to_string(p.totalLinhas);
        s += ",\"totalColunas\":" + std::to_string(p.totalColunas);
        s += ",\"primeiraLinha\":" + std::to_string(p.primeiraLinha);
        s += ",\"primeiraColuna\":" + std::to_string(p.primeiraColuna);
        if (p.totalLinhasAoMenos) s += ",\"totalLinhasAoMenos\":true";
        s += p.textosDeFora ? ",\"textosDeFora\":true}" : "}";
    }
    s += ']';
}

std::string visualizacao_em_json(const Visualizacao& v) {
    std::string s = "{\"caminho\":";
    anexar_texto_json(s, v.caminho);
    s += ",\"nome\":";
    anexar_texto_json(s, v.nome);
    s += ",\"extensao\":";
    anexar_texto_json(s, v.extensao);
    s += ",\"tamanho\":" + std::to_string(v.tamanho);
    s += ",\"modificado\":" + std::to_string(v.modificado);
    s += ",\"tipo\":";
    anexar_texto_json(s, v.tipo);
    s += ",\"texto\":";
    if (v.texto) anexar_texto_json(s, *v.texto);
    else s += "null";
    s += ",\"codificacao\":";
    anexar_texto_json(s, v.codificacao);
    s += v.cortado ? ",\"cortado\":true," : ",\"cortado\":false,";
    escrever_planilhas(s, v.planilhas);
    s += ",\"mime\":";
    anexar_texto_json(s, v.mime);
    s += ",\"planilhasDeFora\":[";
    for (std::size_t i = 0; i < v.planilhasDeFora.size(); ++i) {
        if (i) s += ',';
        s += "{\"nome\":";
        anexar_texto_json(s, v.planilhasDeFora[i].nome);
        s += ",\"motivo\":";
        anexar_texto_json(s, v.planilhasDeFora[i].motivo);
        s += '}';
    }
    s += "],\"planilhasAlem\":" + std::to_string(v.planilhasAlem);
    if (v.linhasDoTexto) {
        s += ",\"linhasDoTexto\":" + std::to_string(v.linhasDoTexto);
        if (v.linhasDoTextoAoMenos) s += ",\"linhasDoTextoAoMenos\":true";
    }
    if (v.restoNaoLido) s += ",\"restoNaoLido\":true";
    s += "}";
    return s;
}

}  // namespace uvo::arquivo
