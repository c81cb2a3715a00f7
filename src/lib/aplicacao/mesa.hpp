#pragma once
// Integração com a mesa do sistema: manter o computador acordado, abrir links no navegador e os
// arquivos copiados no gerenciador de arquivos (`chamar_atencao` é da casca).
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/aplicacao/despachante.hpp"
#include "plataforma/processo.hpp"

namespace uvo::aplicacao {

// O pedido de energia: no máximo um ativo por vez, atrás de uma trava própria.
class ManterAcordado {
public:
    // Pede um inibidor com o motivo dado; o descritor aberto é o pedido ativo.
    using Inibir = std::function<std::expected<plataforma::Descritor, std::string>(std::string_view motivo)>;

    explicit ManterAcordado(Inibir inibir);

    // `manter_acordado`: solta o pedido ativo (sempre) e, com motivo (vazio também), cria outro.
    // Registra "energia: …". Erro: "o sistema recusou o pedido de energia: {}".
    std::expected<void, std::string> pedir(const std::optional<std::string>& motivo);
    bool ativo() const;

private:
    mutable std::mutex trava_;
    Inibir inibir_;
    std::optional<plataforma::Descritor> ativo_;
};

// O do programa: o logind no barramento do sistema. Nada solta o pedido na saída (o sistema solta
// quando o processo acaba).
ManterAcordado& energia_do_programa();

// `abrir_no_navegador`: aparado; só "https://" ou "http://" (minúsculas) sem espaço, aspas ou
// caracteres de controle, senão "só links http e https abrem no navegador". Roda `abridor` (vazio:
// o xdg-open do PATH) com o link, sem shell e sem esperar. Erro: o texto do sistema ao iniciar.
std::expected<void, std::string> abrir_no_navegador(std::string_view url, const std::filesystem::path& abridor = {});

// Pedaços entre ';', aparados (espaço Unicode), sem os vazios, na ordem.
std::vector<std::string> lista_do_ambiente(std::string_view texto);

// `arquivos_copiados`: UVO_P3_ARQUIVOS_COPIADOS (lida a cada chamada; pode ser vazia) quando
// presente e UTF-8; senão a lista de arquivos da área de transferência. Nunca falha.
std::vector<std::string> arquivos_copiados();

Resultado cmd_manter_acordado(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_abrir_no_navegador(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_arquivos_copiados(Aplicacao& app, const plataforma::Chamada& c);

}  // namespace uvo::aplicacao
