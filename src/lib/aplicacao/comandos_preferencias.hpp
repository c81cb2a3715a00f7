#pragma once
// As preferências da página (as chaves "uvo." que ela guardava só no armazenamento do navegador)
// num arquivo do programa, gravado inteiro a cada mudança (arquivo ao lado, fsync, renomeia):
// um desligamento no meio não perde a última mudança nem deixa o arquivo pela metade.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "comum/json.hpp"
#include "lib/aplicacao/despachante.hpp"

namespace uvo::aplicacao {

// Teto do arquivo: a página guarda ali poucas chaves, e a maior delas (as 5.000 conversas
// arquivadas, ids escapados dentro de um texto JSON) fica perto de 250 KiB; 4 MiB dá mais de dez
// vezes isso e ainda cabe no armazenamento do navegador (5 MB), que guarda a mesma cópia.
inline constexpr std::uint64_t kTetoDasPreferencias = 4ull << 20;

// preferencias.json na pasta de dados do programa; ao lado, o temporário da gravação, a cópia do
// que não se leu e a trava que as janelas do programa seguram para gravar.
std::filesystem::path caminho_das_preferencias();
std::filesystem::path temporario_das_preferencias(const std::filesystem::path& caminho);
std::filesystem::path copia_das_preferencias(const std::filesystem::path& caminho);
std::filesystem::path trava_das_preferencias(const std::filesystem::path& caminho);

// O que a leitura deu: os valores (objeto de texto → texto) e se o arquivo existia. Um arquivo que
// não se lê (não é arquivo comum, passa do teto, não é UTF-8 nem um objeto só de textos) vai para
// o lado como estava (renomeado: nada dele é lido de novo) e a janela é avisada; então a leitura
// diz que ele não existe, e a página leva para um arquivo novo o que ela tem. Quando nem pôr de
// lado deu (ou `por_de_lado` é false), `bloqueado`: o arquivo fica no lugar e nada o sobrescreve.
struct PreferenciasLidas {
    Json valores = Json::object();
    bool existia = false;
    std::optional<std::string> bloqueado;  // o porquê, quando o arquivo ilegível ficou no lugar
};
PreferenciasLidas ler_preferencias(const std::filesystem::path& caminho, bool por_de_lado = true);

// Grava os valores (só textos) inteiros; o que estiver no caminho e não se leu vai antes para o
// lado. Erro: o texto do sistema, ou a recusa quando o ilegível não saiu do lugar.
std::expected<void, std::string> gravar_preferencias(const std::filesystem::path& caminho, const Json& valores);

// Grava por chave, de qualquer janela: sob a trava do arquivo, lê o que está gravado (de outra
// janela, até) e troca só as chaves de `mudancas` (texto: o valor novo; null: a chave sai). Sem
// arquivo legível (o ilegível vai antes para o lado), parte de `valores`, tudo o que a página tem.
// `antes`: o valor (null: ausente) em que a página baseou a mudança de cada chave; se o arquivo já
// tem outro numa delas (outra janela a mudou), nada é gravado (`gravado` false) e a página refaz
// a mudança sobre `valores`, o que o arquivo tem. Devolve sempre o que o arquivo tem depois.
// Erro: o texto do sistema, a recusa de um valor, ou a trava segura por mais que `espera` (e quem
// a segura, quando se sabe). A trava cujo arquivo não serve é trocada pela da pasta.
struct PreferenciasGravadas {
    bool gravado = false;
    Json valores = Json::object();
};
std::expected<PreferenciasGravadas, std::string> mesclar_preferencias(
    const std::filesystem::path& caminho, const Json& valores, const Json& mudancas, const Json& antes = Json::object(),
    std::chrono::milliseconds espera = std::chrono::seconds(2));

// Apaga o temporário que uma gravação interrompida (o programa morto no meio) deixou ao lado. A
// janela principal o chama no começo; com a trava do arquivo, para não apagar o temporário de uma
// gravação de outra janela em andamento.
void apagar_temporario_das_preferencias(const std::filesystem::path& caminho);

// `preferencias`: {valores, existia}; falha (com o texto) quando o arquivo não se lê e ficou no
// lugar (só a janela principal o põe de lado ao ler). `guardar_preferencias` {valores, mudancas,
// antes}: mescla as mudanças no arquivo (mesclar_preferencias), de qualquer janela, e responde
// {gravado, valores}; sem `mudancas`, todas as chaves de `valores` valem como mudadas. A leitura de `preferencias` não segura trava nenhuma.
Resultado cmd_preferencias(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_guardar_preferencias(Aplicacao& app, const plataforma::Chamada& c);

}  // namespace uvo::aplicacao
