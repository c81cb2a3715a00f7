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

#include "comum/eventos.hpp"
#include "comum/json.hpp"
#include "lib/aplicacao/despachante.hpp"
#include "plataforma/vigia_de_arquivo.hpp"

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
// Com `bases` (o valor do arquivo, null: ausente, sobre o qual a janela fez a mudança de cada
// chave), a mudança sobrevive à janela: antes de esperar pela trava presa, ela vai para o arquivo
// de pendências deste processo (que a gravação que passa apaga), e a próxima janela a grava se
// esta acabar antes (gravar_pendencias_orfas). Sob a trava, as pendências de janelas que acabaram
// (e as deste processo, de uma página anterior) entram antes das mudanças, por mesclar_pendencia.
struct PreferenciasGravadas {
    bool gravado = false;
    Json valores = Json::object();
};
std::expected<PreferenciasGravadas, std::string> mesclar_preferencias(
    const std::filesystem::path& caminho, const Json& valores, const Json& mudancas, const Json& antes = Json::object(),
    std::chrono::milliseconds espera = std::chrono::seconds(2), const Json* bases = nullptr);

// Uma mudança que uma janela não gravou, juntada ao que o arquivo tem agora (nullopt: a chave
// ausente). A regra: o que só um lado mudou desde a base vale; quando os dois mudaram, o valor de
// agora (gravado depois, por outra janela) fica, e só o que a mudança pendente fez em partes que a
// outra não tocou entra nele: num objeto JSON, as propriedades (uma a uma, a fundo); numa lista
// JSON, os itens que ela pôs (entram junto do vizinho que tinham, ou no começo ou no fim, como
// estavam) e os que tirou (saem). Num texto qualquer, o de agora fica inteiro.
std::optional<std::string> mesclar_pendencia(const std::optional<std::string>& base, const std::optional<std::string>& minha,
                                             const std::optional<std::string>& agora);

// O arquivo das pendências deste processo, ao lado das preferências: o nome leva o pid e o
// instante de início, e a janela que o acha com o dono morto sabe que ninguém mais o gravará.
std::filesystem::path pendencias_deste_processo(const std::filesystem::path& caminho);

// Grava no arquivo das preferências, sob a trava, as pendências de janelas que acabaram (só quando
// ele existe: sem ele, a primeira gravação da página as leva junto). true: há pendências e a
// trava estava presa além de `espera` (ficam para depois).
bool gravar_pendencias_orfas(const std::filesystem::path& caminho, std::chrono::milliseconds espera = std::chrono::seconds(2));

// O evento que diz à página que outro processo mudou o arquivo das preferências.
inline constexpr std::string_view kEventoPreferenciasMudaram = "preferencias-mudaram";

// Vigia o arquivo (a pasta dele é criada) e emite kEventoPreferenciasMudaram a cada mudança que
// não seja a última gravação deste processo (a página já tem o que ela devolveu). Erro: o texto.
std::expected<plataforma::VigiaDeArquivo, std::string> vigiar_preferencias(Emissor& emissor,
                                                                          const std::filesystem::path& caminho);

// Apaga o temporário que uma gravação interrompida (o programa morto no meio) deixou ao lado. A
// janela principal o chama no começo; com a trava do arquivo, para não apagar o temporário de uma
// gravação de outra janela em andamento.
void apagar_temporario_das_preferencias(const std::filesystem::path& caminho);

// `preferencias`: {valores, existia} (e adiadas: true quando há pendências de uma janela que
// acabou esperando a trava); falha (com o texto) quando o arquivo não se lê e ficou no lugar (só a
// janela principal o põe de lado ao ler). Antes de ler, grava as pendências órfãs. `guardar_preferencias`
// {valores, mudancas, antes, bases}: mescla as mudanças no arquivo (mesclar_preferencias), de
// qualquer janela, e responde {gravado, valores}; sem `mudancas`, todas as chaves de `valores`
// valem como mudadas. A leitura de `preferencias` só segura a trava para gravar pendências órfãs.
Resultado cmd_preferencias(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_guardar_preferencias(Aplicacao& app, const plataforma::Chamada& c);

}  // namespace uvo::aplicacao
