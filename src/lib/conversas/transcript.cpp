// Onde os transcripts moram, a conferência de acesso e a leitura de um trecho.
#include "comum/texto.hpp"
#include "lib/contas/contas.hpp"
#include "lib/conversas/interno.hpp"

namespace uvo::conversas {

namespace {

bool extensao_jsonl(const fs::path& canonico) {
    const std::string nome = canonico.filename().native();
    const std::size_t ponto = nome.rfind('.');
    if (ponto == std::string::npos || ponto == 0) return false;
    const std::string_view ext = std::string_view(nome).substr(ponto + 1);
    if (ext.size() != 5) return false;
    constexpr std::string_view kJsonl = "jsonl";
    for (std::size_t i = 0; i < 5; ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kJsonl[i]) return false;
    }
    return true;
}

// As pastas `projects` das contas, na ordem em que são tentadas.
std::vector<fs::path> raizes() {
    std::vector<fs::path> r;
    r.push_back(contas::pasta_da_conta("principal") / "projects");
    for (const auto& nome : contas::listar_contas())
        if (nome != "principal") r.push_back(contas::pasta_da_conta(nome) / "projects");
    return r;
}

}  // namespace

bool esta_dentro_da_raiz(const fs::path& transcript, const fs::path& raiz) {
    auto canonica = plataforma::caminho_final(raiz);
    if (!canonica) return false;
    // Componente a componente, com a caixa como está: caminhos POSIX.
    auto t = transcript.begin();
    for (auto r = canonica->begin(); r != canonica->end(); ++r, ++t) {
        if (r->empty()) continue;  // barra final
        if (t == transcript.end() || *t != *r) return false;
    }
    return t != transcript.end();
}

std::optional<fs::path> conferir_transcript(std::string_view caminho) {
    try {
        auto canonico = plataforma::caminho_final(fs::path(std::string(caminho)));
        if (!canonico) return std::nullopt;
        if (!extensao_jsonl(*canonico)) return std::nullopt;
        for (const auto& raiz : raizes())
            if (esta_dentro_da_raiz(*canonico, raiz)) return *canonico;
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

bool ler_bytes_do_arquivo(const plataforma::ArquivoLido& arquivo, std::uint64_t inicio, std::uint64_t maximo,
                          std::string& bytes) {
    std::uint64_t pedido = maximo;
    // O tamanho atual limita a reserva: um máximo enorme não vira uma alocação enorme.
    if (auto t = arquivo.tamanho()) pedido = std::min(maximo, *t > inicio ? *t - inicio : 0);
    std::size_t lidos = 0;
    bool falhou = false;
    // Sem zerar antes o que a leitura vai cobrir.
    // (O tamanho vem de `pedido`: a libstdc++ 12 passa à função a capacidade nova, não o tamanho.)
    const std::size_t n = static_cast<std::size_t>(pedido);
    bytes.resize_and_overwrite(n, [&](char* p, std::size_t) {
        if (n == 0) return std::size_t{0};
        auto r = arquivo.ler_em(inicio, p, n);
        if (!r) {
            falhou = true;
            return std::size_t{0};
        }
        lidos = *r;
        return lidos;
    });
    if (falhou) return false;
    // Um arquivo que cresceu depois do tamanho: lê o resto até o máximo.
    while (lidos == pedido && lidos < maximo) {
        char buf[65536];
        const std::size_t falta = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, maximo - lidos));
        auto r = arquivo.ler_em(inicio + lidos, buf, falta);
        if (!r) return false;
        if (*r == 0) break;
        bytes.append(buf, *r);
        lidos += *r;
        pedido = lidos;
    }
    return true;
}

bool ler_trecho_do_arquivo(const plataforma::ArquivoLido& arquivo, std::uint64_t inicio, std::uint64_t maximo,
                           std::string& bytes) {
    if (!ler_bytes_do_arquivo(arquivo, inicio, maximo, bytes)) return false;
    if (utf8_ok(bytes)) return true;
    // Uma janela no meio do arquivo quase sempre corta um caractere nas pontas: com o meio
    // válido, só as pontas passam pela troca (caractere a caractere, bem mais lenta), e o
    // resultado é o mesmo da troca no texto inteiro.
    std::size_t ini = 0;
    while (ini < bytes.size() && ini < 3 && (static_cast<unsigned char>(bytes[ini]) & 0xC0) == 0x80) ++ini;
    std::size_t fim = bytes.size();
    for (std::size_t k = bytes.size(); k > ini && bytes.size() - k < 4; --k) {
        if ((static_cast<unsigned char>(bytes[k - 1]) & 0xC0) == 0x80) continue;
        fim = k - 1;  // o último começo de caractere vai com a ponta
        break;
    }
    const std::string_view todos(bytes);
    std::string r;
    if (!utf8_ok(todos.substr(ini, fim - ini))) {
        r = utf8_com_perdas(bytes);
    } else {
        r = utf8_com_perdas(todos.substr(0, ini));
        r.append(todos.substr(ini, fim - ini));
        r += utf8_com_perdas(todos.substr(fim));
    }
    bytes.assign(r);
    return true;
}

std::optional<std::string> ler_trecho_do_arquivo(const plataforma::ArquivoLido& arquivo, std::uint64_t inicio,
                                                 std::uint64_t maximo) {
    std::string bytes;
    if (!ler_trecho_do_arquivo(arquivo, inicio, maximo, bytes)) return std::nullopt;
    return bytes;
}

}  // namespace uvo::conversas
