// Leitura incremental de uma conversa: um pedaço limitado por chamada, só linhas inteiras.
#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "comum/erro.hpp"
#include "comum/texto.hpp"
#include "lib/conversas/interno.hpp"
#include "plataforma/memoria.hpp"

namespace uvo::conversas {

namespace {

Item aviso_de_linha_grande(std::uint64_t bytes) {
    const std::uint64_t mb = std::max<std::uint64_t>(bytes / (1ull << 20), 8);
    Item i("aviso");
    i.texto("texto", fmt::format("um registro de {} MB da conversa ficou de fora: grande demais para mostrar", mb))
        .valor("hora", std::nullopt);
    return i;
}

// Cada linha vira itens; as que não são JSON inteiro ficam de fora sem rastro. `texto` tem
// `kFolga` bytes legíveis depois do fim. O leitor sob demanda faz as linhas comuns; o que ele
// recusa passa pelo leitor completo. O leitor de JSON já confere o UTF-8 de cada linha: só
// uma linha recusada com bytes fora do UTF-8 passa pela troca por U+FFFD e é lida de novo (o
// mesmo que trocar no texto inteiro: uma quebra de linha nunca entra num caractere inválido).
void itens_das_linhas(const char* texto, std::size_t tamanho, bool pular_primeira, ItensEscritos& itens) {
    MontadorDeItens montador;
    // O leitor completo só é montado quando uma linha precisa dele.
    std::optional<LeitorDeLinha> leitor;
    std::size_t i = 0;
    bool primeira = true;
    while (i <= tamanho) {
        const void* q = std::memchr(texto + i, '\n', tamanho - i);
        const std::size_t fim = q ? static_cast<std::size_t>(static_cast<const char*>(q) - texto) : tamanho;
        if (!(primeira && pular_primeira) && fim > i) {
            const std::string_view linha(texto + i, fim - i);
            if (!montador.montar(linha.data(), linha.size(), itens)) {
                if (!leitor) leitor.emplace();
                if (auto registro = leitor->ler_com_folga(linha.data(), linha.size()))
                    ler_linha_conversa(*registro, itens);
                else if (!utf8_ok(linha))
                    if (auto trocado = leitor->ler(utf8_com_perdas(linha))) ler_linha_conversa(*trocado, itens);
            }
        }
        primeira = false;
        i = fim + 1;
    }
}

}  // namespace

std::string para_json(LeituraDaConversa l) {
    // Os textos vêm do leitor (UTF-8 conferido); se algum escapou, os bytes ruins viram U+FFFD,
    // como no escritor do programa (fora dos textos só há ASCII).
    std::string s = utf8_ok(l.itens) ? std::move(l.itens) : utf8_com_perdas(l.itens);
    s.insert(0, fmt::format("{{\"fim\":{},\"cortada\":{},\"itens\":", l.fim, l.cortada));
    s += fmt::format(",\"mais\":{},\"recomecou\":{},\"ausente\":{}", l.mais, l.recomecou, l.ausente);
    if (l.inicio) s += fmt::format(",\"inicio\":{}", *l.inicio);
    s += '}';
    return s;
}

std::optional<std::uint64_t> achar_fim_da_linha(const plataforma::ArquivoLido& arquivo, std::uint64_t desde) {
    std::unique_ptr<char[]> bloco(new char[kBlocoDeBusca]);
    std::uint64_t pos = desde;
    while (true) {
        auto r = arquivo.ler_em(pos, bloco.get(), kBlocoDeBusca);
        if (!r || *r == 0) return std::nullopt;
        if (const void* q = std::memchr(bloco.get(), '\n', *r))
            return pos + static_cast<std::uint64_t>(static_cast<const char*>(q) - bloco.get()) + 1;
        pos += *r;
    }
}

std::expected<LeituraDaConversa, std::string> ler_trecho_da_conversa(const fs::path& canonico,
                                                                     std::optional<std::uint64_t> desde,
                                                                     std::uint64_t janela,
                                                                     std::optional<std::uint64_t> ate) {
    auto arquivo = plataforma::ArquivoLido::abrir(canonico);
    if (!arquivo) return std::unexpected(arquivo.error());
    auto tamanho = arquivo->tamanho();
    if (!tamanho) return std::unexpected(tamanho.error());
    const std::uint64_t S = *tamanho;

    LeituraDaConversa l;
    const bool retomada = desde && *desde <= S;
    l.recomecou = desde && *desde > S;
    // Sem deslocamento, a janela fica antes do fim (ou antes de `ate`, quando o que vem depois
    // já foi lido por outra chamada).
    const std::uint64_t E = !retomada && ate ? std::min(*ate, S) : S;
    const std::uint64_t inicio = retomada ? *desde : (E > janela ? E - janela : 0);

    // O pedaço, com a folga que o leitor de JSON pede depois do fim. Num processo novo as
    // páginas do bloco custavam mais que a leitura: páginas grandes quando possível.
    const std::size_t capacidade = static_cast<std::size_t>(kLimiteDoPedaco);
    plataforma::BlocoGrande bloco(capacidade + kFolga);
    std::unique_ptr<char[]> reserva;
    char* pedaco = bloco.dados();
    if (!pedaco) {
        reserva.reset(new char[capacidade + kFolga]);
        pedaco = reserva.get();
    }
    const std::size_t quanto = E < S ? static_cast<std::size_t>(std::min<std::uint64_t>(capacidade, E - inicio)) : capacidade;
    auto lidos = arquivo->ler_em(inicio, pedaco, quanto);
    if (!lidos) return std::unexpected(lidos.error());
    const std::size_t n = *lidos;
    // O bloco grande vem do sistema já zerado: a folga depois dos dados só é lida. Escrevê-la
    // trazia uma página grande nova (2 MiB zerados) quando os dados acabam na divisa de uma.
    if (!bloco.dados()) std::memset(pedaco + n, 0, kFolga);

    const void* ultima = n > 0 ? ::memrchr(pedaco, '\n', n) : nullptr;
    if (ultima) {
        const std::size_t p = static_cast<std::size_t>(static_cast<const char*>(ultima) - pedaco);
        l.cortada = !retomada && inicio > 0;
        ItensEscritos itens;
        // Os itens são uma parte das linhas: com o tamanho delas reservado, o texto não é
        // copiado a cada vez que cresce.
        itens.reservar(p);
        itens_das_linhas(pedaco, p, l.cortada, itens);
        l.quantos = itens.quantos();
        l.itens = itens.tomar();
        l.fim = inicio + p + 1;
        l.mais = n == kLimiteDoPedaco;
        // A primeira linha lida começa depois da primeira quebra quando a janela cortou o começo.
        if (l.cortada) l.inicio = inicio + static_cast<std::uint64_t>(static_cast<const char*>(std::memchr(pedaco, '\n', p + 1)) - pedaco) + 1;
        else l.inicio = inicio;
        return l;
    }
    if (n == kLimiteDoPedaco) {
        if (auto fim = achar_fim_da_linha(*arquivo, inicio + kLimiteDoPedaco)) {
            l.fim = *fim;
            l.mais = *fim < S;
            l.inicio = inicio;
            if (retomada) {
                ItensEscritos itens;
                itens.acrescentar(aviso_de_linha_grande(*fim - inicio));
                l.quantos = itens.quantos();
                l.itens = itens.tomar();
                l.cortada = false;
            } else {
                l.cortada = S > janela;
            }
            return l;
        }
    }
    l.fim = inicio;
    l.cortada = !retomada && inicio > 0;
    l.inicio = inicio;
    return l;
}

std::expected<LeituraDaConversa, std::string> ler_conversa(std::string_view transcript, std::optional<std::uint64_t> desde,
                                                           std::optional<JanelaPedida> janela) {
    try {
        if (!plataforma::dados_do_arquivo(fs::path(std::string(transcript)))) {
            LeituraDaConversa ausente;
            ausente.ausente = true;
            return ausente;
        }
        auto canonico = conferir_transcript(transcript);
        if (!canonico) return std::unexpected(std::string(kForaDasContas));
        if (!janela) {
            auto l = ler_trecho_da_conversa(*canonico, desde, kJanelaDoFim);
            if (l) l->inicio.reset();
            return l;
        }
        return ler_trecho_da_conversa(*canonico, desde, std::clamp<std::uint64_t>(janela->bytes, 1, kJanelaDoFim),
                                      desde ? std::nullopt : janela->ate);
    } catch (const std::exception& e) {
        return std::unexpected(motivo_em_portugues(e.what()));
    }
}

}  // namespace uvo::conversas
