#pragma once
// As preferências da página (as chaves "uvo." que ela guardava só no armazenamento do navegador)
// num arquivo do programa, gravado inteiro a cada mudança (arquivo ao lado, fsync, renomeia):
// um desligamento no meio não perde a última mudança nem deixa o arquivo pela metade.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "comum/json.hpp"
#include "lib/aplicacao/despachante.hpp"

namespace uvo::aplicacao {

// preferencias.json na pasta de dados do programa.
std::filesystem::path caminho_das_preferencias();

// O que a leitura deu: os valores (objeto de texto → texto), se o arquivo existia, e o aviso para
// a pessoa quando ele não pôde ser lido (o arquivo então foi posto à parte como estava, ou, quando
// nem isso deu, fica onde está e nada é gravado por cima dele).
struct PreferenciasLidas {
    Json valores = Json::object();
    bool existia = false;
    std::optional<std::string> aviso;
    bool bloqueado = false;  // o arquivo ilegível ficou no lugar: gravar recusa
};
PreferenciasLidas ler_preferencias(const std::filesystem::path& caminho);

// Grava os valores (só textos) inteiros; erro: o texto do sistema, ou a recusa quando o arquivo
// ilegível ainda está no lugar.
std::expected<void, std::string> gravar_preferencias(const std::filesystem::path& caminho, const Json& valores);

// `preferencias`: {valores, existia, aviso} (aviso: texto só na primeira leitura do processo, senão
// null). `guardar_preferencias` {valores}: grava (só a janela principal; a outra aceita e não grava).
Resultado cmd_preferencias(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_guardar_preferencias(Aplicacao& app, const plataforma::Chamada& c);

}  // namespace uvo::aplicacao
