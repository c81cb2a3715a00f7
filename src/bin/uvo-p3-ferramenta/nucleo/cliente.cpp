/*
 * Talks to the UVO over loopback, one HTTP/1.1 POST on a new connection per attempt. Both senders
 * go through abrir_e_enviar, which connects, sets the deadlines, then sends head and body.
 * cliente_local reads until the server closes and turns a 200 into JSON, while postar_rapido looks
 * at the first bytes only to spot a 503. Both ask espera_pedida whether to wait and send again, so
 * that function decides what counts as a refused request that was not read.
 */
#include "cliente.hpp"

#include "comum/pastas.hpp"
#include "comum/texto.hpp"

#include <thread>

namespace uvo::ferramenta {

using plataforma::ConexaoLocal;
using plataforma::ErroDeConexao;

std::string cabeca_do_pedido(std::string_view caminho, std::string_view token, std::size_t tamanho_do_corpo) {
    std::string c;
    c.reserve(160 + caminho.size() + token.size());
    c += "POST ";
    c += caminho;
    c += " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ";
    c += token;
    c += "\r\nContent-Type: application/json\r\nContent-Length: ";
    // Counted in bytes, not characters; it must match the body that abrir_e_enviar sends right
    // after this head.
    c += std::to_string(tamanho_do_corpo);
    // Asking for close matters: cliente_local finds the end of the reply by the connection ending,
    // not by a length.
    c += "\r\nConnection: close\r\n\r\n";
    return c;
}

std::string token_do_ambiente() { return texto_do_ambiente("UVO_TOKEN").value_or(""); }

// The two views point into the given text, so it must outlive them. The separator itself is in
// neither part.
std::optional<std::pair<std::string_view, std::string_view>> achar_fim_do_cabecalho(std::string_view texto) {
    auto p = texto.find("\r\n\r\n");
    if (p == std::string_view::npos) return std::nullopt;
    return std::pair{texto.substr(0, p), texto.substr(p + 4)};
}

std::optional<std::chrono::seconds> espera_pedida(std::string_view resposta) {
    auto partes = achar_fim_do_cabecalho(resposta);
    if (!partes || !partes->first.starts_with("HTTP/1.1 503")) return std::nullopt;
    std::string_view cabeca = partes->first;
    // Starting at the first line break skips the status line. The index moves to the next break
    // before the body can hit continue, so a line without a colon cannot stall the loop.
    for (std::size_t ini = cabeca.find("\r\n"); ini != std::string_view::npos;) {
        ini += 2;
        auto fim = cabeca.find("\r\n", ini);
        std::string_view linha = cabeca.substr(ini, fim == std::string_view::npos ? std::string_view::npos : fim - ini);
        ini = fim;
        auto dois = linha.find(':');
        if (dois == std::string_view::npos) continue;
        std::string nome(aparar(linha.substr(0, dois)));
        // Header names ignore case, so only A to Z are lowered: 'R' is 82 and becomes 114, 'r'.
        for (auto& c : nome) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (nome != "retry-after") continue;
        // Só segundos (a forma de data não vem do UVO).
        std::string_view valor = aparar(linha.substr(dois + 1));
        // Six digits cap the value at 999999, so the sum below cannot overflow a long.
        if (valor.empty() || valor.size() > 6) return std::nullopt;
        long s = 0;
        for (char c : valor) {
            if (c < '0' || c > '9') return std::nullopt;
            s = s * 10 + (c - '0');
        }
        return std::chrono::seconds(s);
    }
    return std::nullopt;
}

namespace {

// The deadlines go in before the first send, so writes are already bounded. The first step that
// fails returns its error and nothing later runs.
std::expected<ConexaoLocal, ErroDeConexao> abrir_e_enviar(std::uint16_t porta, std::string_view caminho,
                                                          std::string_view corpo, const PrazosDoCliente& prazos) {
    auto token = token_do_ambiente();
    auto con = ConexaoLocal::conectar(porta, prazos.conexao);
    if (!con) return std::unexpected(con.error());
    if (auto r = con->definir_prazos(prazos.escrita, prazos.leitura); !r) return std::unexpected(r.error());
    if (auto r = con->enviar(cabeca_do_pedido(caminho, token, corpo.size())); !r) return std::unexpected(r.error());
    if (auto r = con->enviar(corpo); !r) return std::unexpected(r.error());
    return con;
}

}  // namespace

std::expected<Json, FalhaDoCliente> cliente_local(std::uint16_t porta, std::string_view caminho,
                                                  std::string_view corpo, const PrazosDoCliente& prazos) {
    auto falha = [](const ErroDeConexao& e) {
        return std::unexpected(FalhaDoCliente{e.mensagem, e.tipo == "prazo_esgotado"});
    };
    auto texto_da_falha = [](std::string t) { return std::unexpected(FalhaDoCliente{std::move(t)}); };
    std::string bruto;
    std::chrono::seconds esperado{0};
    // Attempt 0 is the first send, so five retries mean up to six sends. With a Retry-After of 4
    // each time, the waits add up to 4, then 8; the third 503 would make 12, over 10, and is
    // treated as the final reply.
    for (int tentativa = 0;; ++tentativa) {
        auto con = abrir_e_enviar(porta, caminho, corpo, prazos);
        if (!con) return falha(con.error());
        // Uma conexão por pedido: o servidor fecha depois da resposta.
        bruto.clear();
        char buf[16384];
        for (;;) {
            auto n = con->receber(buf, sizeof buf);
            if (!n) return falha(n.error());
            if (*n == 0) break;
            // Comparing with the room left avoids adding past the limit. The subtraction cannot
            // wrap, because the buffer never grows beyond the limit; exactly 4 MiB still passes.
            if (*n > kTetoDaResposta - bruto.size()) return texto_da_falha("a resposta passou de 4 MiB");
            bruto.append(buf, *n);
        }
        // O UVO estava cheio e não leu o pedido: espera o que ele pediu e manda de novo.
        auto espera = espera_pedida(bruto);
        if (!espera || tentativa >= kTentativasDepoisDe503 || esperado + *espera > kEsperaTotalDepoisDe503) break;
        esperado += *espera;
        std::this_thread::sleep_for(*espera);
    }
    // Converted only once the whole reply is in, so a character split between two reads stays
    // whole. The views below point into this text.
    auto texto = utf8_com_perdas(bruto);
    auto partes = achar_fim_do_cabecalho(texto);
    if (!partes) return texto_da_falha("resposta sem corpo");
    auto [cabeca, resto] = *partes;
    if (cabeca.size() >= 12 && cabeca.starts_with("HTTP/1.1 200")) {
        auto json = ler_json(resto);
        if (!json) return texto_da_falha(json.error());
        return std::move(*json);
    }
    if (cabeca.empty()) return texto_da_falha("resposta estranha");
    // For other statuses, the status line becomes the error message, including a 503 left after
    // the retries run out.
    auto fim_da_linha = cabeca.find_first_of("\r\n");
    return texto_da_falha(std::string(cabeca.substr(0, fim_da_linha)));
}

// Success means the request was sent, not that it was accepted: a failed or empty read also
// returns success. With the limit at 0, a 503 asking for 0 seconds is still sent once more.
std::expected<void, ErroDeConexao> postar_rapido(std::uint16_t porta, std::string_view caminho,
                                                 std::string_view corpo, const PrazosDoCliente& prazos,
                                                 std::chrono::seconds de_novo_ate) {
    if (porta == 0) return {};
    for (int tentativa = 0;; ++tentativa) {
        auto con = abrir_e_enviar(porta, caminho, corpo, prazos);
        if (!con) return std::unexpected(con.error());
        // Só o começo da resposta (uma resposta inteira do UVO cabe nele); fora o 503, não importa.
        char buf[256];
        auto n = con->receber(buf, sizeof buf);
        // The second reply is read but not examined, which keeps this to two sends.
        if (tentativa > 0 || !n || *n == 0) return {};
        auto espera = espera_pedida(std::string_view(buf, *n));
        if (!espera || *espera > de_novo_ate) return {};
        std::this_thread::sleep_for(*espera);
    }
}

std::string descrever_resultado(const std::expected<void, ErroDeConexao>& r) {
    if (r) return "ok";
    return plataforma::descrever_erro_de_conexao(r.error());
}

}  // namespace uvo::ferramenta
