#pragma once
// Contas do Claude e confiança em pastas.
//
// Uma conta é só uma pasta de configuração do Claude Code: "principal" é ~/.claude (com o
// ~/.claude.json ao lado, na pasta pessoal); as outras são ~/.claude-contas/<nome>. Nada fica
// guardado em memória: cada chamada olha o disco de novo. Nenhuma função daqui lança exceção.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "comum/json.hpp"

namespace uvo::contas {

// ---- Pastas das contas ----

// "principal" primeiro, depois as subpastas de ~/.claude-contas (sem as que começam com '.',
// sem nomes que não são UTF-8), em ordem crescente de bytes.
std::vector<std::string> listar_contas();
// A pasta da conta: exatamente "principal" dá ~/.claude; qualquer outro texto é juntado sob
// ~/.claude-contas sem conferência (quem chama passa nomes já conferidos).
std::filesystem::path pasta_da_conta(std::string_view nome);
// ~/.claude.json para "principal"; <pasta da conta>/.claude.json para as outras.
std::filesystem::path arquivo_de_estado(std::string_view nome);
// O .claude.json da conta, lido sem travar nem encher a memória: só o que o programa usa dele
// (identidade do login, remoteDialogSeen, servidores MCP, confiança e servidores de cada projeto),
// ou null quando falta, não se lê ou não é JSON. O programa nunca o grava; o que não se lê ganha
// uma cópia igual ao lado (.claude.json.ilegivel), uma por conteúdo mesmo entre execuções e no
// máximo kMaximoDeCopias, e a janela é avisada de onde ela ficou.
Json ler_estado_do_claude(std::string_view nome);
// Antes de começar um claude da conta (que reescreve o .claude.json): o arquivo que não se lê já
// tem a cópia ao lado. Erro quando não deu para guardá-la: o claude não deve começar. Uma versão
// do arquivo já lida não é lida de novo.
std::expected<void, std::string> resguardar_estado_do_claude(std::string_view nome);
// <pasta da conta>/.credentials.json.
std::filesystem::path arquivo_de_login(std::string_view nome);
// A conta tem login: o .credentials.json existe e é um arquivo comum (links seguidos).
bool conta_logada(std::string_view nome);
// Sem nome, vazio ou "principal": sucesso. Senão o nome tem de estar em `listar_contas`;
// erro "a conta {} não existe".
std::expected<void, std::string> conferir_conta(const std::optional<std::string>& nome);

// Comandos `adicionar_conta` e `remover_conta`: a lista nova de contas, ou o texto do erro.
std::expected<std::vector<std::string>, std::string> adicionar_conta(std::string_view nome);
std::expected<std::vector<std::string>, std::string> remover_conta(std::string_view nome);

// ---- Ambiente de um `claude` rodado para uma conta ----

// Variável herdada que não passa ao `claude`: nome (com letras ASCII em maiúsculas) começando
// com "CLAUDE" ou "ANTHROPIC_"; com `tambem_otel`, também OTEL_RESOURCE_ATTRIBUTES.
bool variavel_filtrada(std::string_view nome, bool tambem_otel);
// CLAUDE_CONFIG_DIR de um `claude` da conta: nada para ausente, vazio ou "principal".
std::optional<std::filesystem::path> config_dir_da_conta(const std::optional<std::string>& nome);

// ---- Confiança em pastas ----

// <pasta de dados>/confiaveis.json, ou o erro quando a pasta de dados não se acha.
std::expected<std::filesystem::path, std::string> caminho_confiaveis();
using MapaConfiaveis = std::unordered_map<std::string, std::vector<std::string>>;
// O mapa conta → pastas; arquivo ausente ou ruim (BOM, outro tipo, UTF-8 inválido...) dá vazio.
MapaConfiaveis ler_confiaveis();
// O texto exato que `confiar_na_pasta` grava.
std::string escrever_confiaveis(const MapaConfiaveis& mapa);
// A lista cobre a pasta (ela mesma ou um ancestral). Caminhos POSIX comparam com a caixa como
// está; os de forma Windows (unidade, "\\") ignoram a caixa.
bool pasta_coberta(const std::vector<std::string>& lista, std::string_view pasta);
bool confiada_na_lista(const std::optional<std::string>& conta, std::string_view pasta);
// As pastas em que o próprio Claude Code confia ("projects" → "hasTrustDialogAccepted": true),
// na forma com barras, caixa mantida.
std::set<std::string> projetos_confiados_no_claude(const std::optional<std::string>& conta);
bool caminho_no_conjunto(const std::set<std::string>& conjunto, std::string_view pasta);

// A pasta (já normalizada) em que um processo vai rodar: existe, é pasta (seguindo links) e a
// pessoa entra nela e a lista. Erros: "a pasta não existe: {}", "não é uma pasta: {}" (com
// `arquivo_como_ausente`, o arquivo também dá "a pasta não existe: {}") e
// "não dá para entrar na pasta {}: {erro do sistema}".
std::expected<void, std::string> conferir_pasta(const std::string& pasta, bool arquivo_como_ausente);

// Comando `confianca_da_pasta`: nunca falha (conta inexistente dá false). O comando falha antes,
// com `pode_abrir_na_pasta`, quando a conta não existe ou o claude não rodaria na pasta: a página
// diz o motivo em vez de perguntar se a pessoa confia nela.
bool confianca_da_pasta(const std::optional<std::string>& conta, std::string_view cwd);
std::expected<void, std::string> pode_abrir_na_pasta(const std::optional<std::string>& conta, std::string_view cwd);
// Comando `confiar_na_pasta`. `espera_da_trava`: quanto esperar por outra janela que grava o
// mesmo arquivo.
std::expected<void, std::string> confiar_na_pasta(
    const std::optional<std::string>& conta, std::string_view cwd,
    std::chrono::milliseconds espera_da_trava = std::chrono::seconds(10));

// ---- Detalhes ----

struct ContaDetalhe {
    std::string nome;
    std::string pasta;
    bool logada = false;
    std::optional<std::string> email;
    std::optional<std::string> organizacao;
    std::optional<std::string> plano;
    bool removivel = false;
    bool remoto_visto = false;
};
// Comando `contas_detalhe`: um registro por conta de `listar_contas`, na mesma ordem.
std::vector<ContaDetalhe> contas_detalhe();
JsonOrdenado para_json(const ContaDetalhe& d);

// ---- Saída da conta ----

struct PrazosDoSair {
    std::chrono::milliseconds limite{30000};
    std::chrono::milliseconds intervalo{100};
};
// Comando `conta_sair`: roda `claude auth logout` com a pasta da conta e confere que o
// .credentials.json sumiu.
std::expected<void, std::string> conta_sair(std::string_view nome, PrazosDoSair prazos = {});

// ---- Uso dos limites ----

struct UsoConta {
    std::string conta;
    std::optional<Json> limites;
    std::optional<std::string> erro;
};
JsonOrdenado para_json(const UsoConta& u);

struct PrazosDoUso {
    std::chrono::milliseconds resposta{30000};        // espera pela resposta do claude
    std::chrono::milliseconds vigia_intervalo{100};   // o vigia testa nesse passo...
    int vigia_vezes = 300;                            // ...tantas vezes antes de matar
};

// O arquivo de configuração sem hooks (27 bytes) na pasta de trabalho; o caminho ou o erro.
std::expected<std::filesystem::path, std::string> gravar_uso_sem_hooks();
// Uma troca `get_usage` com o claude da conta: os limites, nada (sem limites de plano) ou o erro.
std::expected<std::optional<Json>, std::string> sondar_uso(const std::filesystem::path& claude,
                                                           std::string_view conta,
                                                           const std::filesystem::path& configuracao,
                                                           const PrazosDoUso& prazos = {});
// Quem pergunta volta sem esperar o claude acabar; a leitora e a vigia de cada troca ficam com um
// dono que as junta. Encerrar mata os claude que ainda correm e junta as duas de cada troca (o fim
// do programa faz isso); as trocas depois disso seguem normais.
void encerrar_sondas_de_uso();
// Leitoras e vigias ainda não juntadas (as que já acabaram são juntadas antes de contar).
std::size_t sondas_de_uso_guardadas();
// Comando `uso_contas`: sem `contas`, todas; senão as dadas que existem, na ordem dada.
std::vector<UsoConta> uso_contas(const std::optional<std::vector<std::string>>& contas,
                                 const PrazosDoUso& prazos = {});

}  // namespace uvo::contas
