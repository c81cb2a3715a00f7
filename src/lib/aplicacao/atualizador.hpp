#pragma once
// O atualizador: o manifesto da versão mais nova (HTTPS, sem seguir redirecionamentos), o pacote
// baixado com progresso, a assinatura minisign conferida com a chave embutida antes de abrir o
// pacote, a instalação por troca dos arquivos e o início da versão nova; e os comandos
// `atualizacao_procurar` e `atualizacao_instalar` em volta dele.
//
// Manifesto (JSON): {"versao": "1.2.0", "notas": "…", "data": "…",
//                    "plataformas": {"linux-x86_64": {"endereco": "https://…", "assinatura": "…"}}}
// `assinatura` é o arquivo .minisig do pacote em base64; o comentário confiável dele leva o campo
// "versao:{versão}". O pacote é um zip com `uvo-p3` e `uvo-p3-ferramenta` (e o que mais houver
// ao lado deles na instalação).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comum/json.hpp"
#include "plataforma/arquivo_temporario.hpp"
#include "lib/abas/abas.hpp"
#include "lib/aplicacao/despachante.hpp"
#include "comum/versao.hpp"

namespace uvo::aplicacao {

// A chave da plataforma deste programa no manifesto ("linux-x86_64"); a versão é a de
// `versao_do_programa` (aplicacao.hpp).
std::string plataforma_deste_sistema();

// ---- Configuração ----

struct ConfigDoAtualizador {
    std::string manifesto = "https://vastel.com.br/uvo/latest.json";
    // A chave pública minisign que assina todo pacote, na forma embutida (152 caracteres).
    std::string chave_publica;
    // Assinatura que não diz a versão para a qual foi feita é recusada.
    bool exigir_versao_assinada = true;
    std::string versao_atual = versao_do_programa();
    std::string plataforma = plataforma_deste_sistema();
    // Onde estão os programas instalados; vazia: a pasta do programa em execução.
    std::filesystem::path instalacao;
    // Certificados aceitos para o HTTPS; vazio: os do sistema.
    std::filesystem::path autoridades;
    std::chrono::milliseconds prazo_de_conexao{30000};
    std::chrono::seconds parado_no_maximo{60};  // sem nenhum byte por tanto tempo, desiste
    std::uint64_t maximo_do_manifesto = 1u << 20;
    std::uint64_t maximo_do_pacote = 512u << 20;
    std::uint64_t maximo_desempacotado = 1024u << 20;
    std::chrono::milliseconds pausa_antes_de_instalar{1500};
    // Como a versão nova começa; vazio: o programa novo toma o lugar deste processo (e não volta).
    std::function<std::expected<void, std::string>(const std::filesystem::path& programa)> iniciar;
};

// A configuração que vem no programa (endereço e chave de quem publica).
ConfigDoAtualizador config_padrao_do_atualizador();

// ---- O atualizador ----

struct Lancamento {
    std::string versao;
    std::string atual;
    std::optional<std::string> notas;
    std::optional<std::string> data;
    std::string endereco;    // do pacote
    std::string assinatura;  // o texto .minisig
};

// O arquivo que o pacote do sistema (.deb) põe na pasta do programa: essa cópia quem atualiza é o
// gerenciador de pacotes.
inline constexpr std::string_view marca_de_pacote_do_sistema = "instalado-por-pacote";

// O pacote baixado: num arquivo sem nome ao lado da instalação, lido pelo mapa.
struct PacoteBaixado {
    std::unique_ptr<plataforma::ArquivoTemporario> arquivo;
    plataforma::MapaDeArquivo mapa;
    std::string_view bytes() const { return mapa.bytes(); }
};

class Atualizador {
public:
    using Gancho = std::function<void()>;
    using AoPedaco = std::function<void(std::size_t pedaco, std::optional<std::uint64_t> total)>;

    // Erro quando a configuração não serve (chave, versão atual ou endereço inválidos).
    static std::expected<Atualizador, std::string> criar(ConfigDoAtualizador config, Gancho antes_de_instalar = {});

    // A versão mais nova que a atual, ou nada.
    std::expected<std::optional<Lancamento>, std::string> procurar() const;
    // O pacote, gravado conforme chega num arquivo (nunca inteiro na memória); `ao_pedaco` a cada
    // pedaço recebido.
    std::expected<PacoteBaixado, std::string> baixar(const Lancamento& l, const AoPedaco& ao_pedaco) const;
    // Confere a assinatura (antes de abrir o pacote), desempacota ao lado da instalação, chama o
    // gancho, troca os arquivos e inicia a versão nova (com os argumentos deste processo). Se
    // voltar com erro, a instalação ficou como estava.
    std::expected<void, std::string> instalar(const Lancamento& l, std::string_view pacote) const;
    // A pasta da instalação (a da configuração, ou a do programa em execução).
    std::expected<std::filesystem::path, std::string> pasta_da_instalacao() const;
    // A instalação pode ser trocada por este usuário? Não quando veio de um pacote do sistema ou
    // quando a pasta (ou a de cima, onde fica o preparo) não é dele: o erro diz isso e aponta o
    // gerenciador de pacotes. `versao`: a que seria instalada.
    std::expected<void, std::string> conferir_pasta(std::string_view versao) const;

    const std::string& versao_atual() const { return config_.versao_atual; }
    const ConfigDoAtualizador& config() const { return config_; }

private:
    Atualizador() = default;
    ConfigDoAtualizador config_;
    Gancho gancho_;
};

// Os eventos "atualizacao-progresso": o primeiro pedaço e cada mudança do percentual inteiro; de
// tamanho desconhecido (ou zero), só o primeiro.
class ProgressoDoDownload {
public:
    // O valor do evento a emitir por este pedaço, ou nada.
    std::optional<JsonOrdenado> pedaco(std::size_t tamanho, std::optional<std::uint64_t> total);
    std::uint64_t baixado() const { return baixado_; }

private:
    std::uint64_t baixado_ = 0;
    std::uint64_t ultimo_ = UINT64_MAX;
};

// ---- Comandos ----

// null, ou {versao, atual, notas} nessa ordem.
std::expected<JsonOrdenado, std::string> atualizacao_procurar(const ConfigDoAtualizador& config);

// Os passos do comando com a lista de sessões já lida; `principal` diz se grava retomar.json.
std::expected<void, std::string> atualizacao_instalar(Aplicacao& app, const ConfigDoAtualizador& config,
                                                      std::vector<abas::SessaoRetomar> sessoes, bool principal);

// O gancho de antes de instalar: marca `encerrando`, acaba com o processo de cada aba (elas ficam
// na tabela) e registra a linha.
void antes_de_instalar(Aplicacao& app);

Resultado cmd_atualizacao_procurar(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_atualizacao_instalar(Aplicacao& app, const plataforma::Chamada& c);

}  // namespace uvo::aplicacao
