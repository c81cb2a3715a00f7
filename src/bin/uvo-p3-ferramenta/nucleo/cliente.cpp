#include "cliente.hpp"

#include "comum/pastas.hpp"
#include "comum/texto.hpp"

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
    c += std::to_string(tamanho_do_corpo);
    c += "\r\nConnection: close\r\n\r\n";
    return c;
}

std::string token_do_ambiente() { return texto_do_ambiente("UVO_TOKEN").value_or(""); }

std::optional<std::pair<std::string_view, std::string_view>> achar_fim_do_cabecalho(std::string_view texto) {
    auto p = texto.find("\r\n\r\n");
    if (p == std::string_view::npos) return std::nullopt;
    return std::pair{texto.substr(0, p), texto.substr(p + 4)};
}

namespace {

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
    auto con = abrir_e_enviar(porta, caminho, corpo, prazos);
    if (!con) return falha(con.error());
    // Uma conexão por pedido: o servidor fecha depois da resposta.
    std::string bruto;
    char buf[16384];
    for (;;) {
        auto n = con->receber(buf, sizeof buf);
        if (!n) return falha(n.error());
        if (*n == 0) break;
        if (*n > kTetoDaResposta - bruto.size()) return texto_da_falha("a resposta passou de 4 MiB");
        bruto.append(buf, *n);
    }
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
    auto fim_da_linha = cabeca.find_first_of("\r\n");
    return texto_da_falha(std::string(cabeca.substr(0, fim_da_linha)));
}

std::expected<void, ErroDeConexao> postar_rapido(std::uint16_t porta, std::string_view caminho,
                                                 std::string_view corpo, const PrazosDoCliente& prazos) {
    if (porta == 0) return {};
    auto con = abrir_e_enviar(porta, caminho, corpo, prazos);
    if (!con) return std::unexpected(con.error());
    // Só o começo da resposta, e o que vier (ou não vier) não importa.
    char buf[256];
    (void)con->receber(buf, sizeof buf);
    return {};
}

std::string descrever_resultado(const std::expected<void, ErroDeConexao>& r) {
    if (r) return "ok";
    return plataforma::descrever_erro_de_conexao(r.error());
}

}  // namespace uvo::ferramenta
