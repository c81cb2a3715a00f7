#pragma once
// Conector do serviço Vastel: cliente da API e do MCP, login e identidade, artefatos, o conector
// MCP do serviço numa conta, conectores de terceiros, catálogo de projetos e repositórios (com os
// clones locais) e o acesso de fora pelo token de serviço do Cloudflare.
//
// Nada fica guardado entre chamadas além do cache do catálogo: cada pedido lê o ambiente, o cofre e
// os arquivos de novo, monta o seu próprio agente HTTP e termina com ele. Nenhuma função daqui
// lança exceção; nenhuma linha de registro leva senha, token ou segredo (um token é nomeado pelo
// uuid).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "comum/ambiente.hpp"
#include "comum/json.hpp"

namespace uvo::vastel {

// Prazos e lugares que os testes trocam pelo construtor da aplicação (nunca por variável nova).
struct Ajustes {
    // Prazo total de cada troca com o serviço: da resolução do nome ao último byte do corpo.
    std::chrono::milliseconds prazo{20000};
    // Arquivo de autoridades (PEM) para o TLS; vazio: as do sistema.
    std::filesystem::path autoridades;
    // Quanto uma execução de `claude mcp` pode durar antes de ser encerrada.
    std::chrono::milliseconds prazo_do_claude{std::chrono::minutes(5)};
    // Onde está a ferramenta de console (vazio: ao lado do programa).
    std::function<std::expected<std::filesystem::path, std::string>()> ferramenta;
};

// ---- Cliente da API ----

// UVO_P3_VASTEL_API como está (texto válido; vazio conta), senão o endereço embutido; sem as '/'
// do fim.
std::string url_da_api(const Ambiente& amb = Ambiente::do_processo());
// A API seguida de "/mcp": o endereço que vai na entrada do conector de uma conta.
std::string url_do_mcp(const Ambiente& amb = Ambiente::do_processo());
// Para onde vão as chamadas de ferramentas do próprio programa: UVO_P3_VASTEL_MCP como está, senão
// `url_do_mcp`.
std::string endereco_do_mcp(const Ambiente& amb = Ambiente::do_processo());

// O texto JSON de uma resposta do MCP: o corpo inteiro quando começa (depois de espaços) com '{';
// senão o resto da última linha "data:" de um fluxo de eventos, aparado; vazio sem nenhuma.
std::string texto_json_do_mcp(std::string_view corpo);

// Chamada `tools/call` de uma ferramenta do MCP do serviço: o JSON do texto da ferramenta, ou o erro.
std::expected<Json, std::string> chamar_ferramenta_mcp(const Ajustes& aj, std::string_view token,
                                                       std::string_view ferramenta, Json argumentos);

// ---- Login e identidade ----

struct IdentidadeVastel {
    std::string nome;
    std::string email;
    std::string papel;
    std::string tokenUuid;
    std::optional<std::string> expiraEm;
    bool operator==(const IdentidadeVastel&) const = default;
};

struct EstadoVastel {
    std::optional<IdentidadeVastel> identidade;
    std::string fonte;  // "login" ou "nenhuma"
};

// <pasta de configuração>/vastel-host.json.
std::filesystem::path caminho_da_identidade();
// O arquivo como o login o grava (recuo de dois espaços, sem quebra de linha no fim).
std::string identidade_em_json(const IdentidadeVastel& id);
// A identidade de um texto do arquivo: objeto com os quatro textos (e "expiraEm" texto ou null),
// ou arranjo dos cinco valores; qualquer outra coisa dá nada.
std::optional<IdentidadeVastel> identidade_do_texto(std::string_view texto);
std::optional<IdentidadeVastel> ler_identidade();

// O pedido de login (e-mail aparado, senha como veio): a resposta do serviço ou o texto do erro.
std::expected<Json, std::string> pedir_sessao(const Ajustes& aj, std::string_view email, std::string_view senha);
// Login com o token deste computador: guarda o token no cofre e grava a identidade.
std::expected<IdentidadeVastel, std::string> entrar_e_criar_token(const Ajustes& aj, std::string_view email,
                                                                  std::string_view senha);
EstadoVastel estado_do_vastel();
std::string estado_do_vastel_em_json(const EstadoVastel& e);

// Revoga um token pelo uuid (codificado no caminho); true quando o serviço aceitou.
bool revogar_token(const Ajustes& aj, std::string_view uuid, std::string_view token);
// A saída: revoga, apaga a entrada do cofre e a identidade, registra; a mensagem para a pessoa.
std::string tarefa_vastel_sair(const Ajustes& aj);

// ---- Artefatos ----

// 1 a 120 caracteres de a-z, 0-9 e '-'.
bool slug_valido(std::string_view slug);
// `artefato`: o JSON de `ArtefatoAberto`, ou o erro.
std::expected<JsonOrdenado, std::string> tarefa_artefato(const Ajustes& aj, std::string_view slug);
// `artefatos_do_vastel`: a lista de `ArtefatoDoVastel`, ou o erro.
std::expected<JsonOrdenado, std::string> tarefa_artefatos_do_vastel(const Ajustes& aj,
                                                                    const std::optional<std::string>& projeto);
// A lista de artefatos do resultado da ferramenta `artifact_list`.
JsonOrdenado artefatos_da_resposta(const Json& resultado);

// ---- Conectores de uma conta ----

struct ConectorLocal {
    std::string nome;
    std::string escopo;  // "user" ou "local"
    std::optional<std::string> projeto;
    std::string tipo;
    std::string alvo;
    std::vector<std::string> cabecalhos;
    std::vector<std::string> variaveis;
    bool ajudante = false;
};

struct ConectoresDaConta {
    std::string conta;
    std::vector<ConectorLocal> locais;
    std::string vastel;  // "uvo", "manual" ou "desligado"
    std::optional<std::string> vastelNome;
    std::optional<std::string> vastelComo;
    bool tokenNoCofre = false;
};

ConectorLocal descrever_servidor_mcp(std::string_view nome, const Json& entrada, std::string_view escopo,
                                     const std::optional<std::string>& projeto);
// O nome do programa de um comando de cabeçalhos (o último pedaço com separador, sem aspas duplas).
std::string programa_do_comando(std::string_view comando);
std::expected<ConectoresDaConta, std::string> conectores_da_conta(std::string_view conta);
JsonOrdenado conectores_em_json(const ConectoresDaConta& c);

// Roda `claude` da conta com os argumentos (vetor, nunca shell): a saída e o erro juntos quando sai
// com 0, senão o texto do erro.
std::expected<std::string, std::string> rodar_claude_mcp(const Ajustes& aj, std::string_view conta,
                                                         const std::vector<std::string>& argumentos);
// As áreas do token do conector para um papel ("admin": só "*").
std::vector<std::string> areas_do_conector(const Json& resposta_do_login);
// O JSON (compacto) do servidor "teciro" que vai para `claude mcp add-json`.
std::expected<std::string, std::string> servidor_do_conector(const std::filesystem::path& ferramenta,
                                                             std::string_view conta);
std::expected<void, std::string> instalar_conector(const Ajustes& aj, std::string_view conta, std::string_view email,
                                                   std::string_view senha, bool trocar);
std::expected<std::string, std::string> remover_conector(const Ajustes& aj, std::string_view conta);

// `conectores_terceiros`: a lista (objetos com as chaves em ordem de bytes), ou o erro.
std::expected<Json, std::string> conectores_terceiros_da_conta(const Ajustes& aj, std::string_view conta);
Json conector_terceiro(const Json& registro);

// ---- Clones locais e catálogo ----

// Pastas-raiz de desenvolvimento. UVO_P3_RAIZES (texto válido): pedaços separados por ';',
// aparados, os vazios fora, na ordem; não se confere se existem. Um valor sem pedaço nenhum dá lista
// vazia. Sem ele: das raízes padrão sob a pasta pessoal (HOME como está; ausente, caminhos
// relativos) — DESENVOLVIMENTO, source/repos, Documents/GitHub, Projects, projetos, dev, code, repos —
// só as que são pastas (seguindo links), nessa ordem. Lê o ambiente a cada chamada; nunca falha.
std::vector<std::filesystem::path> raizes_de_desenvolvimento(const Ambiente& amb = Ambiente::do_processo());

struct CopiaLocal {
    std::string caminho;
    bool worktree = false;
    bool operator==(const CopiaLocal&) const = default;
};
using ClonesLocais = std::unordered_map<std::string, std::vector<CopiaLocal>>;

// Onde fica a configuração git de uma pasta com ".git" (e se é um worktree ligado).
std::optional<std::pair<std::filesystem::path, bool>> pasta_git(const std::filesystem::path& pasta);
// A url do remoto "origin" num arquivo de configuração git.
std::optional<std::string> url_do_origin(const std::filesystem::path& config);
// A chave de uma url git (servidor/caminho, minúsculas, sem usuário, esquema, '/' e ".git" do fim).
std::string normalizar_url_git(std::string_view url);
ClonesLocais clones_locais(const std::vector<std::filesystem::path>& raizes);
ClonesLocais clones_locais();

struct ProjetoDoCatalogo {
    std::string slug;
    std::string nome;
    bool operator==(const ProjetoDoCatalogo&) const = default;
};

struct RepoDoCatalogo {
    std::string slug;
    std::string nome;
    std::string stack;
    std::string gitUrl;
    std::optional<std::string> projeto;
    std::vector<CopiaLocal> locais;
    bool operator==(const RepoDoCatalogo&) const = default;
};

struct Catalogo {
    std::string fonte;  // "Vastel" ou "pastas"
    std::optional<std::string> erro;
    std::vector<ProjetoDoCatalogo> projetos;
    std::vector<RepoDoCatalogo> repos;
    bool operator==(const Catalogo&) const = default;
};

Catalogo catalogo_so_das_pastas(std::optional<std::string> erro, ClonesLocais clones);
Catalogo catalogo_do_registro(const Ajustes& aj);
JsonOrdenado catalogo_em_json(const Catalogo& c);
// "catálogo: fonte=… projetos=… repos=… clonados=… erro=…".
std::string linha_do_catalogo(const Catalogo& c);

// O último catálogo construído neste processo; cada uso é um trecho curto sob a trava.
class CacheCatalogo {
public:
    std::optional<Catalogo> ver() const;
    void guardar(Catalogo c);
    void esvaziar();

private:
    mutable std::mutex m_;
    std::optional<Catalogo> catalogo_;
};

// `catalogo`: do cache quando há e não se pede recarga; senão constrói, registra e guarda.
Catalogo tarefa_catalogo(const Ajustes& aj, CacheCatalogo& cache, bool recarregar);

// ---- Acesso de fora ----

struct EstadoAcessoDeFora {
    bool configurado = false;
    std::optional<std::string> id;  // os 8 primeiros caracteres do id e "…"
};

EstadoAcessoDeFora estado_acesso_de_fora();
JsonOrdenado estado_acesso_em_json(const EstadoAcessoDeFora& e);
std::expected<EstadoAcessoDeFora, std::string> acesso_de_fora_gravar(std::string_view id, std::string_view segredo);
std::expected<EstadoAcessoDeFora, std::string> acesso_de_fora_apagar();

}  // namespace uvo::vastel
